// UdpRequest: one datagram sent on a UdpChannel, finished by the reply that
// carries its message id (matched on the network thread), by an abort, by its
// deadline, or by a failed send.
//
// The reply can be matched before the send's completion has been reported. The
// Callback word decides who finishes the request, by atomic swaps:
//   &MarkProcess   the datagram is being sent
//   &MarkCallback  sent; waiting for the reply
//   other          a finish action came in while sending; the send completion runs it
//   null           finished
// so the finish action runs exactly once, and never before the send completed.
//
// Thread: Init, FinishRequest, Abort and Clear on the network thread; the send
// steps and OnStepFinish on the UDP service thread (or inline on the network
// thread when the send fails at once).
// Ownership: pooled by the client (UdpRequestPool). While initialised the
// request holds a reference on its channel and fills its response context,
// which it does not own; a reply block handed to FinishRequest becomes the
// response's.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "netlib/base_request.h"
#include "netlib/buffer_block.h"
#include "netlib/message_class.h"

namespace NetLib {

class ConfigUri;
class ChannelInfo;
class ChannelStatistic;
class UdpChannel;
class UdpRequestCtx;
class UdpResponseCtx;

class UdpRequest : public BaseRequest {
 public:
  // What finishes the request: the values its response receives.
  struct FinishAction {
    ResultCode Rcode = ResultCode::Unknown;
    std::string ChannelUrl;
    std::string Msg;
    BufferBlock* Datagrams = nullptr;
  };
  // The two marks of Callback; shared by every UDP request, never run.
  static const FinishAction MarkProcess;
  static const FinishAction MarkCallback;

  UdpRequest() = default;
  ~UdpRequest() override;

  int32_t ClassId() const noexcept override { return ToId(MessageClass::UdpRequest); }

  // Links the request to its channel (taking a reference), response and request
  // context; resets the report for (url, info, config, channel).
  void Init(NetworkClient& client, UdpChannel& channel, UdpRequestCtx& reqCtx, UdpResponseCtx& respCtx,
            ChannelInfo* info, ConfigUri* config, ChannelStatistic* stat);

  // Finishes the request with these values unless it has finished already (then
  // false). During the send the action waits for the send completion.
  bool FinishRequest(ResultCode rcode, std::string_view channelUrl, std::string_view msg, BufferBlock* datagrams);

  uint64_t GetMessageId() const noexcept override { return messageId_; }
  StepFn OnStepBefore() override;
  void Abort(ResultCode rcode, std::string_view msg) override;
  void Clear() override;
  ReportCtx& GetReport() override;
  RemotingBack* GetResponse() const noexcept override;
  void OnStepFinish() override;

  UdpChannel* Channel = nullptr;
  UdpResponseCtx* RespCtx = nullptr;
  std::atomic<const FinishAction*> Callback{nullptr};

 private:
  AsyncOperation* BeginSend();
  AsyncOperation* EndSend();
  // Runs the action held instead of a mark: Callback = null, then finish.
  void RunHeldAction(const FinishAction* held);
  void RunFinish(const FinishAction& action);

  UdpRequestCtx* reqCtx_ = nullptr;
  uint64_t messageId_ = 0;
  FinishAction finish_;
  AsyncOperation sendOp_;
};

}  // namespace NetLib
