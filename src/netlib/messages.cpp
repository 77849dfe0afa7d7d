/*
 * Moves request, response and control messages between caller threads and the network thread, and
 * manages the memory they carry. Posting goes through the current client's inbox, so an operation
 * that needs the engine first checks that a client exists. Body data hangs off the contexts as
 * owned blocks, freed on destruction or clearing. HTTP responses instead keep a bounded stock of
 * header nodes and blocks, which clearing fills and the next response draws on. Waitable results
 * hold a reference to themselves while the engine has them.
 */
#include "netlib/messages.h"

#include <algorithm>

#include "netlib/http_ctx.h"
#include "netlib/network_change.h"
#include "netlib/network_client.h"
#include "netlib/udp_ctx.h"
#include "platform/log.h"
#include "platform/text.h"

namespace NetLib {
namespace {
// On false nothing was queued, so the message is still the caller's.
bool PostToCurrent(Quolari::List::SlistLinker* m, const char* what) {
  NetworkClient* c = NetworkClient::Current();
  if (!c) {
    platform::Logger::Write(platform::LogType::Warning,
                            std::string("[NetworkClient] no client is running; ") + what + " not posted");
    return false;
  }
  c->Notify(m);
  return true;
}
}  // namespace

// RemotingCall ----------------------------------------------------------------

bool RemotingCall::Send() { return PostToCurrent(this, "request"); }

bool RemotingCall::Abort() {
  NetworkClient* c = NetworkClient::Current();
  if (!c) return false;
  // Allocated only once a client is known to exist, since the network thread is what frees it.
  // True means posted, not yet aborted.
  c->Notify(new AbortCtx(this));
  return true;
}

// RemotingBack ----------------------------------------------------------------

void RemotingBack::Release() {
  NetworkClient* c = NetworkClient::Current();
  if (c)
    c->Notify(this);
  else
    delete this;
}

void RemotingBack::Clear() {
  Report.Clear();
  ErrorMsg.clear();
}

// AsyncResult -----------------------------------------------------------------

AsyncResult::AsyncResult(bool withEvent) {
  if (withEvent) Event = std::make_unique<platform::AutoResetEvent>(false);
}

// The event resets itself when a wait consumes its signal, so done_ records completion; without it
// a second Wait would block forever.
void AsyncResult::Wait() {
  if (!Event || done_.load()) return;
  Event->Wait();
  done_.store(true);
}

bool AsyncResult::WaitFor(std::chrono::milliseconds timeout) {
  if (!Event || done_.load()) return true;
  // A timeout leaves done_ unset, so the caller can poll again.
  if (!Event->Wait(timeout)) return false;
  done_.store(true);
  return true;
}

void AsyncResult::Notify() {
  if (Event) Event->Set();
}

// HttpRequestCtx / HttpResponseCtx -------------------------------------------

namespace {
void FreeBlocks(Quolari::List::SlistQueue<BufferBlock>& q) {
  for (BufferBlock* b = q.Flush(); b;) {
    // Read before the delete, as the link lives inside the block.
    BufferBlock* next = b->Next;
    delete b;
    b = next;
  }
}
// Returns a copy; a missing header and one with an empty value look the same.
std::string Lookup(const HeaderMap& m, std::string_view key) {
  auto it = FindHeader(m, key);
  return it == m.end() ? std::string() : it->second;
}
}  // namespace

// A request or response has a few dozen headers at most: a scan is enough.
HeaderMap::iterator FindHeader(HeaderMap& headers, std::string_view name) {
  return std::find_if(headers.begin(), headers.end(),
                      [name](const auto& entry) { return platform::EqualsIgnoreCase(entry.first, name); });
}

HeaderMap::const_iterator FindHeader(const HeaderMap& headers, std::string_view name) {
  return std::find_if(headers.begin(), headers.end(),
                      [name](const auto& entry) { return platform::EqualsIgnoreCase(entry.first, name); });
}

HttpRequestCtx::~HttpRequestCtx() { FreeBlocks(Bodys); }

// Names match without regard to case and keep their first spelling and position: setting "Accept"
// then "accept" leaves one entry with the second value, and HeaderOrder lists "Accept" once.
void HttpRequestCtx::SetHeader(const std::string& key, const std::string& value) {
  if (auto it = FindHeader(Headers, key); it != Headers.end()) {
    it->second = value;
    return;
  }
  Headers.emplace(key, value);
  HeaderOrder.push_back(key);
}

std::string HttpRequestCtx::GetHeader(const std::string& key) const { return Lookup(Headers, key); }

// Takes ownership of the block, which must not be null. Bytes is counted now, so blocks of 100 and
// 50 give a ContentLength of 150.
void HttpRequestCtx::AppendBody(BufferBlock* block) {
  Bodys.PushTail(block);
  ContentLength += block->Bytes;
}

void HttpRequestCtx::AppendBody(std::shared_ptr<std::vector<uint8_t>> bytes, int32_t length) {
  AppendBody(new BufferBlock(std::move(bytes), length));
}

void HttpRequestCtx::ClearBody() {
  FreeBlocks(Bodys);
  ContentLength = 0;
}

std::shared_ptr<HttpAsyncResult> HttpRequestCtx::WaitResponse() {
  NetworkClient* c = NetworkClient::Current();
  if (!c) return nullptr;
  auto result = std::make_shared<HttpAsyncResult>();
  result->ReqCtx = this;
  if (MessageId == 0) {
    // Waits are matched by message id and 0 names none (the engine's own pings
    // use it, and their responses are dropped): refused, complete at once.
    platform::Logger::Write(platform::LogType::Warning,
                            "[NetworkClient] a request without a message id cannot be waited for; not sent");
    result->Notify();
    return result;
  }
  // Must precede the post: the network thread may complete the result at once, and completing it
  // moves Self out.
  result->Self = result;
  c->Notify(result.get());
  return result;
}

HttpResponseCtx::~HttpResponseCtx() {
  FreeBlocks(Bodys);
  FreeBlocks(spareBlocks_);
}

void HttpResponseCtx::Clear() {
  RemotingBack::Clear();
  ReqCtx = nullptr;
  Status = 0;
  Desc.clear();
  // Extracted nodes keep their strings for reuse by SetHeader; those beyond kSpareHeaders are
  // freed by the clear below.
  while (!Headers.empty() && spareHeaders_.size() < kSpareHeaders)
    spareHeaders_.push_back(Headers.extract(Headers.begin()));
  Headers.clear();
  while (!Bodys.IsEmpty()) GiveBackBlock(Bodys.PopHead());
  ContentLength = 0;
}

// A repeated name overwrites, so the last value wins.
void HttpResponseCtx::SetHeader(std::string_view name, std::string_view value) {
  if (auto it = FindHeader(Headers, name); it != Headers.end()) {
    it->second.assign(value);
    return;
  }
  if (spareHeaders_.empty()) {
    Headers.insert_or_assign(std::string(name), std::string(value));
    return;
  }
  auto node = std::move(spareHeaders_.back());
  spareHeaders_.pop_back();
  // A key can be changed only while its node is outside the map.
  node.key().assign(name);
  node.mapped().assign(value);
  auto result = Headers.insert(std::move(node));
  // The map already held an equal key: update that entry and keep the refused node as a spare.
  if (!result.inserted) {
    result.position->second.assign(value);
    spareHeaders_.push_back(std::move(result.node));
  }
}

// Only an exact size is reused. With spares of 4096 and 8192 bytes, asking for 8192 deletes the
// first and returns the second.
BufferBlock* HttpResponseCtx::TakeBlock(int32_t capacity) {
  while (!spareBlocks_.IsEmpty()) {
    BufferBlock* b = spareBlocks_.PopHead();
    --spareBlockCount_;
    if (static_cast<int32_t>(b->Data.size()) == capacity) {
      b->Bytes = 0;
      return b;
    }
    delete b;
  }
  return BufferBlock::NewForOverwrite(capacity);
}

void HttpResponseCtx::GiveBackBlock(BufferBlock* block) {
  if (!block) return;
  if (spareBlockCount_ >= kSpareBlocks) {
    delete block;
    return;
  }
  // Unlinked and emptied first, so no stale link or byte count enters the spare queue.
  block->Next = nullptr;
  block->Bytes = 0;
  spareBlocks_.PushTail(block);
  ++spareBlockCount_;
}

std::string HttpResponseCtx::GetHeader(const std::string& key) const { return Lookup(Headers, key); }

// UDP contexts ----------------------------------------------------------------

UdpRequestCtx::~UdpRequestCtx() { delete Datagrams; }

void UdpRequestCtx::SetData(std::shared_ptr<std::vector<uint8_t>> bytes) {
  // Read before the pointer is moved away; null bytes count as length 0.
  int32_t n = bytes ? static_cast<int32_t>(bytes->size()) : 0;
  SetData(std::move(bytes), n);
}

void UdpRequestCtx::SetData(std::shared_ptr<std::vector<uint8_t>> bytes, int32_t length) {
  // Replaces any earlier payload, so a context can be filled again.
  delete Datagrams;
  Datagrams = new BufferBlock(std::move(bytes), length);
}

UdpResponseCtx::~UdpResponseCtx() { delete Datagrams; }

void UdpResponseCtx::Clear() {
  RemotingBack::Clear();
  ReqCtx = nullptr;
  delete Datagrams;
  // Nulled so that the destructor does not delete the block twice.
  Datagrams = nullptr;
  Channel.clear();
}

UdpPackage::~UdpPackage() { delete Datagrams; }

// NetworkChangeCtx ------------------------------------------------------------

bool NetworkChangeCtx::Activate() {
  int32_t idle = 0;
  // The checker is a single node with one link, so it must not be queued twice. Later callers find
  // 1 and get false until the network thread stores 0 again.
  if (!State.compare_exchange_strong(idle, 1)) return false;
  Owner->Notify(this);
  return true;
}

}  // namespace NetLib
