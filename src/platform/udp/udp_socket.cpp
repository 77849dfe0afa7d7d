#include "platform/udp/udp_socket.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::udp {
namespace {

// The one thread every UDP socket completes on. Made on first use and never
// destroyed, so sockets released during process exit still find it running.
class UdpService {
 public:
  static UdpService& Shared() {
    static UdpService* service = new UdpService();
    return *service;
  }
  asio::io_context& Context() { return context_; }

 private:
  UdpService() : work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// How long a driven socket's send waits for room in a full send buffer.
constexpr auto kDrivenSendWait = std::chrono::milliseconds(200);

asio::ip::udp::endpoint ToEndpoint(const net::IpAddress& ip, uint16_t port) {
  asio::ip::address_v4::bytes_type bytes;
  std::copy_n(ip.Bytes(), 4, bytes.begin());
  return {asio::ip::address_v4(bytes), port};
}

}  // namespace

struct UdpSocket::Impl {
  // A driven socket is a descriptor of its own that the service thread never
  // watches: a datagram then wakes the driving thread alone.
  explicit Impl(bool driven) : strand(asio::make_strand(UdpService::Shared().Context())), socket(strand) {
    if (driven) {
      fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      return;
    }
    std::error_code ec;
    socket.open(asio::ip::udp::v4(), ec);
    if (!ec) socket.non_blocking(true, ec);
    if (!ec) fd = socket.native_handle();
  }
  ~Impl();
  asio::strand<asio::io_context::executor_type> strand;
  asio::ip::udp::socket socket;
  // Sends (and a driver's receives) go straight to the descriptor from the
  // caller's thread; the lock keeps Close from releasing it (and the number
  // being reused) meanwhile.
  std::mutex fdMutex;
  int fd = -1;

  // With a driver: the one pending receive, guarded by the driver's mutex.
  std::shared_ptr<UdpDriver::State> driver;
  uint64_t driverId = 0;
  bool registered = false;  // fd is in the driver's epoll set
  bool closed = false;
  bool draining = false;  // Poll reads on: the next receive needs no arming
  std::span<uint8_t> rxBuffer;
  UdpCallback rxCallback;  // empty: no receive pending
};

// The driver's epoll set holds every socket with a receive pending (one-shot,
// re-armed by the next receive) and an event descriptor for Wake. Events name
// sockets by number, so an event still queued for a socket that is gone finds
// nothing.
struct UdpDriver::State {
  State() {
    epfd = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    ::epoll_ctl(epfd, EPOLL_CTL_ADD, wakeFd, &ev);
  }
  ~State() {
    ::close(wakeFd);
    ::close(epfd);
  }
  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
  }
  // Driver mutex held.
  void Arm(UdpSocket::Impl& impl) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = impl.driverId;
    if (::epoll_ctl(epfd, impl.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, impl.fd, &ev) == 0) impl.registered = true;
  }
  void Receive(const std::shared_ptr<UdpSocket::Impl>& impl, std::span<uint8_t> buffer, UdpCallback cb);
  void Abort(UdpSocket::Impl& impl);
  void Poll();
  struct Done;
  void Drain(Done& d);
  // Receives the datagram of a socket whose event came; false when none was there after all.
  bool Complete(const std::shared_ptr<UdpSocket::Impl>& impl, std::span<uint8_t> buffer, UdpCallback& cb);

  static constexpr int kDrainLimit = 64;
  struct Done {
    std::shared_ptr<UdpSocket::Impl> impl;
    std::span<uint8_t> buffer;
    UdpCallback cb;
    std::error_code error = asio::error::operation_aborted;
  };
  // Runs cb with error on the driving thread (connect, disconnect, a receive on a closed socket).
  void Finish(std::shared_ptr<UdpSocket::Impl> impl, UdpCallback cb, std::error_code error) {
    {
      std::lock_guard lock(mutex);
      finished.push_back(Done{std::move(impl), {}, std::move(cb), error});
    }
    Wake();
  }
  int epfd = -1;
  int wakeFd = -1;
  std::mutex mutex;
  std::mutex pollMutex;  // one Poll at a time
  uint64_t nextId = 1;
  std::unordered_map<uint64_t, std::weak_ptr<UdpSocket::Impl>> sockets;
  std::vector<Done> finished;  // completed with their error by the next Poll
  std::vector<Done> ready;    // Poll's own, kept for its capacity
  std::vector<Done> ending;   // Poll's own
};

