#include "udp/support/udp_echo_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace NetLibTest {

std::vector<uint8_t> MakeDatagram(uint64_t id, const std::string& payload) {
  std::vector<uint8_t> d(8);
  // Lowest byte first: id 0x0102 gives d[0] = 0x02 and d[1] = 0x01.
  for (int i = 0; i < 8; ++i) d[i] = static_cast<uint8_t>(id >> (8 * i));
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

uint64_t DatagramId(std::span<const uint8_t> datagram) {
  if (datagram.size() < 8) return 0;
  uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id |= static_cast<uint64_t>(datagram[i]) << (8 * i);
  return id;
}

UdpEchoServer::UdpEchoServer() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // The bind asked for port 0, so the kernel chose one and getsockname had to read it back.
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Run(); });
}

UdpEchoServer::~UdpEchoServer() {
  stop_.store(true);
  // The poll in Run wakes at least every 20 ms to see stop_. Joining before the close keeps the
  // loop from using a closed descriptor.
  thread_.join();
  ::close(fd_);
}

void UdpEchoServer::Run() {
  std::vector<uint8_t> buf(65536);
  while (!stop_.load()) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&peer), &len);
    if (n < 0) continue;
    std::vector<uint8_t> datagram(buf.begin(), buf.begin() + n);
    {
      std::lock_guard lock(mutex_);
      havePeer_ = true;
      peer_ = peer;
      ports_.push_back(ntohs(peer.sin_port));
      datagrams_.push_back(datagram);
    }
    const int count = received_.fetch_add(1) + 1;
    const int every = dropEvery_.load();
    if (silent_.load() || (every > 0 && count % every == 0)) continue;
    if (hold_.load()) {
      std::lock_guard lock(mutex_);
      held_.emplace_back(datagram, peer);
      continue;
    }
    Answer(datagram, peer);
  }
}

void UdpEchoServer::Answer(const std::vector<uint8_t>& datagram, const sockaddr_in& peer) {
  std::vector<uint8_t> reply = datagram;
  reply.insert(reply.end(), kSuffix, kSuffix + std::strlen(kSuffix));
  for (int i = 0, n = replies_.load(); i < n; ++i)
    ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
}

bool UdpEchoServer::Push(std::span<const uint8_t> datagram) {
  sockaddr_in peer;
  {
    std::lock_guard lock(mutex_);
    if (!havePeer_) return false;
    peer = peer_;
  }
  return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) ==
         static_cast<ssize_t>(datagram.size());
}

int UdpEchoServer::ReleaseHeld() {
  std::vector<std::pair<std::vector<uint8_t>, sockaddr_in>> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_);
  }
  for (const auto& [datagram, peer] : held) Answer(datagram, peer);
  return static_cast<int>(held.size());
}

std::vector<uint16_t> UdpEchoServer::ClientPorts() {
  std::lock_guard lock(mutex_);
  return ports_;
}

std::vector<std::vector<uint8_t>> UdpEchoServer::Datagrams() {
  std::lock_guard lock(mutex_);
  return datagrams_;
}

}  // namespace NetLibTest
