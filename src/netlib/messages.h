// The message bases of the network engine: request contexts
// (RemotingCall), response contexts (RemotingBack), AbortCtx and the waitable
// results (AsyncResult, FlushAsyncResult).
//
// Thread: Send, Abort and Release may be called from any thread; after posting,
// the message belongs to the network thread until it is delivered back.
// Ownership:
//   - request contexts belong to their maker (the gateway pools them);
//     the engine only reads them, counts down MaxRetry and defers or re-sends them.
//     A context must stay alive until its response has been delivered.
//   - response contexts are made and pooled by the engine; the receiver owns a
//     delivered one until it calls Release(). Release with no client running
//     deletes it.
//   - an AbortCtx is made by Abort() and freed by the network thread.
//   - waitable results are shared: the caller holds the returned shared_ptr, and
//     the result holds itself (Self) while the engine has it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "netlib/list/slist_node.h"
#include "netlib/message_class.h"
#include "netlib/report_ctx.h"
#include "netlib/result_code.h"
#include "platform/event.h"

namespace NetLib {

// The abstract base of request contexts.
class RemotingCall : public Quolari::List::SlistLinker {
 public:
  uint64_t MessageId = 0;    // 0 = none (internal requests such as pings)
  std::string Url;           // possibly on a virtual service address
  int32_t MaxRetry = 0;      // retries left; also the placement budget
  uint32_t TimeoutMs = 0;    // 0 = no hard deadline
  void* UserCtx = nullptr;   // the maker's data (the gateway keeps the script callback here)
  // Engine (network thread): while an HTTP context waits for a channel, when
  // its TimeoutMs runs out; 0 while it does not wait or has no timeout.
  uint64_t PlacementDeadline = 0;

  // Posts the context to the running client. False (nothing posted) when there is none.
  bool Send();
  // Posts a new AbortCtx naming this context. False when no client is running.
  bool Abort();
};

// The abstract base of response contexts.
class RemotingBack : public Quolari::List::SlistLinker {
 public:
  ResultCode Rcode = ResultCode::Unknown;
  std::string ErrorMsg;
  ReportCtx Report;

  // The request context this responds to (null for an unsolicited datagram).
  virtual RemotingCall* GetCall() const noexcept = 0;

  // Posts the context back to be cleared and pooled; deletes it when
  // no client is running.
  void Release();

  // Network thread, on release: report refs nulled, ErrorMsg emptied, request
  // context cleared; derived classes clear their own fields too. Rcode is kept.
  virtual void Clear();
};

class AbortCtx : public Quolari::List::SlistLinker {
 public:
  explicit AbortCtx(RemotingCall* call) : Call(call) {}
  int32_t ClassId() const noexcept override { return ToId(MessageClass::AbortCtx); }
  RemotingCall* Call;
};

class AsyncResult : public Quolari::List::SlistLinker {
 public:
  explicit AsyncResult(bool withEvent);

  // Signalled once when the result is complete; null for a result nobody waits on.
  std::unique_ptr<platform::AutoResetEvent> Event;

  // Blocks until the result is complete (returns at once without an event, or
  // when it has already been waited for).
  void Wait();
  // Polling form: waits at most timeout; true when the result is complete.
  bool WaitFor(std::chrono::milliseconds timeout);
  // Sets the event if there is one.
  void Notify();

  // The engine's reference while it holds the message (network thread only).
  std::shared_ptr<AsyncResult> Self;

 private:
  std::atomic<bool> done_{false};
};

class FlushAsyncResult : public AsyncResult {
 public:
  explicit FlushAsyncResult(bool block) : AsyncResult(block) {}
  int32_t ClassId() const noexcept override { return ToId(MessageClass::FlushAsyncResult); }
};

}  // namespace NetLib
