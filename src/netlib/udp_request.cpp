/*
 * Sends one datagram and settles the race between its send completion and whatever finishes the
 * request. OnStepBefore starts the clock, BeginSend and EndSend form the step chain, and
 * OnStepFinish leaves the request waiting for its reply or completes it. FinishRequest and
 * OnStepFinish meet at Callback: after a good send, the side that arrives second fills the
 * response through RunFinish.
 */
#include "netlib/udp_request.h"

#include "netlib/network_client.h"
#include "netlib/udp_channel.h"
#include "netlib/udp_ctx.h"

namespace NetLib {

// Only the addresses of the two marks matter; their contents are not read.
const UdpRequest::FinishAction UdpRequest::MarkProcess{};
const UdpRequest::FinishAction UdpRequest::MarkCallback{};

namespace {
bool IsMark(const UdpRequest::FinishAction* a) {
  return a == &UdpRequest::MarkProcess || a == &UdpRequest::MarkCallback;
}
}  // namespace

UdpRequest::~UdpRequest() {
  if (Channel) Channel->Release();
}

void UdpRequest::Init(NetworkClient& client, UdpChannel& channel, UdpRequestCtx& reqCtx, UdpResponseCtx& respCtx,
                      ChannelInfo* info, ConfigUri* config, ChannelStatistic* stat) {
  InitRequest(client);
  Callback.store(&MarkProcess);
  channel.Retain();
  Channel = &channel;
  RespCtx = &respCtx;
  reqCtx_ = &reqCtx;
  messageId_ = reqCtx.MessageId;
  respCtx.ReqCtx = &reqCtx;
  respCtx.Report.Reset(reqCtx.Url, info, config, stat);
}

bool UdpRequest::FinishRequest(ResultCode rcode, std::string_view channelUrl, std::string_view msg,
                               BufferBlock* datagrams) {
  // A held action counts as finished too, so a later abort cannot overwrite finish_ while the send
  // completion may be reading it.
  if (!IsMark(Callback.load())) return false;
  // Nobody reads finish_ until it is swapped in, and it is swapped in at most once.
  finish_.Rcode = rcode;
  finish_.ChannelUrl.assign(channelUrl);
  finish_.Msg.assign(msg);
  finish_.Datagrams = datagrams;
  const FinishAction* expected = &MarkProcess;
  if (Callback.compare_exchange_strong(expected, &finish_)) return true;  // the send completion runs it
  // The send may have completed between the two swaps. The word moves from MarkProcess to
  // MarkCallback and not back, so trying them in this order misses neither.
  expected = &MarkCallback;
  if (!Callback.compare_exchange_strong(expected, nullptr)) {
    // A failed send has finished the request in between; the block stays with the caller.
    finish_.Datagrams = nullptr;
    return false;
  }
  RunFinish(finish_);
  return true;
}

void UdpRequest::Abort(ResultCode rcode, std::string_view msg) {
  if (Channel) FinishRequest(rcode, Channel->Url, msg, nullptr);
}

AsyncExchange::StepFn UdpRequest::OnStepBefore() {
  ReportCtx& report = RespCtx->Report;
  report.TimeStarted = Timer.Tick();
  // A start at 5000 with a TimeoutMs of 2000 gives 7000; zero stores no deadline here.
  if (reqCtx_->TimeoutMs != 0) HardDeadLine.store(report.TimeStarted + reqCtx_->TimeoutMs);
  return StepOf(&UdpRequest::BeginSend);
}

AsyncOperation* UdpRequest::BeginSend() {
  BufferBlock* block = reqCtx_->Datagrams;
  std::span<const uint8_t> datagram = block ? block->Valid() : std::span<const uint8_t>();
  RespCtx->Report.UploadBytes = static_cast<int32_t>(datagram.size());
  Step = StepOf(&UdpRequest::EndSend);
  AsyncOperation& op = Arm(sendOp_);
  Channel->Sock.AsyncSend(datagram, [op = &op](const std::error_code& error, size_t bytes) {
    if (error)
      op->Fail(platform::udp::ErrorText(error));
    else
      op->Complete(static_cast<int64_t>(bytes));
  });
  return &op;
}

AsyncOperation* UdpRequest::EndSend() {
  // Taken before End, so that a failed send has an upload time too.
  RespCtx->Report.TimeUploaded = Timer.Tick();
  sendOp_.End();
  return nullptr;
}

void UdpRequest::OnStepFinish() {
  if (Except) {
    const std::string msg = ExceptionMessage(Except);
    Channel->Close();
    const FinishAction* expected = &MarkProcess;
    if (!Callback.compare_exchange_strong(expected, nullptr)) {
      // The failed swap has loaded the current word into expected: an action held during the send
      // wins over the send error.
      if (expected && !IsMark(expected)) RunHeldAction(expected);
      return;
    }
    RespCtx->Rcode = ResultCode::Except;
    RespCtx->Channel = Channel->Url;
    RespCtx->ErrorMsg = msg;
    RespCtx->Report.TimeFinished = Timer.Tick();
    Shutdown();
    return;
  }
  const FinishAction* expected = &MarkProcess;
  if (!Callback.compare_exchange_strong(expected, &MarkCallback) && expected && !IsMark(expected))
    RunHeldAction(expected);  // a reply or an abort came while sending
}

void UdpRequest::RunHeldAction(const FinishAction* held) {
  // Null before the response is filled, so that FinishRequest refuses from here on.
  Callback.store(nullptr);
  RunFinish(*held);
}

void UdpRequest::RunFinish(const FinishAction& action) {
  RespCtx->Rcode = action.Rcode;
  RespCtx->Channel = action.ChannelUrl;
  RespCtx->ErrorMsg = action.Msg;
  delete RespCtx->Datagrams;
  RespCtx->Datagrams = action.Datagrams;
  RespCtx->Report.TimeFinished = Timer.Tick();
  Shutdown();
}

void UdpRequest::Clear() {
  Step = nullptr;
  PendingResult.store(nullptr);
  Except = nullptr;
  Callback.store(nullptr);
  if (Channel) Channel->Release();
  // Null keeps the destructor from releasing the same reference again.
  Channel = nullptr;
  RespCtx = nullptr;
  reqCtx_ = nullptr;
  // A pooled request must not keep a pointer to a block that went to the response.
  finish_.Datagrams = nullptr;
}

ReportCtx& UdpRequest::GetReport() { return RespCtx->Report; }
RemotingBack* UdpRequest::GetResponse() const noexcept { return RespCtx; }

}  // namespace NetLib
