#include "gateway/transfer_callbacks_lua.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/debug.h"
#include "gateway/net_lib_manager.h"
#include "lua/bridge/lua_bridge.h"
#include "netlib/list/flush_queue.h"

namespace transfer_lua {
namespace {

using NetLib::BufferBlock;
using NetLib::HttpAsyncResult;
using NetLib::HttpRequestCtx;
using NetLib::HttpResponseCtx;

// What a ReadCallback may supply for one request, as for any body a script writes.
constexpr int64_t kMaxBodyBytes = int64_t{256} << 20;
constexpr size_t kMaxBodyBlocks = size_t{1} << 20;

// The script functions of one request. Main thread only, but for `body` and
// `next`: filled before the request is posted, then read by its transfer.
struct ScriptTransfer {
  HttpRequestCtx* request = nullptr;
  lua::LuaFunction begin, read, write, finish;
  // A transfer of the request has ended since its last FinishCallback.
  bool finishPending = false;
  std::vector<std::unique_ptr<BufferBlock>> body;
  std::atomic<size_t> next{0};
};
using TransferPtr = std::shared_ptr<ScriptTransfer>;

// One thing a transfer did, queued for the main thread.
struct TransferEvent : Quolari::List::SlistNode<TransferEvent> {
  enum class Kind { Begin, Block, Finish };
  Kind kind = Kind::Begin;
  TransferPtr transfer;
  std::unique_ptr<BufferBlock> block;  // Block: a downloaded block, or null at the end
};

Quolari::List::FlushQueue<TransferEvent>& Posted() {
  static Quolari::List::FlushQueue<TransferEvent> queue;
  return queue;
}

// Any thread.
void Post(TransferEvent::Kind kind, const TransferPtr& transfer, std::unique_ptr<BufferBlock> block = nullptr) {
  auto* event = new TransferEvent;
  event->kind = kind;
  event->transfer = transfer;
  event->block = std::move(block);
  Posted().ChainQueue(event);
}

// The callables the engine calls, on its threads: they touch no Lua value.

struct ScriptBegin {
  TransferPtr transfer;
  // A host callback that was there when the script's ReadCallback was set.
  std::function<void(HttpRequestCtx&)> chained;
  bool notify = false;  // the script set BeginCallback
  void operator()(HttpRequestCtx& ctx) const {
    transfer->next.store(0, std::memory_order_relaxed);  // a retried transfer sends the body again
    if (chained) chained(ctx);
    if (notify) Post(TransferEvent::Kind::Begin, transfer);
  }
};

struct ScriptRead {
  TransferPtr transfer;
  BufferBlock* operator()() const {
    const size_t index = transfer->next.fetch_add(1, std::memory_order_relaxed);
    if (index < transfer->body.size()) return transfer->body[index].get();
    transfer->next.store(0, std::memory_order_relaxed);
    return nullptr;
  }
};

struct ScriptWrite {
  TransferPtr transfer;
  void operator()(BufferBlock* block) const {
    std::unique_ptr<BufferBlock> owned(block);  // every block handed over is ours
    Post(TransferEvent::Kind::Block, transfer, std::move(owned));
  }
};

struct ScriptFinish {
  TransferPtr transfer;
  void operator()(HttpResponseCtx&) const { Post(TransferEvent::Kind::Finish, transfer); }
};

// ---- the script side (main thread) ----

TransferPtr Find(const HttpRequestCtx& r) {
  if (const auto* f = r.BeginCallback.target<ScriptBegin>()) return f->transfer;
  if (const auto* f = r.ReadCallback.target<ScriptRead>()) return f->transfer;
  if (const auto* f = r.WriteCallback.target<ScriptWrite>()) return f->transfer;
  if (const auto* f = r.FinishCallback.target<ScriptFinish>()) return f->transfer;
  return nullptr;
}

TransferPtr TransferOf(HttpRequestCtx& r) {
  TransferPtr transfer = Find(r);
  if (!transfer) transfer = std::make_shared<ScriptTransfer>();
  transfer->request = &r;
  return transfer;
}

// A callback the host set reads as none: scripts get back only their own functions.
lua::LuaFunction BeginOf(const HttpRequestCtx& r) {
  const auto* f = r.BeginCallback.target<ScriptBegin>();
  return f && f->notify ? f->transfer->begin : lua::LuaFunction();
}
lua::LuaFunction ReadOf(const HttpRequestCtx& r) {
  const auto* f = r.ReadCallback.target<ScriptRead>();
  return f ? f->transfer->read : lua::LuaFunction();
}
lua::LuaFunction WriteOf(const HttpRequestCtx& r) {
  const auto* f = r.WriteCallback.target<ScriptWrite>();
  return f ? f->transfer->write : lua::LuaFunction();
}
lua::LuaFunction FinishOf(const HttpRequestCtx& r) {
  const auto* f = r.FinishCallback.target<ScriptFinish>();
  return f ? f->transfer->finish : lua::LuaFunction();
}

// Assigning a field replaces what it held, as for any field; the rewinding
// begin that a script's ReadCallback needs stays while ReadCallback is set.
void SetBegin(HttpRequestCtx& r, const lua::LuaFunction& fn) {
  TransferPtr transfer = TransferOf(r);
  transfer->begin = fn;
  if (fn) {
    r.BeginCallback = ScriptBegin{transfer, nullptr, true};
  } else if (r.ReadCallback.target<ScriptRead>()) {
    r.BeginCallback = ScriptBegin{transfer, nullptr, false};
  } else {
    r.BeginCallback = nullptr;
  }
}

void SetRead(HttpRequestCtx& r, const lua::LuaFunction& fn) {
  TransferPtr transfer = TransferOf(r);
  transfer->read = fn;
  transfer->body.clear();
  transfer->next = 0;
  const auto* begin = r.BeginCallback.target<ScriptBegin>();
  if (!fn) {
    r.ReadCallback = nullptr;
    if (begin && !begin->notify) r.BeginCallback = begin->chained;  // it was there only to rewind
    return;
  }
  r.ReadCallback = ScriptRead{transfer};
  if (!begin) r.BeginCallback = ScriptBegin{transfer, std::move(r.BeginCallback), false};
}

void SetWrite(HttpRequestCtx& r, const lua::LuaFunction& fn) {
  TransferPtr transfer = TransferOf(r);
  transfer->write = fn;
  r.WriteCallback = fn ? std::function<void(BufferBlock*)>(ScriptWrite{transfer}) : nullptr;
}

void SetFinish(HttpRequestCtx& r, const lua::LuaFunction& fn) {
  TransferPtr transfer = TransferOf(r);
  transfer->finish = fn;
  transfer->finishPending = false;
  r.FinishCallback = fn ? std::function<void(HttpResponseCtx&)>(ScriptFinish{transfer}) : nullptr;
}

// A script callback that fails is logged; the exchange goes on.
template <class F>
void CallScript(const char* what, F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    engine::Debug::LogError(std::string("[NetLibManager] a script's ") + what + " failed: " + e.what());
  }
}

void Deliver(TransferEvent& event) {
  ScriptTransfer& t = *event.transfer;
  switch (event.kind) {
    case TransferEvent::Kind::Begin:
      if (t.begin) CallScript("BeginCallback", [&] { t.begin.Call(t.request); });
      break;
    case TransferEvent::Kind::Block:
      if (t.write) {
        std::shared_ptr<BufferBlock> block(std::move(event.block));  // the script's own from now on
        CallScript("WriteCallback", [&] { t.write.Call(block); });
      }
      break;
    case TransferEvent::Kind::Finish:
      t.finishPending = true;
      break;
  }
}

// Events taken from the queue and not yet delivered, oldest first. A script
// callback may run a step itself (FlushRequests): that nested delivery goes on
// from here, so events keep their order.
std::deque<std::unique_ptr<TransferEvent>>& Taken() {
  static std::deque<std::unique_ptr<TransferEvent>> taken;
  return taken;
}

void DeliverEvents() {
  for (TransferEvent* e = Posted().Flush(); e;) {
    TransferEvent* next = e->Next;
    e->Next = nullptr;
    Taken().emplace_back(e);
    e = next;
  }
  while (!Taken().empty()) {
    std::unique_ptr<TransferEvent> event = std::move(Taken().front());
    Taken().pop_front();
    Deliver(*event);
  }
}

// Before a response is handed to whoever receives it: everything its transfer
// queued, then the script's FinishCallback when a transfer of it ran.
void BeforeCompletion(HttpResponseCtx& response) {
  DeliverEvents();
  HttpRequestCtx* request = response.ReqCtx;
  const auto* f = request ? request->FinishCallback.target<ScriptFinish>() : nullptr;
  if (!f || !f->transfer->finishPending) return;
  ScriptTransfer& t = *f->transfer;
  t.finishPending = false;
  if (t.finish) CallScript("FinishCallback", [&] { t.finish.Call(&response); });
}

// A copy of what a ReadCallback returned as a block; null for nil.
std::unique_ptr<BufferBlock> BlockOf(const lua::LuaRef& value) {
  lua_State* L = value.state();
  if (L == nullptr) return nullptr;
  const int top = lua_gettop(L);
  value.Push(L);
  std::shared_ptr<std::vector<uint8_t>> bytes;
  if (lua_type(L, -1) == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    if (length <= static_cast<size_t>(kMaxBodyBytes)) bytes = std::make_shared<std::vector<uint8_t>>(text, text + length);
  } else if (const BufferBlock* block = lua::ToObject<BufferBlock>(L, -1)) {
    const auto valid = block->Data.begin() + block->Bytes;
    bytes = std::make_shared<std::vector<uint8_t>>(block->Data.begin(), valid);
  } else {
    lua_settop(L, top);
    throw lua::ArgError("ReadCallback must return a BufferBlock, a string or nil");
  }
  lua_settop(L, top);
  if (!bytes) throw lua::ArgError("ReadCallback: a block is larger than a script body may be");
  const auto size = static_cast<int32_t>(bytes->size());
  return std::make_unique<BufferBlock>(std::move(bytes), size);
}

// What scripts hold of a waited-for response: the engine's result, and
// whether its response has been handed over yet.
struct ScriptWait {
  std::shared_ptr<HttpAsyncResult> result;
  bool handed = false;
};

// Responses of waits, owned by the script until it releases them.
std::unordered_set<const NetLib::RemotingBack*>& Owned() {
  static std::unordered_set<const NetLib::RemotingBack*> owned;
  return owned;
}

// Once the result is complete: the transfer's callbacks, then the response to the script.
void HandOver(ScriptWait& wait) {
  if (wait.handed) return;
  wait.handed = true;
  if (HttpResponseCtx* response = wait.result->RespCtx) {
    Owned().insert(response);
    BeforeCompletion(*response);
  } else {
    DeliverEvents();
  }
}

void BindWait(lua_State* L) {
  lua::Class<ScriptWait>(L, "NetLib.HttpAsyncResult")
      .Property("ReqCtx", [](const ScriptWait& w) { return w.result->ReqCtx; })
      // None until the wait has ended, and again once the script released it.
      .Property("RespCtx", [](const ScriptWait& w) -> HttpResponseCtx* {
        HttpResponseCtx* response = w.handed ? w.result->RespCtx : nullptr;
        return response && Owned().count(response) ? response : nullptr;
      })
      .Method("Wait", [](ScriptWait& w) {
        w.result->Wait();
        HandOver(w);
      })
      .Method("WaitFor", [](ScriptWait& w, int32_t milliseconds) {
        if (milliseconds < 0) throw lua::ArgError("HttpAsyncResult:WaitFor: the time must be 0 or more milliseconds");
        const bool done = w.result->WaitFor(std::chrono::milliseconds(milliseconds));
        if (done) HandOver(w);
        return done;
      });
}

}  // namespace

