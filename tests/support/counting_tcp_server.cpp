/*
 * Serves one connection at a time on a background thread that the constructor starts and the
 * destructor joins. Serve polls the listener, accepts and counts a connection, then hands it to
 * Answer, which gathers the request, adds it to received_ under mutex_ and sends a fixed reply.
 * Both waits go through Readable, so setting stop_ cuts either of them short.
 */
#include "support/counting_tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tembra::test {
namespace {

// Waits up to `maxMs` for fd to be readable, in slices that notice `stop`.
bool Readable(int fd, const std::atomic<bool>& stop, int maxMs) {
  for (int waited = 0; waited < maxMs && !stop; waited += 20) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) return true;
  }
  return false;
}

}  // namespace

CountingTcpServer::CountingTcpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("counting server: cannot listen on 127.0.0.1");
  // bind was given port 0, so the kernel chose a port and getsockname wrote it back into a.
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

CountingTcpServer::~CountingTcpServer() {
  // Must come before join, since Serve loops until it sees stop_; the listener is closed only once
  // no thread polls it.
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string CountingTcpServer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void CountingTcpServer::Serve() {
  while (!stop_) {
    if (!Readable(listener_, stop_, 100)) continue;
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) continue;
    // Counted before anything is read, so a peer that connects and stays silent still shows up.
    ++connections_;
    Answer(connection);
    ::close(connection);
  }
}

void CountingTcpServer::Answer(int connection) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos && Readable(connection, stop_, 5000)) {
    const ssize_t n = ::recv(connection, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    received_ += request;
  }
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
}

}  // namespace tembra::test
