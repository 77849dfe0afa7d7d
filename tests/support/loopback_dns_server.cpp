/*
 * Answers DNS questions over UDP from in-memory tables, on one background thread. The constructor
 * binds the socket, so the port is known before Start launches Serve. Serve hands each datagram to
 * Answer and sends back the bytes it returns, where an empty vector means no reply. The name
 * tables hold lower-case names under one mutex, while the stop flag, the silent flag and the total
 * count are atomics.
 */
#include "support/loopback_dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tembra::test {
namespace {

constexpr uint16_t kTypeA = 1, kTypeAAAA = 28;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

LoopbackDnsServer::LoopbackDnsServer() {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back.
  if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("loopback DNS server: cannot bind 127.0.0.1");
  port_ = ntohs(addr.sin_port);
}

LoopbackDnsServer::~LoopbackDnsServer() {
  stopping_ = true;
  // Serve sees the flag within one 50 ms poll timeout; the socket is closed only after the join,
  // so the loop never polls a closed descriptor.
  if (thread_.joinable()) thread_.join();
  close(socket_);
}

void LoopbackDnsServer::AddRecord(const std::string& name, const platform::net::IpAddress& address) {
  std::lock_guard lock(mutex_);
  records_[Lower(name)].push_back(address);
}

void LoopbackDnsServer::SetSilentFor(const std::string& name) {
  std::lock_guard lock(mutex_);
  silentNames_.push_back(Lower(name));
}

int LoopbackDnsServer::QueryCountFor(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = queriesByName_.find(Lower(name));
  return it == queriesByName_.end() ? 0 : it->second;
}

void LoopbackDnsServer::Start() {
  thread_ = std::thread([this] { Serve(); });
}

void LoopbackDnsServer::Serve() {
  uint8_t buffer[1500];
  while (!stopping_) {
    pollfd p{socket_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) continue;
    // Counted before the silent check, so unanswered queries still show in QueryCount.
    ++queries_;
    if (silent_) continue;
    std::vector<uint8_t> reply = Answer(buffer, static_cast<size_t>(n));
    if (!reply.empty())
      sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
  }
}

std::vector<uint8_t> LoopbackDnsServer::Answer(const uint8_t* query, size_t size) {
  if (size < 12) return {};
  // The first question: labels, then type and class.
  size_t pos = 12;
  std::string name;
  while (pos < size && query[pos] != 0) {
    size_t len = query[pos];
    if (len > 63 || pos + 1 + len > size) return {};
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(query + pos + 1), len);
    pos += 1 + len;
  }
  // The terminating zero, type and class take five bytes. For "a.bc" the labels fill bytes 12 to
  // 16, pos stops at 17 and the question ends at 22.
  if (pos + 5 > size) return {};
  size_t questionEnd = pos + 5;
  uint16_t type = static_cast<uint16_t>(query[pos + 1] << 8 | query[pos + 2]);

  std::vector<platform::net::IpAddress> matches;
  bool known;
  {
    std::lock_guard lock(mutex_);
    // Counted before the silent check, so a test can see queries and retries for a silent name.
    ++queriesByName_[Lower(name)];
    if (std::find(silentNames_.begin(), silentNames_.end(), Lower(name)) != silentNames_.end()) return {};
    auto it = records_.find(Lower(name));
    // Known depends on the name alone: an AAAA question for a name with only IPv4 records gets a
    // success code and zero answers, not NXDOMAIN.
    known = it != records_.end();
    if (known)
      for (const auto& a : it->second)
        if ((type == kTypeA && a.IsV4()) || (type == kTypeAAAA && a.IsV6())) matches.push_back(a);
  }
  std::vector<uint8_t> out(query, query + 2);  // the query's id
  // With RD set, a known name gives 0x8180 and an unknown one 0x8183.
  uint16_t flags = 0x8000 | 0x0080 | (query[2] & 0x01) << 8 | (known ? 0 : 3);  // QR, RA, RD copied, rcode
  Put16(out, flags);
  Put16(out, 1);
  Put16(out, static_cast<uint16_t>(matches.size()));
  Put16(out, 0);
  Put16(out, 0);
  out.insert(out.end(), query + 12, query + questionEnd);
  for (const auto& a : matches) {
    Put16(out, 0xC00C);  // the name, as a pointer to the question's
    Put16(out, a.IsV4() ? kTypeA : kTypeAAAA);
    Put16(out, 1);  // IN
    Put16(out, 0);
    Put16(out, 60);  // TTL
    Put16(out, static_cast<uint16_t>(a.Size()));
    out.insert(out.end(), a.Bytes(), a.Bytes() + a.Size());
  }
  return out;
}

}  // namespace tembra::test
