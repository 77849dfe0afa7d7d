// A loopback UDP server for the UDP engine tests. It answers each datagram with
// a datagram that starts with the same 8-byte little-endian message id (it
// echoes the request, then a suffix), can push datagrams of its own to the last
// client it heard from, and can stay silent or drop every n-th datagram.
// Thread: the server runs on its own thread; every member may be called from
// any thread. It binds 127.0.0.1 on a free port and never sends elsewhere.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace NetLibTest {

// A datagram: the id as 8 little-endian bytes, then the payload.
std::vector<uint8_t> MakeDatagram(uint64_t id, const std::string& payload);
// The id of a datagram's first 8 bytes (0 when shorter).
uint64_t DatagramId(std::span<const uint8_t> datagram);

class UdpEchoServer {
 public:
  UdpEchoServer();
  ~UdpEchoServer();

  uint16_t Port() const { return port_; }

  // Answers nothing while silent (datagrams are still counted).
  void SetSilent(bool silent) { silent_.store(silent); }
  // Drops every n-th datagram received (0: none).
  void SetDropEvery(int n) { dropEvery_.store(n); }
  // How many answers each datagram gets (the id repeats in each).
  void SetRepliesPerRequest(int n) { replies_.store(n); }
  // While holding, answers are kept instead of sent; ReleaseHeld sends them,
  // each to the address and port its datagram came from. Returns how many.
  void SetHold(bool hold) { hold_.store(hold); }
  int ReleaseHeld();
  // Sends datagram to the last client heard from; false when there is none.
  bool Push(std::span<const uint8_t> datagram);

  // Datagrams received so far.
  int Received() const { return received_.load(); }
  // The source ports of the datagrams received, in order.
  std::vector<uint16_t> ClientPorts();
  // The datagrams received, in order.
  std::vector<std::vector<uint8_t>> Datagrams();

  static constexpr const char* kSuffix = "|echo";

 private:
  void Run();
  void Answer(const std::vector<uint8_t>& datagram, const sockaddr_in& peer);

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::atomic<int> dropEvery_{0};
  std::atomic<int> replies_{1};
  std::atomic<bool> hold_{false};
  std::vector<std::pair<std::vector<uint8_t>, sockaddr_in>> held_;  // guarded by mutex_
  std::atomic<int> received_{0};
  std::mutex mutex_;
  bool havePeer_ = false;
  sockaddr_in peer_{};
  std::vector<uint16_t> ports_;
  std::vector<std::vector<uint8_t>> datagrams_;
  std::thread thread_;
};

}  // namespace NetLibTest
