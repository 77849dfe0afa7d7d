// NetworkClient: construction, the thread and its loop, dispatch, the periodic
// checks, flush and the network-change sequence. The request lifecycle
// handlers are in request_lifecycle.cpp, the bodies of the health checks in
// health_check.cpp.
#include "netlib/network_client.h"

#include <mutex>
#include <string>

#include "netlib/health_check.h"
#include "netlib/http_request.h"
#include "netlib/http_transport.h"
#include "netlib/network_watch.h"
#include "netlib/thread_name.h"
#include "netlib/udp_dns_routes.h"
#include "netlib/udp_transport.h"
#include "platform/log.h"

namespace NetLib {
namespace {
using Quolari::List::SlistLinker;

std::atomic<NetworkClient*> g_current{nullptr};
// The client made by Instance() on first use. It is never replaced, so pointers
// to it stay valid after its shutdown; it is freed at process exit.
std::unique_ptr<NetworkClient>& OwnedClient() {
  static std::unique_ptr<NetworkClient> owned;
  return owned;
}
std::mutex& CreationMutex() {
  static std::mutex m;
  return m;
}

void LogError(const std::string& msg) { platform::Logger::Write(platform::LogType::Error, msg); }

// Deletes every node of a queue through the message base.
template <class T, class Q>
void DeleteAll(Q& q) {
  for (T* p = q.Flush(); p;) {
    T* next = Quolari::List::detail::NextOf(p);
    delete p;
    p = next;
  }
}
}  // namespace

NetworkClient::NetworkClient() {
  const uint64_t now = Timer.Tick();
  LastCheckWithOneSec = LastCheckWithTenSec = LastCheckWithOneMin = LastCheckNetworkChange = now;
  BuildDispatchTable();
  OwnHttpTransport = std::make_unique<HttpChannelTransport>(*this);
  HttpTransport = OwnHttpTransport.get();
  OwnUdpRoutes = std::make_unique<DnsUdpRoutes>(DnsCacher);
  OwnUdpTransport = std::make_unique<UdpChannelTransport>(*OwnUdpRoutes);
  SetUdpTransport(OwnUdpTransport.get());
  PingContexts = std::make_unique<PingContextPool>();
  DnsCacher.QueuePing = [this](ChannelInfo& info, ChannelStatistic& channel, bool atOnce) {
    Ping(info, *channel.Config, &channel, atOnce);
  };
  NetworkClient* none = nullptr;
  g_current.compare_exchange_strong(none, this);
}

NetworkClient::~NetworkClient() {
  NetworkWatcher.reset();
  Shutdown();
  while (postsInFlight_.load() != 0) std::this_thread::yield();
  NetworkClient* self = this;
  g_current.compare_exchange_strong(self, nullptr);
  // Answer and free whatever is still queued (posted after the thread ended, or
  // never run because the thread never started).
  DrainInClearMode();
  for (auto& [id, result] : WaitingHttpAsyncResults) CompleteResult(result);
  WaitingHttpAsyncResults.clear();
  for (auto* outbox : {&HttpResponses, &UdpResponses})
    for (SlistLinker* p = outbox->Flush(); p;) {
      SlistLinker* next = p->Next;
      delete p;
      p = next;
    }
  DeleteAll<BaseRequest>(HttpRequestPool);
  DeleteAll<BaseRequest>(UdpRequestPool);
  DeleteAll<SlistLinker>(HttpResponsePool);
  DeleteAll<SlistLinker>(ReleasedHttpResponses);
  DeleteAll<SlistLinker>(UdpResponsePool);
  DropPingRequests();
  while (postsInFlight_.load() != 0) std::this_thread::yield();
}

NetworkClient* NetworkClient::Instance() {
  if (NetworkClient* c = g_current.load()) return c;
  std::lock_guard lock(CreationMutex());
  if (NetworkClient* c = g_current.load()) return c;
  if (OwnedClient()) return nullptr;  // made once and shut down since: no way back
  OwnedClient() = std::make_unique<NetworkClient>();
  return g_current.load();
}

NetworkClient* NetworkClient::Current() noexcept { return g_current.load(); }

void NetworkClient::Startup() {
  int32_t expected = RunningStateNone;
  if (!RunningState.compare_exchange_strong(expected, RunningStateStartup)) return;
  NetworkThread = std::thread([this] { ThreadProc(); });
}

void NetworkClient::Shutdown(const std::function<void()>& callback) {
  int32_t expected = RunningStateStartup;
  if (!RunningState.compare_exchange_strong(expected, RunningStateShutdown)) return;
  NetworkWatcher.reset();  // no more network-change reports
  // Wake the thread rather than wait for its slice to time out.
  Wake();
  if (NetworkThread.joinable()) NetworkThread.join();
  if (callback) callback();
  NetworkClient* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

void NetworkClient::Notify(SlistLinker* head, SlistLinker* tail) {
  // Counted so that the destructor can wait for a producer still inside Set():
  // its message may already have been handled by then.
  postsInFlight_.fetch_add(1);
  if (WaitingMessages.ChainQueue(head, tail)) Wake();
  postsInFlight_.fetch_sub(1);
}

void NetworkClient::Wake() {
  // Whichever wait the thread is in watches this event (see WaitForWork).
  UdpSockDriver.Wake();
}

std::shared_ptr<FlushAsyncResult> NetworkClient::FlushRequests(bool block) {
  auto result = std::make_shared<FlushAsyncResult>(block);
  result->Self = result;
  Notify(result.get());
  return result;
}

uint64_t NetworkClient::GetMessageId() noexcept { return static_cast<uint64_t>(Sequence.fetch_add(1) + 1); }

// The thread ------------------------------------------------------------------

void NetworkClient::ThreadProc() {
  SetCurrentThreadName("NetworkClient Thread");
  // Whether anything was handled since the last wait: only then may the
  // thread look for more for a moment before it sleeps.
  bool busy = false;
  while (RunningState.load() == RunningStateStartup) {
    PeriodicChecks();
    busy |= DriveTransfers();
    UdpSockDriver.Poll();
    if (SlistLinker* chain = WaitingMessages.Flush()) {
      Dispatch(chain);
      busy = true;
      continue;
    }
    // Nothing queued: the moment for the clearing put off until now.
    RecycleReleasedResponses();
    // Published before the mark, so a producer that finds the mark wakes the wait used below.
    DrivenHttp();
    if (!WaitingMessages.MarkEmpty()) continue;
    if (!busy || !SpinForWork()) WaitForWork(NextWaitSlice());
    busy = false;
    // Woken by a post, a socket, a timer or the slice: the next pass sees which.
    // When a post came, its producer wakes this thread too, at worst once more.
    WaitingMessages.UnmarkEmpty();
  }
  EndThread();
}

platform::net::HttpClient* NetworkClient::DrivenHttp() {
  platform::net::HttpClient* http = drivenHttp_.load(std::memory_order_relaxed);
  if (!http && (http = OwnHttpTransport->MadeHttp())) {
    // Until now the client's own thread drove it (pings sent before Startup run there).
    // Every wake of this thread goes to the datagram driver's event, which both of its waits watch.
    http->TakeOverDriving([this] { UdpSockDriver.Wake(); });
    drivenHttp_.store(http);
  }
  return http;
}

bool NetworkClient::DriveTransfers() {
  platform::net::HttpClient* http = DrivenHttp();
  return http && http->Drive();
}

bool NetworkClient::SpinForWork() {
  if (SpinAfterWorkUs == 0) return false;
  // Right after work the next event is often microseconds away (a caller's
  // next request, a loopback or LAN answer): looking for it for a bounded
  // moment spares the wake-up of a sleeping thread, which costs more.
  platform::net::HttpClient* http = drivenHttp_.load(std::memory_order_relaxed);
  const bool httpWork = http && http->HasWork();
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(SpinAfterWorkUs);
  do {
    if (!WaitingMessages.StillMarkedEmpty()) return true;
    const bool ready = httpWork ? http->PollForActivity(UdpSockDriver.Descriptor())
                                : UdpSockDriver.Wait(std::chrono::milliseconds(0));
    if (ready) return true;
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

void NetworkClient::WaitForWork(std::chrono::milliseconds slice) {
  // Without HTTP work libcurl has nothing to watch: sleeping on the datagram
  // driver alone spares its wait's set-up and the nested wake-up of a
  // datagram's reply.
  platform::net::HttpClient* http = drivenHttp_.load(std::memory_order_relaxed);
  if (http && http->HasWork())
    http->WaitForActivity(slice, UdpSockDriver.Descriptor());
  else
    UdpSockDriver.Wait(slice);
}

void NetworkClient::EndThread() {
  HandleMode = HandleModeClear;
  AbortAllRequests("Release netlib");
  PostPendingMessages();
  CloseUdpChannels();
  DeleteAll<BaseRequest>(HttpRequestPool);
  DeleteAll<BaseRequest>(UdpRequestPool);
  DropPingRequests();
  // Run until every request has ended and nothing is left queued: stopping at
  // zero running requests alone would leave unanswered a blocking flush that
  // was re-posted on the last pass.
  DrainUntilIdle();
  // Nothing runs any more: pooled connections would only hold the servers' sockets.
  OwnHttpTransport->CloseConnections("Release netlib");
  DriveTransfers();  // this thread drives the client: close them before it ends
}

void NetworkClient::DrainUntilIdle() {
  for (;;) {
    DriveTransfers();  // the aborted transfers end only when their client is driven
    UdpSockDriver.Poll();
    if (SlistLinker* chain = WaitingMessages.Flush())
      Dispatch(chain);
    else if (TotalRunningRequests > 0)
      std::this_thread::yield();
    else
      break;
  }
}

void NetworkClient::DrainInClearMode() {
  HandleMode = HandleModeClear;
  // Requests started before Startup (the first pings) and never ended by the
  // thread must end before the client goes: they post themselves to it.
  AbortAllRequests("Release netlib");
  PostPendingMessages();
  // With the network thread gone (or never started), this thread drives the client.
  DrainUntilIdle();
}

void NetworkClient::Dispatch(SlistLinker* chain) {
  repostedOnly_ = true;
  while (chain) {
    SlistLinker* m = chain;
    chain = m->Next;
    m->Next = nullptr;
    const int32_t cls = m->ClassId();
    MessageHandler h = (cls > 0 && cls < kMessageClassCount) ? MessageHandlers[cls][HandleMode] : nullptr;
    if (h) {
      (this->*h)(m);
    } else {
      repostedOnly_ = false;
      LogError("[NetworkClient] no handler for message class " + std::to_string(cls) + " in mode " +
               std::to_string(HandleMode));
    }
  }
  // A pass that only re-posted waits for other threads (flush, restart): let them run.
  if (repostedOnly_) std::this_thread::yield();
}

void NetworkClient::BuildDispatchTable() {
  using C = MessageClass;
  auto set = [this](C c, MessageHandler run, MessageHandler reset, MessageHandler flush, MessageHandler clear) {
    MessageHandlers[ToId(c)] = {run, reset, flush, clear};
  };
  set(C::HttpRequestCtx, &NetworkClient::SendHttpRequestCtx, &NetworkClient::DeferMessage,
      &NetworkClient::FlushHttpRequestCtx, &NetworkClient::FlushHttpRequestCtx);
  set(C::UdpRequestCtx, &NetworkClient::SendUdpRequestCtx, &NetworkClient::DeferMessage,
      &NetworkClient::FlushUdpRequestCtx, &NetworkClient::FlushUdpRequestCtx);
  set(C::HttpAsyncResult, &NetworkClient::WaitHttpRequest, &NetworkClient::DeferMessage,
      &NetworkClient::NowaitHttpRequest, &NetworkClient::NowaitHttpRequest);
  set(C::HttpResponseCtx, &NetworkClient::ReleaseHttpResponseCtx, &NetworkClient::ReleaseHttpResponseCtx,
      &NetworkClient::ReleaseHttpResponseCtx, &NetworkClient::DropHttpResponseCtx);
  set(C::UdpResponseCtx, &NetworkClient::ReleaseUdpResponseCtx, &NetworkClient::ReleaseUdpResponseCtx,
      &NetworkClient::ReleaseUdpResponseCtx, &NetworkClient::DropUdpResponseCtx);
  set(C::UdpPackage, &NetworkClient::MatchUdpResponse, &NetworkClient::MatchUdpResponse,
      &NetworkClient::MatchUdpResponse, &NetworkClient::DropUdpPackage);
  set(C::HttpRequest, &NetworkClient::FinishHttpTransfer, &NetworkClient::RestartHttpTransfer,
      &NetworkClient::CloseHttpTransfer, &NetworkClient::CloseHttpTransfer);
  set(C::UdpRequest, &NetworkClient::FinishUdpRequest, &NetworkClient::RestartUdpRequest,
      &NetworkClient::CloseUdpRequest, &NetworkClient::CloseUdpRequest);
  set(C::UdpChannel, &NetworkClient::CheckUdpChannel, &NetworkClient::CheckUdpChannel,
      &NetworkClient::CheckUdpChannel, &NetworkClient::DropUdpChannel);
  set(C::AbortCtx, &NetworkClient::AbortRemotingCall, &NetworkClient::AbortRemotingCall,
      &NetworkClient::AbortRemotingCall, &NetworkClient::AbortRemotingCall);
  set(C::NetworkChangeCtx, &NetworkClient::PrepareSocketClose, &NetworkClient::CheckSocketClose,
      &NetworkClient::RepostMessage, &NetworkClient::CheckSocketClose);
  set(C::FlushAsyncResult, &NetworkClient::PrepareFlush, &NetworkClient::RepostMessage,
      &NetworkClient::CheckFlush, &NetworkClient::CheckFlush);
  set(C::DemainInfo, &NetworkClient::RefreshDemainInfo, &NetworkClient::RefreshDemainInfo,
      &NetworkClient::RefreshDemainInfo, &NetworkClient::IgnoreMessage);
  set(C::ChangeUriConfigCtx, &NetworkClient::ChangeUriConfig, &NetworkClient::ChangeUriConfig,
      &NetworkClient::ChangeUriConfig, &NetworkClient::ChangeUriConfig);
  set(C::NetworkGetIps, &NetworkClient::ResolveHostIps, &NetworkClient::ResolveHostIps,
      &NetworkClient::ResolveHostIps, &NetworkClient::ResolveHostIps);
  set(C::HttpPingCheck, &NetworkClient::SendPingCheck, &NetworkClient::DropPingCheck, &NetworkClient::DropPingCheck,
      &NetworkClient::DropPingCheck);
}

// Periodic checks -----------------------------------------------------------

void NetworkClient::PeriodicChecks() {
  CheckPasses.fetch_add(1, std::memory_order_relaxed);
  const uint64_t now = Timer.Tick();
  if (NextPlacementDeadline != 0 && NextPlacementDeadline <= now) ExpireWaitingPlacements(now);
  if (now - LastCheckWithOneMin >= 60000) {
    ChannelStatusCheck();
    LastCheckWithOneMin = now;
    OneMinuteChecks.fetch_add(1, std::memory_order_relaxed);
  }
  if (now - LastCheckWithTenSec >= 10000) {
    PingRequestCheck();
    LastCheckWithTenSec = now;
    TenSecondChecks.fetch_add(1, std::memory_order_relaxed);
  }
  if (now - LastCheckWithOneSec >= 1000) {
    HostCheck();
    UdpChannelsCheck();
    PostPendingMessages();  // the pending-messages check
    for (auto& bucket : RunningRequests)  // the running-requests check
      for (BaseRequest* r = bucket.Head; r; r = Quolari::List::detail::NextOf(r)) r->CheckIdle();
    LastCheckWithOneSec = now;
    OneSecondChecks.fetch_add(1, std::memory_order_relaxed);
  }
}

void NetworkClient::PostPendingMessages() {
  if (PendingMessages.IsEmpty()) return;
  SlistLinker* tail = PendingMessages.Tail;
  SlistLinker* head = PendingMessages.Flush();
  Notify(head, tail);
}

void NetworkClient::DeferMessage(SlistLinker* m) {
  repostedOnly_ = false;
  PendingMessages.PushTail(m);
}

void NetworkClient::RepostMessage(SlistLinker* m) { Notify(m); }

void NetworkClient::CompleteResult(AsyncResult* result) {
  std::shared_ptr<AsyncResult> keep = std::move(result->Self);
  result->Notify();
}

// Flush ---------------------------------------------------------------------

void NetworkClient::PrepareFlush(SlistLinker* m) {
  repostedOnly_ = false;
  AbortAllRequests("Flushing All Request");
  PostPendingMessages();
  Notify(m);
  HandleMode = HandleModeFlush;
}

void NetworkClient::CheckFlush(SlistLinker* m) {
  if (TotalRunningRequests > 0) {
    Notify(m);
    return;
  }
  repostedOnly_ = false;
  if (HandleMode == HandleModeFlush) HandleMode = HandleModeRun;
  CompleteResult(static_cast<FlushAsyncResult*>(m));
}

// Network change: Run → Reset (requests cut) → Run once all have ended ---------

void NetworkClient::PrepareSocketClose(SlistLinker* m) {
  repostedOnly_ = false;
  auto* checker = static_cast<NetworkChangeCtx*>(m);
  const uint64_t now = Timer.Tick();
  if (now - LastCheckNetworkChange < NetworkChangeInterval) {
    checker->State.store(0);
    return;
  }
  AbortAllRequests("Restart socket");
  Notify(m);
  HandleMode = HandleModeReset;
}

void NetworkClient::CheckSocketClose(SlistLinker* m) {
  auto* checker = static_cast<NetworkChangeCtx*>(m);
  if (TotalRunningRequests > 0) {
    Notify(m);
    return;
  }
  repostedOnly_ = false;
  CloseUdpChannels();
  RestartSocketsForNetworkChange();
  LastCheckNetworkChange = Timer.Tick();
  if (HandleMode == HandleModeReset) {
    HandleMode = HandleModeRun;
    checker->State.store(0);
  }
}

}  // namespace NetLib