UdpSocket::Impl::~Impl() {
  if (!driver) return;
  std::lock_guard lock(driver->mutex);
  driver->sockets.erase(driverId);
}

void UdpDriver::State::Receive(const std::shared_ptr<UdpSocket::Impl>& impl, std::span<uint8_t> buffer,
                               UdpCallback cb) {
  {
    std::lock_guard lock(mutex);
    if (!impl->closed) {
      std::lock_guard fdLock(impl->fdMutex);
      if (impl->fd >= 0) {
        impl->rxBuffer = buffer;
        impl->rxCallback = std::move(cb);
        if (!impl->draining) Arm(*impl);
        return;
      }
    }
    finished.push_back(Done{impl, buffer, std::move(cb)});
  }
  Wake();
}

void UdpDriver::State::Abort(UdpSocket::Impl& impl) {
  {
    std::lock_guard lock(mutex);
    impl.closed = true;
    if (!impl.rxCallback) return;
    auto it = sockets.find(impl.driverId);
    std::shared_ptr<UdpSocket::Impl> self = it == sockets.end() ? nullptr : it->second.lock();
    if (!self) return;  // being destroyed: nobody waits for the callback any more
    finished.push_back(Done{std::move(self), impl.rxBuffer, std::move(impl.rxCallback)});
    impl.rxCallback = nullptr;
  }
  Wake();
}

void UdpDriver::State::Drain(Done& d) {
  // Datagrams queued behind the first are read at once, as long as the callback
  // asks for the next: no wait and no arming between them.
  for (int taken = 0; taken < kDrainLimit; ++taken) {
    if (!Complete(d.impl, d.buffer, d.cb)) break;
    std::lock_guard lock(mutex);
    if (!d.impl->rxCallback || d.impl->closed) {
      d.impl->draining = false;
      return;
    }
    d.buffer = d.impl->rxBuffer;
    d.cb = std::move(d.impl->rxCallback);
    d.impl->rxCallback = nullptr;
  }
  // Nothing there (or enough for one pass): wait for the next datagram.
  {
    std::lock_guard lock(mutex);
    d.impl->draining = false;
  }
  Receive(d.impl, d.buffer, std::move(d.cb));
}