void PrepareBody(HttpRequestCtx& request) {
  const auto* f = request.ReadCallback.target<ScriptRead>();
  if (!f) return;
  ScriptTransfer& t = *f->transfer;
  t.body.clear();
  t.next = 0;
  int64_t total = 0;
  while (std::unique_ptr<BufferBlock> block = BlockOf(t.read.Call<lua::LuaRef>())) {
    total += block->Bytes;
    if (total > kMaxBodyBytes || t.body.size() == kMaxBodyBlocks) {
      t.body.clear();
      throw lua::ArgError("ReadCallback: the body is larger than " + std::to_string(kMaxBodyBytes) + " bytes or " +
                          std::to_string(kMaxBodyBlocks) + " blocks");
    }
    t.body.push_back(std::move(block));
  }
}

void ReleaseResponse(NetLib::RemotingBack& response) {
  if (Owned().erase(&response) != 0) response.Release();
}

void InstallDelivery() {
  NetLibManager::DeliverTransferCallbacks = &DeliverEvents;
  NetLibManager::BeforeHttpCallback = &BeforeCompletion;
}

void Bind(lua_State* L) {
  BindWait(L);
  lua::Class<HttpRequestCtx>(L, "NetLib.HttpRequestCtx")
      .Property("BeginCallback", &BeginOf, &SetBegin)
      .Property("ReadCallback", &ReadOf, &SetRead)
      .Property("WriteCallback", &WriteOf, &SetWrite)
      .Property("FinishCallback", &FinishOf, &SetFinish)
      .Method("WaitResponse", [](HttpRequestCtx& r) -> std::shared_ptr<ScriptWait> {
        PrepareBody(r);
        std::shared_ptr<HttpAsyncResult> result = r.WaitResponse();
        if (!result) return nullptr;
        return std::make_shared<ScriptWait>(ScriptWait{std::move(result)});
      });
}

}  // namespace transfer_lua
