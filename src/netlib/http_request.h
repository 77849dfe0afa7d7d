// HttpRequest: one HTTP transfer as a chain of asynchronous steps over the
// platform HTTP client — Send, StartUpload, ContinueUpload, StartDownload,
// ContinueDownload — building an HttpResponseCtx.
//
// Thread: Init, OnStepBefore (inside Startup), Abort and Clear run on the
// network thread; the steps, OnStepFinish, FinishCallback, WriteCallback,
// ReadCallback after the first block and the abort action run on the HTTP
// client's driver thread (or inline on the network thread when an operation
// completes at once). Abort races the steps; the atomic swap on Callback
// decides which outcome wins, and only one Abort per transfer takes effect.
// Ownership: pooled by the client (HttpRequestPool). Each transfer takes a new
// platform transfer, dropped by Clear. Request body blocks (Bodys) stay the
// request context's; blocks returned by ReadCallback stay the caller's and
// must live until the next ReadCallback call or the end of the transfer.
// Downloaded blocks go to RespCtx->Bodys, or are given to WriteCallback, which
// then owns them.
// Failure: errors of OnStepBefore, the steps or the platform end the chain and
// become Except (or Not2xx for a response outside 2xx) with the error's message;
// an error of the request's own making also sets Report.LocalFailure.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "netlib/base_request.h"
#include "netlib/http_ctx.h"
#include "netlib/platform_operation.h"
#include "platform/net/http_client.h"

namespace NetLib {

class ChannelInfo;
class ConfigUri;
class ChannelStatistic;

class HttpRequest : public BaseRequest {
 public:
  static constexpr int32_t BlockSize = 1200;

  explicit HttpRequest(platform::net::HttpClient& http) : http_(http) {}
  int32_t ClassId() const noexcept override { return ToId(MessageClass::HttpRequest); }

  void Init(NetworkClient& client, HttpRequestCtx& reqCtx, HttpResponseCtx& respCtx, ChannelInfo* channelInfo,
            ConfigUri* config, ChannelStatistic* channel);

  // Whether the error that ended a transfer may mean that the device's network
  // changed: only failures of the connection itself, never the request's own
  // (a malformed URL, an unparsable header, a response too large to hold).
  static bool ArmsNetworkCheck(const std::exception_ptr& error);
  // Whether the error that ended a transfer (not by an abort) speaks against
  // the host: failures of the connection and of the server's answer do; the
  // request's own (a refused method, header or URL, an unparsable value, a
  // local file or callback that failed, RequestFailure) do not.
  static bool CountsAgainstHost(const std::exception_ptr& error);

  uint64_t GetMessageId() const noexcept override { return RespCtx->ReqCtx->MessageId; }
  StepFn OnStepBefore() override;
  void Abort(ResultCode rcode, std::string_view msg) override;
  void OnStepFinish() override;
  void Clear() override;
  ReportCtx& GetReport() override { return RespCtx->Report; }
  RemotingBack* GetResponse() const noexcept override { return RespCtx; }

  // What runs when the chain ends: FinishRequest, or the abort action.
  struct Action {
    bool IsAbort = false;
    ResultCode Rcode = ResultCode::Unknown;
    std::string Msg;
  };

  platform::net::HttpTransferPtr Req;
  const platform::net::HttpResponse* Resp = nullptr;
  BufferBlock* Cursor = nullptr;
  HttpResponseCtx* RespCtx = nullptr;
  std::atomic<const Action*> Callback{nullptr};
  const Action FinishRequest{};

 private:
  AsyncOperation* OnStepSend();
  AsyncOperation* OnStepStartUpload();
  AsyncOperation* OnStepContinueUpload();
  AsyncOperation* OnStepStartDownload();
  AsyncOperation* OnStepContinueDownload();
  // Counts bytes of body read and refreshes the download speed; returns now.
  uint64_t NoteDownloaded(size_t bytes);

  void ApplyHeaders(HttpRequestCtx& ctx);
  // Without a chosen address: connects to the config's best one by name.
  void ConnectByName(const ReportCtx& report);
  AsyncOperation* Write(BufferBlock& block);
  AsyncOperation* RequestResponse();
  AsyncOperation* Read();
  void CacheRespCursor(bool isFinal);
  // Hands a filled block to WriteCallback or onto RespCtx->Bodys.
  void HandOn(BufferBlock* block);
  // Takes every body byte already at hand into the cursor and new blocks,
  // handing on each filled one; returns the bytes taken.
  size_t TakeBuffered();
  class BlockFiller;
  void RunAction(const Action& action);
  void Finish();
  PlatformOperation& NextOp() noexcept { return ops_[next_ ^= 1]; }
  HttpRequestCtx& Ctx() const noexcept { return *RespCtx->ReqCtx; }
  bool Aborted() const noexcept { return Callback.load() != &FinishRequest; }

  platform::net::HttpClient& http_;
  PlatformOperation ops_[2];
  int next_ = 0;
  bool ownsCursor_ = false;  // a download block, not one of the request body's
  bool streamOpen_ = false;
  int64_t bodyLength_ = 0;   // -1: chunked
  Action abort_;
  std::string contentType_;
  std::string realUri_;
};

}  // namespace NetLib
