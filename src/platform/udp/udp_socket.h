// UdpSocket: an IPv4 datagram socket that is connected to one server endpoint,
// with asynchronous connect, send, receive and disconnect.
//
// Thread: every member may be called from any thread. Operations are
// serialised on the socket's own strand of the shared UDP service thread, so a
// Close from one thread and a Send from another never touch the socket at the
// same time. A send the kernel takes at once (the usual case), or one that
// fails at once, completes inside AsyncSend on the caller's thread; every other
// callback runs on the service thread, never inside the call that started it.
// A socket made with a UdpDriver is not served by the service thread at all:
// its connects, disconnects and receives complete on the thread that polls the
// driver (see UdpDriver), its Close takes effect at once, and a send that finds
// the send buffer full waits for room on the caller's thread (up to 200 ms)
// rather than completing later.
// Ownership: the caller keeps the data and buffer spans alive until the
// operation's callback has run. The socket may be destroyed with operations
// pending: they complete with asio's operation_aborted error afterwards, so the
// callbacks must not reach into a destroyed owner (the network engine holds a
// reference for every pending operation).
// Failure: errors are reported to the callback as std::error_code; nothing
// throws. Connecting to an IPv6 address fails (the socket is IPv4).
#pragma once

#include <chrono>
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

// A set of sockets whose receives one thread completes itself, so that a
// datagram wakes that thread alone rather than the service thread first and
// then, through a post, the thread it was meant for. The driving thread sleeps
// until Descriptor() is readable (in Wait, or in a wait of its own that also
// watches other descriptors) and then calls Poll, which runs the callbacks of
// the receives that can complete: a datagram is there, the socket failed, or
// the socket was closed (operation_aborted).
// Thread: Wake from any thread; Wait and Poll from one thread at a time. The
// driver may go before its sockets: they then complete nothing more.
class UdpDriver {
 public:
  UdpDriver();
  ~UdpDriver();
  UdpDriver(const UdpDriver&) = delete;
  UdpDriver& operator=(const UdpDriver&) = delete;

  // Readable while a receive can complete or after Wake, until the next Poll.
  int Descriptor() const;
  // Sleeps until Descriptor() is readable or the time is up; true when it is
  // readable (0 ms: only looks).
  bool Wait(std::chrono::milliseconds timeout);
  // Makes Descriptor() readable (any thread).
  void Wake();
  // Completes, on this thread, every receive that can complete now.
  void Poll();

  struct State;

 private:
  friend class UdpSocket;
  std::shared_ptr<State> state_;
};

class UdpSocket {
 public:
  // Opens an unconnected IPv4 datagram socket.
  UdpSocket();
  // The same, with its receives completed by driver's polling thread.
  explicit UdpSocket(UdpDriver& driver);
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
  friend struct UdpDriver::State;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The text of an error, as the engine reports it ("Connection refused").
std::string ErrorText(const std::error_code& error);

}  // namespace platform::udp
