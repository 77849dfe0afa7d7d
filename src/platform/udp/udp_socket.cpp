#include "platform/udp/udp_socket.h"

#include <sys/socket.h>

#include <asio.hpp>
#include <future>
#include <mutex>
#include <thread>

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

asio::ip::udp::endpoint ToEndpoint(const net::IpAddress& ip, uint16_t port) {
  asio::ip::address_v4::bytes_type bytes;
  std::copy_n(ip.Bytes(), 4, bytes.begin());
  return {asio::ip::address_v4(bytes), port};
}

}  // namespace

struct UdpSocket::Impl {
  Impl() : strand(asio::make_strand(UdpService::Shared().Context())), socket(strand) {
    std::error_code ec;
    socket.open(asio::ip::udp::v4(), ec);
    if (!ec) socket.non_blocking(true, ec);
    if (!ec) fd = socket.native_handle();
  }
  asio::strand<asio::io_context::executor_type> strand;
  asio::ip::udp::socket socket;
  // Sends go straight to the descriptor from the caller's thread; the lock
  // keeps Close from releasing it (and the number being reused) meanwhile.
  std::mutex fdMutex;
  int fd = -1;
};

UdpSocket::UdpSocket() : impl_(std::make_shared<Impl>()) {}

UdpSocket::~UdpSocket() { Close(); }

void UdpSocket::AsyncConnect(const net::IpAddress& ip, uint16_t port, UdpCallback callback) {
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
  if (ec != std::errc::operation_would_block && ec != std::errc::resource_unavailable_try_again) {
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
  asio::post(impl_->strand, [impl = impl_] {
    std::lock_guard lock(impl->fdMutex);
    std::error_code ec;
    impl->socket.close(ec);
    impl->fd = -1;
  });
}

uint16_t UdpSocket::LocalPort() const {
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
