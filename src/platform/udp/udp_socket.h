// UdpSocket: an IPv4 datagram socket that is connected to one server endpoint,
// with asynchronous connect, send, receive and disconnect.
//
// Thread: every member may be called from any thread. Operations are
// serialised on the socket's own strand of the shared UDP service thread, so a
// Close from one thread and a Send from another never touch the socket at the
// same time. A send the kernel takes at once (the usual case), or one that
// fails at once, completes inside AsyncSend on the caller's thread; every other
// callback runs on the service thread, never inside the call that started it.
// Ownership: the caller keeps the data and buffer spans alive until the
// operation's callback has run. The socket may be destroyed with operations
// pending: they complete with asio's operation_aborted error afterwards, so the
// callbacks must not reach into a destroyed owner (the network engine holds a
// reference for every pending operation).
// Failure: errors are reported to the callback as std::error_code; nothing
// throws. Connecting to an IPv6 address fails (the socket is IPv4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "platform/net/ip_address.h"

namespace platform::udp {

// Called once per operation with its error (empty on success) and byte count.
using UdpCallback = std::function<void(const std::error_code& error, size_t bytes)>;

class UdpSocket {
 public:
  // Opens an unconnected IPv4 datagram socket.
  UdpSocket();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Associates the socket with ip:port; later sends go there and only datagrams
  // from there are received.
  void AsyncConnect(const net::IpAddress& ip, uint16_t port, UdpCallback callback);
  // Sends data as one datagram (usually completing inside the call).
  void AsyncSend(std::span<const uint8_t> data, UdpCallback callback);
  // Receives one datagram into buffer. A longer one fails with
  // std::errc::message_size (bytes: the buffer's size, holding its start).
  void AsyncReceive(std::span<uint8_t> buffer, UdpCallback callback);
  // Dissolves the association, keeping the socket open for the next connect.
  void AsyncDisconnect(UdpCallback callback);
  // Closes the socket; pending operations end with operation_aborted. Idempotent.
  void Close();

  // The local port (0 before the first connect or after Close). Blocks briefly
  // on the service thread; for tests and diagnostics.
  uint16_t LocalPort() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The text of an error, as the engine reports it ("Connection refused").
std::string ErrorText(const std::error_code& error);

}  // namespace platform::udp
