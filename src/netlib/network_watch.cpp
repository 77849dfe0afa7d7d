/*
 * Watches the kernel's routing netlink socket on a thread of its own and calls onChange_ from that
 * thread when links or addresses change. Start subscribes and passes the socket to its overload,
 * which adds an eventfd and launches Run. Run sleeps on both descriptors until the destructor
 * signals the eventfd.
 */
#include "netlib/network_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/log.h"

namespace NetLib {
namespace {
void LogWarning(const std::string& msg) { platform::Logger::Write(platform::LogType::Warning, msg); }

bool IsChange(uint16_t type) {
  return type == RTM_NEWADDR || type == RTM_DELADDR || type == RTM_NEWLINK || type == RTM_DELLINK;
}
}  // namespace

NetworkWatch::NetworkWatch(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

NetworkWatch::~NetworkWatch() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    // The descriptors are closed only after the join, because Run may still be polling or reading
    // them.
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

bool NetworkWatch::Start() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    LogWarning(std::string("[NetworkWatch] no netlink socket: ") + std::strerror(errno));
    return false;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    LogWarning(std::string("[NetworkWatch] netlink subscription refused: ") + std::strerror(errno));
    ::close(fd);
    return false;
  }
  return Start(fd);
}

bool NetworkWatch::Start(int fd) {
  // The overload owns fd from the call on, so a refused one is closed too. A watch that has
  // started refuses a second start, even if Run has already returned, since the thread stays
  // joinable.
  if (thread_.joinable() || fd < 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_ < 0) {
    LogWarning(std::string("[NetworkWatch] no eventfd: ") + std::strerror(errno));
    ::close(fd);
    return false;
  }
  // Set before the thread starts, because Run reads it at once.
  fd_ = fd;
  thread_ = std::thread([this] { Run(); });
  return true;
}

int NetworkWatch::CountChanges(const void* data, size_t size) noexcept {
  int changes = 0;
  // NLMSG_NEXT works on an int length; a datagram is far below that.
  int left = static_cast<int>(size);
  // One datagram can carry several messages, so the walk goes header by header until the bytes run
  // out.
  for (auto* h = static_cast<const nlmsghdr*>(data); NLMSG_OK(h, static_cast<unsigned>(left));
       h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_DONE) break;
    if (IsChange(h->nlmsg_type)) ++changes;
  }
  return changes;
}

void NetworkWatch::Run() {
  alignas(nlmsghdr) uint8_t buffer[16384];
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      LogWarning(std::string("[NetworkWatch] stopped: ") + std::strerror(errno));
      return;
    }
    // Checked first, so that a pending stop wins over further notifications.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) {
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      continue;
    }
    // Non-blocking, since a thread stuck in recv could not be woken through the eventfd.
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == ENOBUFS) onChange_();  // notifications were dropped: assume a change
      continue;
    }
    if (n == 0) {
      if (fds[0].revents & POLLHUP) return;  // the test's socket pair was closed
      continue;
    }
    // One call per datagram: an added address and a removed link together count 2 but report once.
    if (CountChanges(buffer, static_cast<size_t>(n)) > 0) onChange_();
  }
}

}  // namespace NetLib
