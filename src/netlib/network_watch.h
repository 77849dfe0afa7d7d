// NetworkWatch: the kernel's notifications that the machine's network
// addresses or links changed (rtnetlink: IPv4 and IPv6 address groups and the
// link group), read on a thread of its own; each batch that holds a change
// calls the callback once.
//
// Thread: Start and the destructor on the owning thread; the callback runs on
// the watch thread and must only post (NetworkChangeCtx::Activate). Nothing
// here changes the machine's interfaces: the socket only listens.
// Ownership: owns its sockets and thread; the destructor stops and joins it.
// Failure: Start returns false (and logs) when the socket cannot be opened or
// bound; a receive overrun counts as a change, since notifications were lost.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace NetLib {

class NetworkWatch {
 public:
  explicit NetworkWatch(std::function<void()> onChange);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  // Subscribes to the kernel's address and link notifications and starts the thread.
  bool Start();
  // Watches an already open datagram socket that carries netlink messages
  // instead (tests feed it through a socket pair); takes ownership of fd.
  bool Start(int fd);

  // The address and link change messages among the netlink messages in data.
  static int CountChanges(const void* data, size_t size) noexcept;

 private:
  void Run();

  std::function<void()> onChange_;
  int fd_ = -1;
  int wake_ = -1;  // eventfd that ends the thread
  std::thread thread_;
};

}  // namespace NetLib
