// Sockets completed by a UdpDriver: every completion runs inside Poll on the
// polling thread, datagrams queued behind one another are all delivered, and
// Close ends a pending receive with operation_aborted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "platform/udp/udp_socket.h"

namespace {

using platform::udp::UdpDriver;
using platform::udp::UdpSocket;

// A plain loopback socket for the other end.
class Peer {
 public:
  // Binds to port 0, so the system picks a free port, and getsockname then tells which one it was.
  // The port comes back in network byte order, hence ntohs.
  Peer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Peer() { ::close(fd_); }
  uint16_t Port() const { return port_; }
  void SendTo(uint16_t port, const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

platform::net::IpAddress Loopback() { return *platform::net::IpAddress::Parse("127.0.0.1"); }

// Polls until done() or two seconds have passed.
template <class Done>
bool PollUntil(UdpDriver& driver, Done done) {
  // The steady clock keeps a change of the system time from stretching or cutting the two seconds.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done() && std::chrono::steady_clock::now() < giveUp) {
    // Waits at most 50 ms at a time so that the deadline is looked at again. The completions run
    // in the Poll that follows, on this thread, so done may read plain variables without a lock.
    driver.Wait(std::chrono::milliseconds(50));
    driver.Poll();
  }
  return done();
}

// The socket is declared after the driver it is built on, so it is destroyed first. Keep this
// order.
struct Connected {
  UdpDriver driver;
  Peer peer;
  UdpSocket socket{driver};
  Connected() {
    bool connected = false;
    // A failed connect leaves connected false, so it shows up below in the same way as a
    // completion that never came.
    socket.AsyncConnect(Loopback(), peer.Port(), [&](const std::error_code& e, size_t) { connected = !e; });
    EXPECT_FALSE(connected);  // completes in Poll, never inside the call
    EXPECT_TRUE(PollUntil(driver, [&] { return connected; }));
  }
};

TEST(UdpDriverTest, DatagramsQueuedBehindEachOtherAreAllReceivedInPoll) {
  Connected c;
  const uint16_t local = c.socket.LocalPort();
  ASSERT_NE(local, 0);
  // All three are sent before any receive is started, so they have to wait in the socket's queue.
  for (const char* text : {"one", "two", "three"}) c.peer.SendTo(local, text);
  std::array<uint8_t, 64> buffer{};
  std::vector<std::string> got;
  // A std::function, so that the handler can name itself and start the next receive from inside
  // its own completion. The n bytes are copied out first, because the next receive writes into the
  // same buffer.
  std::function<void(const std::error_code&, size_t)> next = [&](const std::error_code& e, size_t n) {
    // Leaves only the handler, not the test. No further receive is started then, and the test
    // fails when PollUntil gives up.
    ASSERT_FALSE(e) << e.message();
    got.emplace_back(reinterpret_cast<const char*>(buffer.data()), n);
    if (got.size() < 3) c.socket.AsyncReceive(buffer, next);
  };
  c.socket.AsyncReceive(buffer, next);
  // Datagrams may be waiting already, yet starting a receive must not complete it on the spot.
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(PollUntil(c.driver, [&] { return got.size() == 3; }));
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(UdpDriverTest, LongerDatagramReportsMessageSizeWithItsStart) {
  Connected c;
  c.peer.SendTo(c.socket.LocalPort(), "0123456789");
  // Four bytes of room for a datagram of ten: the completion carries the message_size error
  // together with a count of 4, and the buffer keeps the start, 0123.
  std::array<uint8_t, 4> buffer{};
  std::error_code error;
  size_t bytes = 0;
  bool done = false;
  c.socket.AsyncReceive(buffer, [&](const std::error_code& e, size_t n) { error = e, bytes = n, done = true; });
  ASSERT_TRUE(PollUntil(c.driver, [&] { return done; }));
  EXPECT_EQ(error, std::errc::message_size);
  EXPECT_EQ(bytes, buffer.size());
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123");
}

TEST(UdpDriverTest, CloseEndsThePendingReceiveAndLaterOnesFail) {
  Connected c;
  std::array<uint8_t, 16> buffer{};
  std::vector<std::error_code> errors;
  c.socket.AsyncReceive(buffer, [&](const std::error_code& e, size_t) { errors.push_back(e); });
  c.socket.Close();
  EXPECT_TRUE(errors.empty());  // not inside Close either
  ASSERT_TRUE(PollUntil(c.driver, [&] { return errors.size() == 1; }));
  EXPECT_EQ(errors[0].value(), ECANCELED);  // asio's operation_aborted
  // A receive started after Close is still answered through Poll. It must fail, but which error it
  // gets is left open.
  c.socket.AsyncReceive(buffer, [&](const std::error_code& e, size_t) { errors.push_back(e); });
  ASSERT_TRUE(PollUntil(c.driver, [&] { return errors.size() == 2; }));
  EXPECT_TRUE(errors[1]);
  EXPECT_EQ(c.socket.LocalPort(), 0);
}

}  // namespace