bool UdpDriver::State::Complete(const std::shared_ptr<UdpSocket::Impl>& impl, std::span<uint8_t> buffer,
                                UdpCallback& cb) {
  std::error_code ec;
  ssize_t n = -1;
  {
    std::lock_guard fdLock(impl->fdMutex);
    if (impl->fd < 0) {
      ec = asio::error::operation_aborted;
    } else {
      // MSG_TRUNC: the whole length of a datagram longer than the buffer (see AsyncReceive).
      n = ::recv(impl->fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
      if (n < 0) ec = std::error_code(errno, std::system_category());
    }
  }
  if (ec == std::errc::operation_would_block || ec == std::errc::resource_unavailable_try_again) return false;
  size_t bytes = n > 0 ? static_cast<size_t>(n) : 0;
  if (!ec && bytes > buffer.size()) {
    ec = std::make_error_code(std::errc::message_size);
    bytes = buffer.size();
  }
  cb(ec, bytes);
  return true;
}

void UdpDriver::State::Poll() {
  std::lock_guard pollLock(pollMutex);
  epoll_event events[64];
  const int count = ::epoll_wait(epfd, events, 64, 0);
  {
    std::lock_guard lock(mutex);
    for (int i = 0; i < count; ++i) {
      if (events[i].data.u64 == 0) {
        uint64_t value = 0;
        [[maybe_unused]] ssize_t n = ::read(wakeFd, &value, sizeof value);
        continue;
      }
      auto it = sockets.find(events[i].data.u64);
      std::shared_ptr<UdpSocket::Impl> impl = it == sockets.end() ? nullptr : it->second.lock();
      // Released after the lock: the last reference's destructor takes it.
      if (!impl || !impl->rxCallback) {
        if (impl) ending.push_back(Done{std::move(impl), {}, nullptr});
        continue;
      }
      UdpSocket::Impl& socket = *impl;
      socket.draining = true;
      ready.push_back(Done{std::move(impl), socket.rxBuffer, std::move(socket.rxCallback)});
      socket.rxCallback = nullptr;
    }
    for (Done& d : finished) ending.push_back(std::move(d));
    finished.clear();
  }
  for (Done& d : ready) Drain(d);
  for (Done& d : ending)
    if (d.cb) d.cb(d.error, 0);
  ready.clear();
  ending.clear();
}

UdpDriver::UdpDriver() : state_(std::make_shared<State>()) {}
UdpDriver::~UdpDriver() = default;
int UdpDriver::Descriptor() const { return state_->epfd; }
void UdpDriver::Wake() { state_->Wake(); }
void UdpDriver::Poll() { state_->Poll(); }

bool UdpDriver::Wait(std::chrono::milliseconds timeout) {
  // poll, not epoll_wait: waiting must not take the one-shot events Poll is to see.
  pollfd p{state_->epfd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

UdpSocket::UdpSocket() : impl_(std::make_shared<Impl>(false)) {}

UdpSocket::UdpSocket(UdpDriver& driver) : impl_(std::make_shared<Impl>(true)) {
  impl_->driver = driver.state_;
  std::lock_guard lock(impl_->driver->mutex);
  impl_->driverId = impl_->driver->nextId++;
  impl_->driver->sockets.emplace(impl_->driverId, impl_);
}

UdpSocket::~UdpSocket() { Close(); }

void UdpSocket::AsyncConnect(const net::IpAddress& ip, uint16_t port, UdpCallback callback) {
  if (impl_->driver) {
    std::error_code ec;
    {
      std::lock_guard lock(impl_->fdMutex);
      if (impl_->fd < 0) {
        ec = asio::error::bad_descriptor;
      } else if (!ip.IsV4()) {
        ec = asio::error::address_family_not_supported;
      } else {
        const asio::ip::udp::endpoint to = ToEndpoint(ip, port);
        if (::connect(impl_->fd, to.data(), static_cast<socklen_t>(to.size())) != 0)
          ec = std::error_code(errno, std::system_category());
      }
    }
    impl_->driver->Finish(impl_, std::move(callback), ec);
    return;
  }
  asio::post(impl_->strand, [impl = impl_, ip, port, cb = std::move(callback)] {
    std::error_code ec;
    if (!impl->socket.is_open())
      ec = asio::error::bad_descriptor;
    else if (!ip.IsV4())
      ec = asio::error::address_family_not_supported;
    else
      impl->socket.connect(ToEndpoint(ip, port), ec);
    cb(ec, 0);
  });
}

void UdpSocket::AsyncSend(std::span<const uint8_t> data, UdpCallback callback) {
  // A connected datagram socket nearly always has room: send at once, on this
  // thread, and only wait for the socket when the kernel says it would block.
  std::error_code ec = asio::error::bad_descriptor;
  ssize_t n = -1;
  {
    std::lock_guard lock(impl_->fdMutex);
    if (impl_->fd >= 0) {
      n = ::send(impl_->fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      ec = n >= 0 ? std::error_code() : std::error_code(errno, std::system_category());
    }
  }
  auto wouldBlock = [](const std::error_code& e) {
    return e == std::errc::operation_would_block || e == std::errc::resource_unavailable_try_again;
  };
  if (impl_->driver && wouldBlock(ec)) {
    // A driven socket has no service thread to wait on: wait here, briefly, for
    // the kernel to make room (a full send buffer drains in microseconds).
    const auto giveUp = std::chrono::steady_clock::now() + kDrivenSendWait;
    while (wouldBlock(ec) && std::chrono::steady_clock::now() < giveUp) {
      pollfd p{impl_->fd, POLLOUT, 0};
      ::poll(&p, 1, 10);
      std::lock_guard lock(impl_->fdMutex);
      if (impl_->fd < 0) {
        ec = asio::error::bad_descriptor;
        break;
      }
      n = ::send(impl_->fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      ec = n >= 0 ? std::error_code() : std::error_code(errno, std::system_category());
    }
  }
  if (!wouldBlock(ec) || impl_->driver) {
    callback(ec, n >= 0 ? static_cast<size_t>(n) : 0);
    return;
  }
  asio::post(impl_->strand, [impl = impl_, data, cb = std::move(callback)]() mutable {
    impl->socket.async_send(asio::buffer(data.data(), data.size()),
                            asio::bind_executor(impl->strand, [impl, cb = std::move(cb)](std::error_code e, size_t bytes) {
                              cb(e, bytes);
                            }));
  });
}

void UdpSocket::AsyncReceive(std::span<uint8_t> buffer, UdpCallback callback) {
  if (impl_->driver) {
    impl_->driver->Receive(impl_, buffer, std::move(callback));
    return;
  }
  asio::post(impl_->strand, [impl = impl_, buffer, cb = std::move(callback)]() mutable {
    // MSG_TRUNC makes the kernel report a datagram's whole length even when
    // the buffer held only its start, so a cut datagram is never taken as whole.
    impl->socket.async_receive(asio::buffer(buffer.data(), buffer.size()), MSG_TRUNC,
                               asio::bind_executor(impl->strand, [impl, size = buffer.size(), cb = std::move(cb)](
                                                                     std::error_code e, size_t bytes) {
                                 if (e == std::errc::message_size || (!e && bytes > size)) {
                                   e = std::make_error_code(std::errc::message_size);
                                   bytes = size;
                                 }
                                 cb(e, bytes);
                               }));
  });
}

void UdpSocket::AsyncDisconnect(UdpCallback callback) {
  if (impl_->driver) {
    std::error_code ec;
    {
      std::lock_guard lock(impl_->fdMutex);
      sockaddr unspec{};
      unspec.sa_family = AF_UNSPEC;
      if (impl_->fd < 0)
        ec = asio::error::bad_descriptor;
      else if (::connect(impl_->fd, &unspec, sizeof unspec) != 0)
        ec = std::error_code(errno, std::system_category());
    }
    impl_->driver->Finish(impl_, std::move(callback), ec);
    return;
  }
  asio::post(impl_->strand, [impl = impl_, cb = std::move(callback)] {
    std::error_code ec;
    if (!impl->socket.is_open()) {
      ec = asio::error::bad_descriptor;
    } else {
      // Connecting to AF_UNSPEC dissolves the association and keeps the socket.
      sockaddr unspec{};
      unspec.sa_family = AF_UNSPEC;
      if (::connect(impl->socket.native_handle(), &unspec, sizeof unspec) != 0)
        ec = std::error_code(errno, std::system_category());
    }
    cb(ec, 0);
  });
}

void UdpSocket::Close() {
  if (impl_->driver) {
    {
      std::lock_guard lock(impl_->fdMutex);
      if (impl_->fd >= 0) ::close(impl_->fd);  // leaves the driver's epoll set with it
      impl_->fd = -1;
    }
    impl_->driver->Abort(*impl_);
    return;
  }
  asio::post(impl_->strand, [impl = impl_] {
    std::lock_guard lock(impl->fdMutex);
    std::error_code ec;
    impl->socket.close(ec);
    impl->fd = -1;
  });
}

uint16_t UdpSocket::LocalPort() const {
  if (impl_->driver) {
    std::lock_guard lock(impl_->fdMutex);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (impl_->fd < 0 || ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
  }
  std::promise<uint16_t> port;
  asio::post(impl_->strand, [impl = impl_, &port] {
    std::error_code ec;
    auto ep = impl->socket.is_open() ? impl->socket.local_endpoint(ec) : asio::ip::udp::endpoint();
    port.set_value(ec ? 0 : ep.port());
  });
  return port.get_future().get();
}

std::string ErrorText(const std::error_code& error) { return error.message(); }

}  // namespace platform::udp
