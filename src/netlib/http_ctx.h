// HTTP request and response contexts and the waitable HTTP result (the
// transfer itself is HttpRequest).
// Thread and ownership: as for every message, see messages.h. Body blocks in
// Bodys belong to the context and are freed with it (or on release, for a
// response).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "netlib/buffer_block.h"
#include "netlib/list/slist_queue.h"
#include "netlib/messages.h"

namespace NetLib {

class HttpResponseCtx;
class HttpAsyncResult;

// Header names compare without regard to case; a map keeps the spelling its
// name was first set with.
using HeaderMap = std::map<std::string, std::string>;
HeaderMap::iterator FindHeader(HeaderMap& headers, std::string_view name);
HeaderMap::const_iterator FindHeader(const HeaderMap& headers, std::string_view name);

class HttpRequestCtx : public RemotingCall {
 public:
  HttpRequestCtx() = default;
  ~HttpRequestCtx() override;
  int32_t ClassId() const noexcept override { return ToId(MessageClass::HttpRequestCtx); }

  std::string Method;
  HeaderMap Headers;
  Quolari::List::SlistQueue<BufferBlock> Bodys;
  int64_t ContentLength = 0;
  std::function<void(HttpRequestCtx&)> BeginCallback;
  std::function<BufferBlock*()> ReadCallback;
  std::function<void(BufferBlock*)> WriteCallback;
  std::function<void(HttpResponseCtx&)> FinishCallback;
  uint32_t MinBytesPerSec = 0;
  // Written by the step threads, read by the main thread.
  std::atomic<float> UploadProgress{0};
  std::atomic<float> DownloadProgress{0};
  std::atomic<float> DownloadSpeed{0};

  // Names in the order they were first set (the request signature follows it).
  std::vector<std::string> HeaderOrder;

  // Setting a name again in another case replaces the value and keeps the
  // first spelling and place.
  void SetHeader(const std::string& key, const std::string& value);
  // Empties the headers and their order.
  void ClearHeaders() {
    Headers.clear();
    HeaderOrder.clear();
  }
  bool HasHeader(const std::string& key) const { return FindHeader(Headers, key) != Headers.end(); }
  std::string GetHeader(const std::string& key) const;
  // Takes ownership of block and appends it; ContentLength += its Bytes.
  void AppendBody(BufferBlock* block);
  // Wraps the caller's array in a new block without copying.
  void AppendBody(std::shared_ptr<std::vector<uint8_t>> bytes, int32_t length);
  // Frees every body block; ContentLength = 0.
  void ClearBody();

  // Posts a waiting result for this request; the response completes the result
  // instead of going to the outbox. Null when no client is running. A request
  // with message id 0 is not sent: its result is complete at once, with no response.
  std::shared_ptr<HttpAsyncResult> WaitResponse();
};

class HttpResponseCtx : public RemotingBack {
 public:
  HttpResponseCtx() = default;
  ~HttpResponseCtx() override;
  int32_t ClassId() const noexcept override { return ToId(MessageClass::HttpResponseCtx); }
  RemotingCall* GetCall() const noexcept override { return ReqCtx; }
  void Clear() override;

  int32_t Status = 0;
  std::string Desc;
  HeaderMap Headers;
  Quolari::List::SlistQueue<BufferBlock> Bodys;
  int64_t ContentLength = 0;
  HttpRequestCtx* ReqCtx = nullptr;

  std::string GetHeader(const std::string& key) const;

  // The transfer's side (one thread at a time while the response is built):
  // sets a header, reusing the storage of earlier responses' headers.
  void SetHeader(std::string_view name, std::string_view value);
  // A block of this capacity, from the blocks of earlier responses when there
  // is one, else new; GiveBackBlock keeps an unused block for later.
  BufferBlock* TakeBlock(int32_t capacity);
  void GiveBackBlock(BufferBlock* block);

 private:
  // Storage kept across Clear so that a pooled response allocates nothing once
  // warm; both are capped.
  static constexpr size_t kSpareHeaders = 32;
  static constexpr int32_t kSpareBlocks = 4;
  std::vector<std::map<std::string, std::string>::node_type> spareHeaders_;
  Quolari::List::SlistQueue<BufferBlock> spareBlocks_;
  int32_t spareBlockCount_ = 0;
};

class HttpAsyncResult : public AsyncResult {
 public:
  HttpAsyncResult() : AsyncResult(true) {}
  int32_t ClassId() const noexcept override { return ToId(MessageClass::HttpAsyncResult); }

  HttpRequestCtx* ReqCtx = nullptr;
  // Filled on completion; the waiter owns it and must Release() it. Null when the
  // result was replaced by a later wait for the same message id.
  HttpResponseCtx* RespCtx = nullptr;
};

}  // namespace NetLib
