/*
 * Drives one UDP socket through chains of asynchronous steps. A Begin step names the End step that
 * follows and arms an operation; when a chain is over, OnStepFinish hands any received block to
 * the client and reads State to choose the next receive, a reconnect or the end of the loop.
 * Close, Retire and ChangeServerEp steer that loop by changing State rather than by calling its
 * steps. Start comes first and takes a reference and a loop count, which EndLoop gives back.
 */
#include "netlib/udp_channel.h"

#include <string>

#include "netlib/network_client.h"
#include "netlib/udp_ctx.h"
#include "platform/log.h"

namespace NetLib {

// The initialisers of Steps must follow the order of StepIndex, which indexes them.
UdpChannel::UdpChannel(NetworkClient& client, std::string url, std::string key, ChannelInfo* info,
                       const UdpTarget& channel, std::atomic<int32_t>& liveLoops)
    : Sock(client.UdpSockDriver),
      BufBlk(new BufferBlock(kBlockSize)),
      Url(std::move(url)),
      Key(std::move(key)),
      Channel(info),
      Ip(channel.Ip),
      Port(channel.Port),
      Steps{StepOf(&UdpChannel::BeginConnect),   StepOf(&UdpChannel::EndConnect),
            StepOf(&UdpChannel::BeginReceive),   StepOf(&UdpChannel::EndReceive),
            StepOf(&UdpChannel::BeginDisconnect), StepOf(&UdpChannel::EndDisconnect)},
      client_(client),
      liveLoops_(liveLoops) {}

UdpChannel::~UdpChannel() { delete BufBlk; }

void UdpChannel::Start() {
  Retain();  // the receive loop's reference
  liveLoops_.fetch_add(1);
  State.store(StateBeforeConnect);
  OnStepStart(Steps[kBeginConnect]);
}

void UdpChannel::Release() noexcept {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void UdpChannel::Close() {
  // Only the first caller gets past this, so the channel is posted once. After Retire it returns
  // here too, leaving a lingering socket open.
  if (State.exchange(StateClosed) == StateClosed) return;
  Sock.Close();
  Retain();  // the posted message's reference, dropped by its handler
  client_.Notify(this);
}

void UdpChannel::Retire(uint64_t until) {
  // Lingering before the state says closed: a receive ending in between
  // must go on receiving, not end the loop.
  LingerUntil = until;
  lingering_.store(true);
  int32_t connected = StateConnected;
  // With until already reached, State is left alone so that Close can still do its own exchange
  // and close the socket.
  if (until <= client_.GetTickCount() || !State.compare_exchange_strong(connected, StateClosed)) {
    lingering_.store(false);
    Close();
    return;
  }
  Retain();  // the posted message's reference, dropped by its handler
  client_.Notify(this);
}

void UdpChannel::EndLinger() {
  // lingering_ is cleared before the socket closes, so the loop finds it false and ends.
  if (lingering_.exchange(false)) Sock.Close();
}

bool UdpChannel::ChangeServerEp(const UdpTarget& channel) {
  if (channel.Ip == Ip && channel.Port == Port) return false;
  Ip = channel.Ip;
  Port = channel.Port;
  // Stored before State turns to Reconnect, which lets the loop run BeginDisconnect and zero the
  // deadline.
  SoftDeadLine.store(client_.GetTickCount() + kReconnectWindowMs);
  int32_t connected = StateConnected;
  State.compare_exchange_strong(connected, StateReconnect);
  return true;
}

bool UdpChannel::CheckIdle() {
  if (State.load() == StateClosed) return false;
  const uint64_t due = SoftDeadLine.load();
  // 0 means no deadline. A reconnect asked for at tick 10000 is due at 11000, and the channel is
  // closed from 11001 on.
  if (due != 0 && due < client_.GetTickCount()) {
    Close();
    return false;
  }
  return true;
}

// The callback keeps a bare pointer to op, a member of the channel; the loop's reference keeps it
// alive until completion.
platform::udp::UdpCallback UdpChannel::CompleteOp(AsyncOperation& op) {
  return [op = &op](const std::error_code& error, size_t bytes) {
    if (error)
      op->Fail(platform::udp::ErrorText(error));
    else
      op->Complete(static_cast<int64_t>(bytes));
  };
}

// Steps ---------------------------------------------------------------------

AsyncOperation* UdpChannel::BeginConnect() {
  int32_t before = StateBeforeConnect;
  if (!State.compare_exchange_strong(before, StateConnecting)) return nullptr;
  // Set before the operation starts, since it may complete on another thread before AsyncConnect
  // returns.
  Step = Steps[kEndConnect];
  AsyncOperation& op = Arm(connectOp_);
  Sock.AsyncConnect(Ip, Port, CompleteOp(op));
  return &op;
}

AsyncOperation* UdpChannel::EndConnect() {
  connectOp_.End();
  int32_t connecting = StateConnecting;
  if (!State.compare_exchange_strong(connecting, StateConnected)) return nullptr;
  everConnected_.store(true);
  return BeginReceive();
}

// An oversized datagram completes with -1, which no byte count can equal, instead of failing; a
// failure would close the channel.
AsyncOperation* UdpChannel::BeginReceive() {
  Step = Steps[kEndReceive];
  AsyncOperation& op = Arm(receiveOp_);
  Sock.AsyncReceive(BufBlk->Data, [op = &op](const std::error_code& error, size_t bytes) {
    if (error == std::errc::message_size)
      op->Complete(kOversized);
    else if (error)
      op->Fail(platform::udp::ErrorText(error));
    else
      op->Complete(static_cast<int64_t>(bytes));
  });
  return &op;
}

AsyncOperation* UdpChannel::EndReceive() {
  const int64_t received = receiveOp_.End();
  if (received == kOversized) {
    // Only its start is in the block: neither a reply nor a datagram for the
    // game. Dropped; the channel goes on receiving.
    BufBlk->Bytes = 0;
    DroppedDatagrams.fetch_add(1, std::memory_order_relaxed);
    platform::Logger::Write(platform::LogType::Warning, "[NetworkClient] dropped a datagram longer than " +
                                                            std::to_string(kBlockSize) + " bytes on " + Url);
    return nullptr;
  }
  BufBlk->Bytes = static_cast<int32_t>(received);
  return nullptr;
}

AsyncOperation* UdpChannel::BeginDisconnect() {
  SoftDeadLine.store(0);
  Step = Steps[kEndDisconnect];
  AsyncOperation& op = Arm(disconnectOp_);
  Sock.AsyncDisconnect(CompleteOp(op));
  return &op;
}

AsyncOperation* UdpChannel::EndDisconnect() {
  disconnectOp_.End();
  int32_t reconnect = StateReconnect;
  if (!State.compare_exchange_strong(reconnect, StateBeforeConnect)) return nullptr;
  return BeginConnect();
}

void UdpChannel::OnStepFinish() {
  if (Except) {
    Except = nullptr;
    Close();
    EndLoop();
    return;
  }
  // An empty datagram leaves Bytes at 0 and its block is used again.
  if (BufBlk->Bytes > 0) {
    auto* package = new UdpPackage();
    package->Channel = Url;
    package->Datagrams = BufBlk;
    // The package now holds the old block, so the next receive needs another.
    BufBlk = new BufferBlock(kBlockSize);
    client_.Notify(package);
  }
  switch (State.load()) {
    case StateConnected:
      OnStepStart(Steps[kBeginReceive]);
      return;
    case StateReconnect:
      OnStepStart(Steps[kBeginDisconnect]);
      return;
    case StateClosed:
      if (lingering_.load()) {
        OnStepStart(Steps[kBeginReceive]);
        return;
      }
      [[fallthrough]];
    default:
      Close();
      EndLoop();
  }
}

void UdpChannel::EndLoop() noexcept {
  // The last touch of the client: after this the client may be gone.
  liveLoops_.fetch_sub(1);
  // Last, because it may delete this object.
  Release();
}

}  // namespace NetLib
