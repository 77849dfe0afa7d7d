// UdpChannel: the one connected UDP socket of a channel key. It connects to the
// key's best address, then receives continuously: each datagram ends one
// receive chain, is posted to the network thread as a UdpPackage (the 1200-byte
// block itself, replaced by a new one, never copied), and the next chain starts.
// When the best address changes, ChangeServerEp asks for a reconnect that
// happens after the pending receive completes; the one-second check closes a
// channel whose reconnect did not happen within 1000 ms.
//
// States (changed only by compare-and-swap or exchange):
//   BeforeConnect → Connecting → Connected → Reconnect → BeforeConnect → …
//   any → Closed (error, idle deadline, failures, network change, shutdown).
// A closed channel is never reopened; a new object replaces it.
//
// Thread: connect and disconnect complete on the UDP service thread (the first
// connect starts on the network thread); receives complete on the network
// thread, which polls the client's UdpDriver, so a datagram wakes that thread
// alone and its UdpPackage is queued without a wake-up. Start, ChangeServerEp and CheckIdle are
// for the network thread; Close and GetState for any thread.
// Ownership: reference counted. The channel table holds one reference, the
// receive loop one while it runs, every request using the channel one, and a
// posted channel one until its handler has run. The last Release deletes it.
// Failure: a failed connect, receive or disconnect closes the channel; Close
// posts the channel to the network thread, whose handler rebuilds it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "netlib/async_exchange.h"
#include "netlib/buffer_block.h"
#include "netlib/message_class.h"
#include "netlib/udp_routes.h"
#include "platform/udp/udp_socket.h"

namespace NetLib {

class NetworkClient;

class UdpChannel : public AsyncExchange {
 public:
  static constexpr int32_t StateClosed = -1;
  static constexpr int32_t StateBeforeConnect = 0;
  static constexpr int32_t StateConnecting = 1;
  static constexpr int32_t StateConnected = 2;
  static constexpr int32_t StateReconnect = 3;
  // The receive block. A longer datagram is dropped (counted in
  // DroppedDatagrams): cut to the block it could be taken for another one.
  static constexpr int32_t kBlockSize = 1200;
  // How long a requested reconnect may wait for the next datagram.
  static constexpr uint64_t kReconnectWindowMs = 1000;

  // Opens the socket for channel's address and its base address's port. liveLoops
  // counts receive loops still running (the client waits for it at shutdown).
  UdpChannel(NetworkClient& client, std::string url, std::string key, ChannelInfo* info, const UdpTarget& channel,
             std::atomic<int32_t>& liveLoops);
  ~UdpChannel() override;

  int32_t ClassId() const noexcept override { return ToId(MessageClass::UdpChannel); }

  // Network thread, once after construction: starts connecting.
  void Start();
  // Closes the socket and posts the channel to the network thread, once.
  void Close();
  // Network thread: closes the channel for new requests (posted as Close is,
  // to be replaced) but, when it is connected, keeps its socket receiving
  // until the engine's tick `until`: replies already on their way to this
  // port still arrive and are matched. EndLinger closes the socket then.
  void Retire(uint64_t until);
  // Whether a retired channel's socket still receives.
  bool Lingering() const noexcept { return lingering_.load(); }
  // Network thread: closes a retired channel's socket (its loop then ends).
  void EndLinger();
  // Network thread: takes channel's endpoint when it differs and asks for a
  // reconnect (due within 1000 ms). False when the endpoint is the same.
  bool ChangeServerEp(const UdpTarget& channel);
  // Network thread: false when closed, or when a reconnect is overdue (the
  // channel is then closed); true otherwise.
  bool CheckIdle();
  int32_t GetState() const noexcept { return State.load(); }
  // Whether the channel ever reached Connected.
  bool EverConnected() const noexcept { return everConnected_.load(); }

  void Retain() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept;

  platform::udp::UdpSocket Sock;
  std::atomic<uint64_t> SoftDeadLine{0};
  BufferBlock* BufBlk;
  const std::string Url;   // the request URL the channel was made for
  const std::string Key;   // its channel key
  ChannelInfo* const Channel;
  platform::net::IpAddress Ip;  // written on the network thread before a reconnect
  uint16_t Port;
  std::array<StepFn, 6> Steps;
  std::atomic<int32_t> State{StateBeforeConnect};
  std::atomic<uint64_t> DroppedDatagrams{0};  // longer than the receive block
  // Network thread: the latest tick at which a request sent on this channel
  // may still get its reply (its deadline); how long a retired one lingers.
  uint64_t LatestReplyDue = 0;
  uint64_t LingerUntil = 0;

  void OnStepFinish() override;

 private:
  enum StepIndex { kBeginConnect, kEndConnect, kBeginReceive, kEndReceive, kBeginDisconnect, kEndDisconnect };
  // The receive result of a datagram longer than the block.
  static constexpr int64_t kOversized = -1;

  AsyncOperation* BeginConnect();
  AsyncOperation* EndConnect();
  AsyncOperation* BeginReceive();
  AsyncOperation* EndReceive();
  AsyncOperation* BeginDisconnect();
  AsyncOperation* EndDisconnect();
  // Hands the operation to a platform callback that completes it.
  static platform::udp::UdpCallback CompleteOp(AsyncOperation& op);
  void EndLoop() noexcept;

  NetworkClient& client_;
  std::atomic<int32_t>& liveLoops_;
  AsyncOperation connectOp_, receiveOp_, disconnectOp_;
  std::atomic<int32_t> refs_{1};
  std::atomic<bool> everConnected_{false};
  std::atomic<bool> lingering_{false};
};

}  // namespace NetLib
