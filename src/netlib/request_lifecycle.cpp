// The request lifecycle on the network thread: placement with the
// budget, running buckets, finish/restart/close with retries, delivery to
// waiting callers or the outboxes, release of response contexts into the pools,
// and aborting a call.
#include <algorithm>
#include <chrono>
#include <string>

#include "netlib/network_client.h"

namespace NetLib {
namespace {
using Quolari::List::SlistLinker;
using Quolari::List::detail::NextOf;
using Quolari::List::detail::PrevOf;

// The lowest MaxRetry that DeferPlacement still accepts. Each deferral takes one off the same
// counter that pays for retries, so a call entering with 0 can be deferred 8 times (0 down to -7)
// and is refused at -8. A call that waited until its counter reached 0 or less gets no retry after
// a failed transfer.
constexpr int32_t kPlacementFloor = -7;
constexpr const char* kUnavailable = "Network is not available";
constexpr const char* kTimeout = "Timeout";

// Retryable: HTTP every result above Abort; UDP every result but Succeeded and Abort.
bool HttpRetryable(ResultCode rc) { return static_cast<int32_t>(rc) > static_cast<int32_t>(ResultCode::Abort); }
bool UdpRetryable(ResultCode rc) { return rc != ResultCode::Succeeded && rc != ResultCode::Abort; }

// The cast is unchecked, so a pool must hold nothing but Ctx objects. They were cleared on their
// way in, which is why one from the pool and a new one are interchangeable here.
template <class Ctx>
Ctx* TakeFromPool(Quolari::List::SlistQueue<SlistLinker>& pool) {
  if (pool.IsEmpty()) return new Ctx();
  return static_cast<Ctx*>(pool.PopHead());
}
}  // namespace

// Buckets -------------------------------------------------------------------

void NetworkClient::SendRequest(BaseRequest* req) {
  // The mask picks the bucket from the low bits of the id, which needs kBuckets to be a power of
  // two. ReleaseRequest and GetRunningRequest compute the same index, so the id must not change
  // while the request is linked.
  RunningRequests[req->GetMessageId() & (kBuckets - 1)].PushTail(req);
  ++TotalRunningRequests;
  // Started last: an operation may complete at once, and the request must by then be in its bucket
  // and counted.
  req->Startup();
}

// The request leaves its bucket before Clear and PushTail, because its id selects the bucket and
// the pool links it anew. Callers must have taken the response and context out of it beforehand.
void NetworkClient::ReleaseRequest(BaseRequest* req, Quolari::List::SlistQueue<BaseRequest>& pool) {
  RunningRequests[req->GetMessageId() & (kBuckets - 1)].Dechain(req);
  --TotalRunningRequests;
  req->Clear();
  pool.PushTail(req);
}

// Searches from the tail, so the request added last wins if two share an id. Returns null when
// none is running, which includes calls still waiting for placement.
BaseRequest* NetworkClient::GetRunningRequest(uint64_t messageId) {
  for (BaseRequest* r = RunningRequests[messageId & (kBuckets - 1)].Tail; r; r = PrevOf(r))
    if (r->GetMessageId() == messageId) return r;
  return nullptr;
}

// The next link is read after Abort returns, so Abort must leave the request in its bucket;
// ReleaseRequest takes it out when the end of the transfer is handled.
void NetworkClient::AbortAllRequests(std::string_view msg) {
  for (auto& bucket : RunningRequests)
    for (BaseRequest* r = bucket.Head; r; r = NextOf(r)) r->Abort(ResultCode::Abort, msg);
}

// Contexts given back by receivers wait uncleared in ReleasedHttpResponses. They are moved over
// here when the pool has run dry, before a new one would be allocated.
HttpResponseCtx* NetworkClient::NewHttpResponse() {
  if (HttpResponsePool.IsEmpty()) RecycleReleasedResponses();
  return TakeFromPool<HttpResponseCtx>(HttpResponsePool);
}
UdpResponseCtx* NetworkClient::NewUdpResponse() { return TakeFromPool<UdpResponseCtx>(UdpResponsePool); }

// Placement -------------------------------------------------------------------

bool NetworkClient::DeferPlacement(RemotingCall* call) {
  if (call->MaxRetry < kPlacementFloor) return false;
  // HTTP only: a UDP request also waits here while its new channel connects,
  // which its timeout does not cover.
  const bool http = call->ClassId() == ToId(MessageClass::HttpRequestCtx);
  // The deadline is fixed at the first deferral and kept by later ones, so waiting again does not
  // extend it: with TimeoutMs 3000 and a first deferral at tick 10000 it stays 13000. A TimeoutMs
  // of 0 leaves only the deferral count as a limit.
  if (http && call->TimeoutMs != 0 && call->PlacementDeadline == 0)
    call->PlacementDeadline = Timer.Tick() + call->TimeoutMs;
  // Keeps the earliest deadline of the waiting calls, 0 meaning none; NextWaitSlice shortens the
  // network thread's wait by it.
  if (call->PlacementDeadline != 0 && (NextPlacementDeadline == 0 || call->PlacementDeadline < NextPlacementDeadline))
    NextPlacementDeadline = call->PlacementDeadline;
  --call->MaxRetry;
  PendingMessages.PushTail(call);
  return true;
}

bool NetworkClient::PlacementTimedOut(const RemotingCall& call) {
  return call.PlacementDeadline != 0 && call.PlacementDeadline <= Timer.Tick();
}

// Takes the pending queue apart and rebuilds it in the same order without the calls that are due,
// working out NextPlacementDeadline afresh from those that stay.
void NetworkClient::ExpireWaitingPlacements(uint64_t now) {
  // A host whose lookup does not answer costs its own requests their timeout,
  // to the millisecond that the wait slice allows, not the next second's check.
  NextPlacementDeadline = 0;
  // Detaching the whole list first lets the loop push survivors back onto PendingMessages without
  // meeting them again.
  SlistLinker* m = PendingMessages.Flush();
  while (m) {
    // Read before m is queued again or handed to a response, since either may change its link.
    SlistLinker* next = m->Next;
    m->Next = nullptr;
    // The queue mixes message classes, so the cast is made only after the class check; anything
    // but an HTTP request goes back untouched.
    auto* call = m->ClassId() == ToId(MessageClass::HttpRequestCtx) ? static_cast<HttpRequestCtx*>(m) : nullptr;
    if (call && call->PlacementDeadline != 0 && call->PlacementDeadline <= now) {
      AbortHttpRequest(call, ResultCode::Timeout, kTimeout);
    } else {
      if (call && call->PlacementDeadline != 0 &&
          (NextPlacementDeadline == 0 || call->PlacementDeadline < NextPlacementDeadline))
        NextPlacementDeadline = call->PlacementDeadline;
      PendingMessages.PushTail(m);
    }
    m = next;
  }
}

std::chrono::milliseconds NetworkClient::NextWaitSlice() {
  const uint64_t slice = WaitSliceMs;
  if (NextPlacementDeadline == 0) return std::chrono::milliseconds(slice);
  const uint64_t now = Timer.Tick();
  // Compared before subtracting because the ticks are unsigned: a deadline already passed would
  // otherwise wrap to a huge wait. With a slice of 50 ms, a deadline 20 ms away gives 20, and one
  // in the past gives 0.
  const uint64_t until = NextPlacementDeadline > now ? NextPlacementDeadline - now : 0;
  return std::chrono::milliseconds(std::min(slice, until));
}

// Afterwards reqCtx is in one of three places: with a running request, in a response, or back in
// PendingMessages. Without a transport the call waits on its placement budget as if no channel had
// been found.
void NetworkClient::SendHttpRequest(HttpRequestCtx* reqCtx) {
  PlaceResult p = HttpTransport ? HttpTransport->Place(*this, *reqCtx) : PlaceResult::Wait();
  switch (p.Outcome) {
    case PlaceResult::Kind::Placed:
      // Cleared so that a retry which has to wait again gets a full timeout; the old deadline
      // could make it time out at once.
      reqCtx->PlacementDeadline = 0;
      SendRequest(p.Request);
      return;
    case PlaceResult::Kind::Failed:
      AbortHttpRequest(reqCtx, ResultCode::Except, p.Error);
      return;
    case PlaceResult::Kind::Wait:
      // Checked before deferring, so a call whose time is up ends as Timeout even if deferrals are
      // left, and Unavailable is kept for a spent budget.
      if (PlacementTimedOut(*reqCtx))
        AbortHttpRequest(reqCtx, ResultCode::Timeout, kTimeout);
      else if (!DeferPlacement(reqCtx))
        AbortHttpRequest(reqCtx, ResultCode::Unavailable, kUnavailable);
      return;
  }
}

// No deadline is set for UDP, so only the deferral count ends the waiting.
void NetworkClient::SendUdpRequest(UdpRequestCtx* reqCtx) {
  PlaceResult p = UdpTransport ? UdpTransport->Place(*this, *reqCtx) : PlaceResult::Wait();
  switch (p.Outcome) {
    case PlaceResult::Kind::Placed:
      SendRequest(p.Request);
      return;
    case PlaceResult::Kind::Failed:
      AbortUdpRequest(reqCtx, ResultCode::Except, p.Error);
      return;
    case PlaceResult::Kind::Wait:
      if (!DeferPlacement(reqCtx)) AbortUdpRequest(reqCtx, ResultCode::Unavailable, kUnavailable);
      return;
  }
}

// Ends a request that has no running transfer. The response takes the same path as a real one, so
// a registered waiter is completed too, and no retry follows whatever rcode says.
void NetworkClient::AbortHttpRequest(HttpRequestCtx* reqCtx, ResultCode rcode, std::string_view msg) {
  reqCtx->PlacementDeadline = 0;
  HttpResponseCtx* resp = NewHttpResponse();
  resp->Rcode = rcode;
  resp->ErrorMsg.assign(msg);
  resp->ReqCtx = reqCtx;
  NotifyHttpResponse(resp);
}

void NetworkClient::AbortUdpRequest(UdpRequestCtx* reqCtx, ResultCode rcode, std::string_view msg) {
  UdpResponseCtx* resp = NewUdpResponse();
  resp->Rcode = rcode;
  resp->ErrorMsg.assign(msg);
  resp->ReqCtx = reqCtx;
  // No channel carried this request, so the response names the request's own URL.
  resp->Channel.assign(reqCtx->Url);
  DeliverUdpResponse(resp);
}

// Handlers of request contexts and waiting results -----------------------------

void NetworkClient::SendHttpRequestCtx(SlistLinker* m) {
  repostedOnly_ = false;
  SendHttpRequest(static_cast<HttpRequestCtx*>(m));
}

void NetworkClient::FlushHttpRequestCtx(SlistLinker* m) {
  repostedOnly_ = false;
  AbortHttpRequest(static_cast<HttpRequestCtx*>(m), ResultCode::Abort, "Flushing HttpRequest");
}

void NetworkClient::SendUdpRequestCtx(SlistLinker* m) {
  repostedOnly_ = false;
  SendUdpRequest(static_cast<UdpRequestCtx*>(m));
}

void NetworkClient::FlushUdpRequestCtx(SlistLinker* m) {
  repostedOnly_ = false;
  AbortUdpRequest(static_cast<UdpRequestCtx*>(m), ResultCode::Abort, "Flushing UdpHttpRequest");
}

void NetworkClient::RegisterWait(HttpAsyncResult* result) {
  // Each message id has at most one waiter. try_emplace leaves an existing entry alone and returns
  // it, which gives access to the earlier waiter.
  auto [it, inserted] = WaitingHttpAsyncResults.try_emplace(result->ReqCtx->MessageId, result);
  if (!inserted) {
    // The earlier waiter is replaced; it completes with no response rather than hang.
    HttpAsyncResult* earlier = it->second;
    it->second = result;
    // The same result registered twice stays registered; completing it here would wake its caller
    // without a response.
    if (earlier != result) CompleteResult(earlier);
  }
}

void NetworkClient::WaitHttpRequest(SlistLinker* m) {
  repostedOnly_ = false;
  auto* result = static_cast<HttpAsyncResult*>(m);
  // Registered before sending, because placement can fail at once and NotifyHttpResponse would
  // then find no waiter and queue the response instead.
  RegisterWait(result);
  SendHttpRequest(result->ReqCtx);
}

void NetworkClient::NowaitHttpRequest(SlistLinker* m) {
  repostedOnly_ = false;
  auto* result = static_cast<HttpAsyncResult*>(m);
  RegisterWait(result);
  AbortHttpRequest(result->ReqCtx, ResultCode::Abort, "Flushing HttpRequest");
}

void NetworkClient::AbortRemotingCall(SlistLinker* m) {
  repostedOnly_ = false;
  auto* abort = static_cast<AbortCtx*>(m);
  RemotingCall* call = abort->Call;
  delete abort;
  // This matters when the transfer has already failed, say with Timeout, and its end is still
  // queued: the abort comes too late, but the end handler then finds no retry left.
  call->MaxRetry = 0;
  if (BaseRequest* req = GetRunningRequest(call->MessageId)) req->Abort(ResultCode::Abort, "Aborted");
}

// End of a transfer -------------------------------------------------------------

void NetworkClient::FinishHttpRequest(SlistLinker* m) { EndHttpRequest(static_cast<BaseRequest*>(static_cast<AsyncExchange*>(m)), EndKind::Finish); }
void NetworkClient::RestartHttpRequest(SlistLinker* m) { EndHttpRequest(static_cast<BaseRequest*>(static_cast<AsyncExchange*>(m)), EndKind::Restart); }
void NetworkClient::CloseHttpRequest(SlistLinker* m) { EndHttpRequest(static_cast<BaseRequest*>(static_cast<AsyncExchange*>(m)), EndKind::Close); }
void NetworkClient::FinishUdpRequest(SlistLinker* m) { EndUdpRequest(static_cast<BaseRequest*>(static_cast<AsyncExchange*>(m)), EndKind::Finish); }
void NetworkClient::RestartUdpRequest(SlistLinker* m) { EndUdpRequest(static_cast<BaseRequest*>(static_cast<AsyncExchange*>(m)), EndKind::Restart); }
void NetworkClient::CloseUdpRequest(SlistLinker* m) { EndUdpRequest(static_cast<BaseRequest*>(static_cast<AsyncExchange*>(m)), EndKind::Close); }

// Result, context and flags are read out first, then the request is released, then the response is
// delivered or the context sent again. Close rules out a retry, Finish may use one, and Restart
// requeues without taking one here. With MaxRetry 2 and no deferrals, a request that keeps timing
// out is sent three times before its response is delivered.
void NetworkClient::EndHttpRequest(BaseRequest* req, EndKind kind) {
  repostedOnly_ = false;
  auto* resp = static_cast<HttpResponseCtx*>(req->GetResponse());
  HttpRequestCtx* ctx = resp->ReqCtx;
  const ResultCode rc = resp->Rcode;
  // Refused on this side: another attempt would be refused the same way.
  const bool local = resp->Report.LocalFailure;
  if (kind == EndKind::Close) ctx->MaxRetry = 0;
  // A transfer cut short by a restart says nothing about its host, so then only a success is
  // counted.
  if (kind != EndKind::Restart || rc == ResultCode::Succeeded) ReportOutcome(*req, rc);
  AddRecord(*req, rc);
  // Released before any resend, so the next attempt can reuse it from the pool and the same id is
  // not in the bucket twice.
  ReleaseRequest(req, HttpRequestPool);
  if (kind == EndKind::Restart) {
    // A finished answer, an internal request and a local refusal are not repeated. Other results
    // are, Abort included, since a socket restart ends transfers with that code.
    if (rc == ResultCode::Succeeded || rc == ResultCode::Not2xx || ctx->MessageId == 0 || local) {
      NotifyHttpResponse(resp);
    } else {
      // Sent again once the reset ends, ahead of what was deferred during it.
      RecycleHttpResponse(resp);
      PendingMessages.PushHead(ctx);
    }
    return;
  }
  if (HttpRetryable(rc) && ctx->MaxRetry > 0 && !local) {
    --ctx->MaxRetry;
    RecycleHttpResponse(resp);
    SendHttpRequest(ctx);
  } else {
    NotifyHttpResponse(resp);
  }
}

void NetworkClient::EndUdpRequest(BaseRequest* req, EndKind kind) {
  repostedOnly_ = false;
  auto* resp = static_cast<UdpResponseCtx*>(req->GetResponse());
  UdpRequestCtx* ctx = resp->ReqCtx;
  const ResultCode rc = resp->Rcode;
  if (kind == EndKind::Close) ctx->MaxRetry = 0;
  // UDP outcomes count only for requests that expect a reply (UserCtx set).
  if (ctx->UserCtx && (kind != EndKind::Restart || rc == ResultCode::Succeeded)) ReportOutcome(*req, rc);
  AddRecord(*req, rc);
  // Taken out before the request is cleared, and delivered at the end of the method so that the
  // reply itself goes first.
  SlistLinker* duplicates = req->HeldDatagrams.Flush();
  ReleaseRequest(req, UdpRequestPool);
  if (kind == EndKind::Restart) {
    // Unlike HTTP, any result but Succeeded is sent again after a restart.
    if (rc == ResultCode::Succeeded) {
      DeliverUdpResponse(resp);
    } else {
      RecycleUdpResponse(resp);
      PendingMessages.PushHead(ctx);
    }
  } else if (UdpRetryable(rc) && ctx->MaxRetry > 0) {
    --ctx->MaxRetry;
    RecycleUdpResponse(resp);
    SendUdpRequest(ctx);
  } else {
    DeliverUdpResponse(resp);
  }
  for (SlistLinker* m = duplicates; m;) {
    SlistLinker* next = m->Next;
    m->Next = nullptr;
    DeliverUnsolicited(static_cast<UdpPackage*>(m));
    m = next;
  }
}

// Delivery and release ------------------------------------------------------------

void NetworkClient::NotifyHttpResponse(HttpResponseCtx* respCtx) {
  HttpRequestCtx* ctx = respCtx->ReqCtx;
  if (!ctx || ctx->MessageId == 0) {  // an internal request (ping): nobody receives it
    RecycleHttpResponse(respCtx);
    return;
  }
  auto it = WaitingHttpAsyncResults.find(ctx->MessageId);
  if (it != WaitingHttpAsyncResults.end()) {
    HttpAsyncResult* result = it->second;
    // The entry is removed and RespCtx set before CompleteResult; from then on result belongs to
    // the woken caller and is not touched here.
    WaitingHttpAsyncResults.erase(it);
    result->RespCtx = respCtx;
    CompleteResult(result);
    return;
  }
  HttpResponses.ChainQueue(respCtx);
}

void NetworkClient::RecycleHttpResponse(HttpResponseCtx* resp) {
  resp->Clear();
  HttpResponsePool.PushTail(resp);
}

bool NetworkClient::RecycleReleasedResponses() {
  if (ReleasedHttpResponses.IsEmpty()) return false;
  for (SlistLinker* m = ReleasedHttpResponses.Flush(); m;) {
    SlistLinker* next = m->Next;
    RecycleHttpResponse(static_cast<HttpResponseCtx*>(m));
    m = next;
  }
  return true;
}

void NetworkClient::RecycleUdpResponse(UdpResponseCtx* resp) {
  resp->Clear();
  UdpResponsePool.PushTail(resp);
}

void NetworkClient::ReleaseHttpResponseCtx(SlistLinker* m) {
  repostedOnly_ = false;
  auto* resp = static_cast<HttpResponseCtx*>(m);
  // The verdict has to be reported before the context is cleared, because clearing the report
  // resets Rcode and drops the references to the host it concerns.
  if (resp->Report.Rcode != ResultCode::Unknown) ReportVerdict(*resp);
  ReleasedHttpResponses.PushTail(resp);
}

void NetworkClient::ReleaseUdpResponseCtx(SlistLinker* m) {
  repostedOnly_ = false;
  auto* resp = static_cast<UdpResponseCtx*>(m);
  if (resp->Report.Rcode != ResultCode::Unknown) ReportVerdict(*resp);
  RecycleUdpResponse(resp);
}

// Clear mode: nothing is pooled any more; the engine's own objects are freed.
void NetworkClient::DropHttpResponseCtx(SlistLinker* m) {
  repostedOnly_ = false;
  delete m;
}
void NetworkClient::DropUdpResponseCtx(SlistLinker* m) {
  repostedOnly_ = false;
  delete m;
}
void NetworkClient::DropUdpPackage(SlistLinker* m) {
  repostedOnly_ = false;
  delete m;
}

// A received datagram: the reply of a running UDP request, or unsolicited.
void NetworkClient::MatchUdpResponse(SlistLinker* m) {
  repostedOnly_ = false;
  auto* package = static_cast<UdpPackage*>(m);
  // An id of 0 stands for a datagram without one, or for no parser being set; both are delivered
  // as unsolicited.
  const uint64_t id = ParseMessageId ? ParseMessageId(package->Datagrams) : 0;
  if (id != 0) {
    BaseRequest* req = GetRunningRequest(id);
    // Read before MatchResponse, which takes the block and nulls the pointer.
    const int32_t bytes = package->Datagrams ? package->Datagrams->Bytes : 0;
    // HTTP and UDP requests share the buckets, so an id found there may belong to an HTTP request;
    // its datagram is then unsolicited.
    if (req && req->ClassId() == ToId(MessageClass::UdpRequest) && UdpTransport) {
      if (UdpTransport->MatchResponse(*this, *req, *package)) {
        req->GetReport().AddDownloadBytes(bytes);
        delete package;
      } else {
        // Already answered, its response not delivered yet: this copy goes after it.
        req->HeldDatagrams.PushTail(package);
      }
      return;
    }
  }
  DeliverUnsolicited(package);
}

// The receiver sees Succeeded with a null ReqCtx, which sets it apart from a reply. The block
// passes to the response, and the package's pointer is nulled before the package is deleted.
void NetworkClient::DeliverUnsolicited(UdpPackage* package) {
  UdpResponseCtx* resp = NewUdpResponse();
  resp->Rcode = ResultCode::Succeeded;
  resp->Datagrams = package->Datagrams;
  package->Datagrams = nullptr;
  resp->Channel = std::move(package->Channel);
  resp->ErrorMsg.clear();
  resp->ReqCtx = nullptr;
  delete package;
  DeliverUdpResponse(resp);
}

}  // namespace NetLib
