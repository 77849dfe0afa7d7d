// NetworkClient: the request engine.
//
// One client runs one network thread ("NetworkClient Thread"). Every other thread
// talks to it only by posting messages into its lock-free inbox (Notify, or the
// messages' own Send/Abort/Release); the network thread dispatches each by its
// class and the current handling mode, runs the periodic checks and hands
// finished responses back through two lock-free outboxes, drained on the main
// thread by HandleHttpResponse/HandleUdpResponse. The engine takes no locks.
//
// Thread, by member:
//   any thread     Startup, Shutdown (from one owning thread), Notify,
//                  FlushRequests, GetMessageId, the diagnostic counters
//   main thread    HandleHttpResponse, HandleUdpResponse (once per frame)
//   before Startup SetMessageId, SetParseMessageId, SetRestartSocket,
//                  SetNetworkCheckInterval, SetHttpTransport, SetUdpTransport,
//                  SetWaitSliceMs, SetSpinAfterWorkUs, SetPingUrl
//   owning thread  EnableNetworkCheck (as Startup and Shutdown)
//   network thread everything else (handlers, placement, buckets, pools)
// Ownership: response contexts, request objects and AbortCtx are the engine's;
// request contexts are their maker's. Destroying the client shuts it down and
// frees what it still holds; responses released after that are deleted.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "netlib/base_request.h"
#include "netlib/dns_cache.h"
#include "netlib/http_ctx.h"
#include "netlib/list/dlist_queue.h"
#include "netlib/list/flush_queue.h"
#include "netlib/list/slist_queue.h"
#include "netlib/message_class.h"
#include "netlib/messages.h"
#include "netlib/network_change.h"
#include "netlib/record_ctx.h"
#include "netlib/request_transport.h"
#include "netlib/tick_counter.h"
#include "netlib/udp_ctx.h"
#include "platform/event.h"
#include "platform/udp/udp_socket.h"

namespace platform::net {
class HttpClient;
}

namespace NetLib {

class HttpChannelTransport;
class HttpRequest;
class NetworkWatch;
class PingContextPool;
class UdpChannelTransport;
class UdpRoutes;

class NetworkClient {
 public:
  using SlistLinker = Quolari::List::SlistLinker;
  using MessageHandler = void (NetworkClient::*)(SlistLinker*);

  static constexpr int32_t RunningStateNone = 0;
  static constexpr int32_t RunningStateStartup = 1;
  static constexpr int32_t RunningStateShutdown = 2;
  static constexpr int32_t HandleModeRun = 0;
  static constexpr int32_t HandleModeReset = 1;
  static constexpr int32_t HandleModeFlush = 2;
  static constexpr int32_t HandleModeClear = 3;
  static constexpr int kBuckets = 8;

  // A new client becomes the current one when there is none. Constructing one
  // is the way to get a fresh engine (tests do); Instance never makes a second.
  NetworkClient();
  ~NetworkClient();
  NetworkClient(const NetworkClient&) = delete;
  NetworkClient& operator=(const NetworkClient&) = delete;

  // The current client. With none current, the first call creates one (owned
  // by the class, freed at exit); once that one has shut down, null.
  static NetworkClient* Instance();
  // The current client, or null (after Shutdown, or before any was made). Posting
  // operations of the messages use this one.
  static NetworkClient* Current() noexcept;

  // --- any thread -----------------------------------------------------------
  // Starts the network thread once (None → Startup); later calls do nothing.
  void Startup();
  // Stops the thread once (Startup → Shutdown): joins it, runs callback, and
  // stops being the current client. Before Startup, or a second time: nothing.
  void Shutdown(const std::function<void()>& callback = {});
  // Posts head…tail; wakes the network thread when it had marked its inbox empty.
  void Notify(SlistLinker* head, SlistLinker* tail);
  void Notify(SlistLinker* node) { Notify(node, node); }
  // Posts a flush; with block, Wait() on the result returns once every running
  // request has ended and whatever was queued behind the flush was aborted.
  std::shared_ptr<FlushAsyncResult> FlushRequests(bool block);
  // The next message id (atomic increment of Sequence).
  uint64_t GetMessageId() noexcept;

  // --- main thread, once per frame -------------------------------------------
  // Takes every finished response in order and hands each to handler, which owns
  // it and must end with Release(). The next link is read before each call.
  template <class F>
  void HandleHttpResponse(F&& handler) {
    DrainOutbox<HttpResponseCtx>(HttpResponses, handler);
  }
  template <class F>
  void HandleUdpResponse(F&& handler) {
    DrainOutbox<UdpResponseCtx>(UdpResponses, handler);
  }

  // --- before Startup --------------------------------------------------------
  void SetMessageId(int64_t seq) noexcept { Sequence.store(seq); }
  void SetParseMessageId(std::function<uint64_t(BufferBlock*)> parse) { ParseMessageId = std::move(parse); }
  void SetRestartSocket(bool value) noexcept { RestartSocket = value; }
  void SetNetworkCheckInterval(uint64_t intervalMs) noexcept { NetworkChangeInterval = intervalMs; }
  void SetHttpTransport(RequestTransport* transport) noexcept { HttpTransport = transport; }
  // A UdpChannelTransport also checks, closes and scores its channels; any
  // other transport places requests of its own type, which the channel code
  // never sees.
  void SetUdpTransport(RequestTransport* transport) noexcept;
  // The network thread's wait slice (1000 ms; tests shorten it so that a moved
  // tick source is noticed quickly).
  void SetWaitSliceMs(uint32_t ms) noexcept { WaitSliceMs = ms; }
  // How long the network thread looks for more work before it sleeps, right
  // after handling some (50 µs; 0: it sleeps at once).
  void SetSpinAfterWorkUs(uint32_t us) noexcept { SpinAfterWorkUs = us; }
  // The channel info of url with these base addresses (null: the URL's own).
  ChannelInfo* LoadUriConfig(std::string_view url, const std::vector<std::string>* configs) {
    return DnsCacher.TryAddChannel(url, configs);
  }
  // Registers a ping URL for url's channel key ("udp://" URLs are ignored).
  // The first one of a key pings every config of the key at once.
  void SetPingUrl(const std::string& url, const std::string& method);
  // Seeds the addresses of a host that a loaded URL uses.
  void SetDemainIp(const std::string& host, const std::vector<std::string>& ips) { DnsCacher.SetDemainIp(host, ips); }
  // The built-in HTTP transport (DnsCache placement over libcurl); its client
  // options may be set before the first request.
  HttpChannelTransport& GetHttpChannelTransport() noexcept { return *OwnHttpTransport; }

  // Subscribes to the kernel's address and link change notifications; each
  // one reports a possible network change (NetworkChecker.Activate). True when
  // subscribed (also when it already was); false, logged, when refused.
  bool EnableNetworkCheck();

  // --- records and diagnostics (record.cpp, network_config.cpp) --------------
  // Any thread: starts recording (it cannot be switched off); with isAll
  // successful requests are recorded too.
  void EnableRecords(bool isAll);
  // Main thread: the records made since the last call, oldest first, linked
  // through Next; null when recording is off or nothing is new. The caller owns
  // them (DeleteRecords).
  RecordCtx* GetRecords();
  // Network thread: records a finished request (length: the HTTP request body;
  // 0 for UDP). Nothing when recording is off, or for a success unless RecordAll.
  void Record(ResultCode rcode, std::string_view error, uint64_t msgId, const ReportCtx& report, int64_t length);
  // Network thread: when config's connections are restarted, records the ids of
  // the requests running on it and the reason (nothing when none runs).
  void RecordRestart(const ConfigUri& config, std::string_view reason);
  // Any thread: the device's network set-up as JSON; blocks while the host
  // name is resolved. Touches no engine state.
  static std::string GetNetworkConfig();

  // --- network thread ---------------------------------------------------------
  uint64_t GetTickCount() noexcept { return Timer.Tick(); }
  bool CanRestartSocket() const noexcept { return RestartSocket && HandleMode == HandleModeRun; }

  // Puts req into bucket RunningRequests[7 & id] and starts it.
  void SendRequest(BaseRequest* req);
  // Removes req from its bucket, clears it and pushes it onto pool's tail.
  void ReleaseRequest(BaseRequest* req, Quolari::List::SlistQueue<BaseRequest>& pool);
  // The running request with this message id (newest first), or null.
  BaseRequest* GetRunningRequest(uint64_t messageId);
  // Abort(Abort, msg) on every running request, bucket by bucket, head to tail.
  void AbortAllRequests(std::string_view msg);

  // A response context from the pool, or new.
  HttpResponseCtx* NewHttpResponse();
  UdpResponseCtx* NewUdpResponse();

  // Placement and the answers that need no transfer.
  void SendHttpRequest(HttpRequestCtx* reqCtx);
  void AbortHttpRequest(HttpRequestCtx* reqCtx, ResultCode rcode, std::string_view msg);
  void SendUdpRequest(UdpRequestCtx* reqCtx);
  void AbortUdpRequest(UdpRequestCtx* reqCtx, ResultCode rcode, std::string_view msg);
  // Delivery of an HTTP response: id 0 dropped, a waiting result completed, else the outbox.
  void NotifyHttpResponse(HttpResponseCtx* respCtx);
  // Pings (health_check.cpp). Ping: one of channelInfo's ping URLs at random
  // to channel, sent at once with noDelay, else queued.
  void Ping(ChannelInfo& channelInfo, ConfigUri& config, ChannelStatistic* channel, bool noDelay = false);
  // Makes a ping request; with noDelay sends it now, else queues it on
  // PingRequests. Always true.
  bool SendPingRequest(const std::string& url, const std::string& method, ChannelInfo& channelInfo,
                       ConfigUri& config, ChannelStatistic* channel, bool noDelay);
  // Sends a prepared ping when its address needs a check and is free for its
  // host; otherwise returns it to the pools and gives false.
  bool SendPingRequest(HttpRequest* req);
  // A pooled (or new) HTTP request initialised for this channel choice.
  HttpRequest* CreateHttpRequest(HttpRequestCtx* reqCtx, ChannelInfo* channelInfo, ConfigUri* config,
                                 ChannelStatistic* channel);

  // --- state (network thread unless noted) ----------------------------------
  std::atomic<int32_t> RunningState{RunningStateNone};  // any thread, by CAS
  int32_t HandleMode = HandleModeRun;
  Quolari::List::FlushQueue<SlistLinker> WaitingMessages;  // the inbox, any thread pushes
  Quolari::List::SlistQueue<SlistLinker> PendingMessages;
  std::array<std::array<MessageHandler, 4>, kMessageClassCount> MessageHandlers{};
  std::array<Quolari::List::DlistQueue<BaseRequest>, kBuckets> RunningRequests{};
  int32_t TotalRunningRequests = 0;
  std::unordered_map<uint64_t, HttpAsyncResult*> WaitingHttpAsyncResults;
  std::function<uint64_t(BufferBlock*)> ParseMessageId;
  Quolari::List::FlushQueue<SlistLinker> HttpResponses;  // outbox, drained on the main thread
  Quolari::List::FlushQueue<SlistLinker> UdpResponses;   // outbox, drained on the main thread
  std::thread NetworkThread;
  // The channels' sockets complete their receives on the network thread, which
  // also sleeps on the driver while no HTTP client is driven (Wake reaches it).
  platform::udp::UdpDriver UdpSockDriver;
  std::atomic<int64_t> Sequence{0};
  Quolari::List::SlistQueue<SlistLinker> PingRequests;  // prepared pings (HttpRequest), not yet sent
  TickCounter Timer;
  DnsCache DnsCacher{*this};
  Quolari::List::SlistQueue<BaseRequest> HttpRequestPool;
  Quolari::List::SlistQueue<BaseRequest> UdpRequestPool;
  Quolari::List::SlistQueue<SlistLinker> HttpResponsePool;
  // Released HTTP responses not yet cleared: clearing one (its headers, its
  // body blocks) waits until the thread has nothing else to do, so that it
  // never delays the requests posted with the release.
  Quolari::List::SlistQueue<SlistLinker> ReleasedHttpResponses;
  Quolari::List::SlistQueue<SlistLinker> UdpResponsePool;
  NetworkChangeCtx NetworkChecker{this};
  uint64_t LastCheckWithOneSec = 0;
  uint64_t LastCheckWithTenSec = 0;
  uint64_t LastCheckWithOneMin = 0;
  uint64_t LastCheckNetworkChange = 0;
  uint64_t NetworkChangeInterval = 0;
  bool RestartSocket = false;
  RecordStore Records;  // Get() is null while recording is off
  std::atomic<bool> RecordAll{false};
  std::mt19937 Rank;  // default seed: picks ping URLs
  RequestTransport* HttpTransport = nullptr;
  RequestTransport* UdpTransport = nullptr;
  UdpChannelTransport* UdpSockets = nullptr;  // UdpTransport when it is a UdpChannelTransport
  uint32_t WaitSliceMs = 1000;
  uint32_t SpinAfterWorkUs = 50;
  uint64_t NextPlacementDeadline = 0;  // the earliest PlacementDeadline deferred; 0: none
  std::unique_ptr<HttpChannelTransport> OwnHttpTransport;
  std::unique_ptr<UdpRoutes> OwnUdpRoutes;  // over DnsCacher
  std::unique_ptr<UdpChannelTransport> OwnUdpTransport;
  std::unique_ptr<PingContextPool> PingContexts;
  std::unique_ptr<NetworkWatch> NetworkWatcher;  // after EnableNetworkCheck

  // Diagnostics, readable from any thread: passes through the periodic checks,
  // and how often each cadence ran.
  std::atomic<uint64_t> CheckPasses{0};
  std::atomic<uint64_t> OneSecondChecks{0};
  std::atomic<uint64_t> TenSecondChecks{0};
  std::atomic<uint64_t> OneMinuteChecks{0};

 private:
  template <class Ctx, class F>
  static void DrainOutbox(Quolari::List::FlushQueue<SlistLinker>& outbox, F& handler) {
    for (SlistLinker* m = outbox.Flush(); m;) {
      SlistLinker* next = m->Next;
      handler(static_cast<Ctx*>(m));
      m = next;
    }
  }

  void ThreadProc();
  void EndThread();
  // The network thread drives the HTTP client once it exists: while the client
  // has work it sleeps in the client's wait (sockets, libcurl's timers and the
  // UDP driver's descriptor at once), otherwise on the UDP driver alone, so
  // neither a transfer step nor its end, nor a datagram, needs another thread
  // woken. Wake reaches either wait through the driver's event.
  platform::net::HttpClient* DrivenHttp();
  // True when the HTTP client ran posted work or a completion.
  bool DriveTransfers();
  // After a pass that handled something: looks for the next work without
  // sleeping for at most SpinAfterWorkUs; true when some came. Never runs while
  // idle, so an idle thread uses no CPU.
  bool SpinForWork();
  void WaitForWork(std::chrono::milliseconds slice);
  // Wakes the network thread from whichever wait it sleeps in.
  void Wake();
  void Dispatch(SlistLinker* chain);
  void DrainInClearMode();
  // Drives transfers and dispatches the inbox until no request runs and nothing is queued.
  void DrainUntilIdle();
  void PeriodicChecks();
  void PostPendingMessages();
  void CompleteResult(AsyncResult* result);
  bool DeferPlacement(RemotingCall* call);
  // Places the waiting HTTP requests whose hosts now have addresses; the
  // others keep waiting, their budget untouched (http_transport.cpp).
  void PlaceWaitingHttpRequests();
  // Whether a call waiting for a channel has spent its TimeoutMs (then it ends with Timeout).
  bool PlacementTimedOut(const RemotingCall& call);
  // Ends with Timeout every deferred call whose placement deadline has come,
  // between the one-second checks, and notes the next deadline.
  void ExpireWaitingPlacements(uint64_t now);
  // The slice of the next wait: at most until the next placement deadline.
  std::chrono::milliseconds NextWaitSlice();
  void RecycleHttpResponse(HttpResponseCtx* resp);
  // Clears and pools every released response; false when there was none.
  bool RecycleReleasedResponses();
  void RecycleUdpResponse(UdpResponseCtx* resp);
  void DeliverUdpResponse(UdpResponseCtx* resp) { UdpResponses.ChainQueue(resp); }
  // A datagram no running request takes, delivered with no ReqCtx.
  void DeliverUnsolicited(UdpPackage* package);
  void RegisterWait(HttpAsyncResult* result);
  enum class EndKind { Finish, Restart, Close };
  void EndHttpRequest(BaseRequest* req, EndKind kind);
  void EndUdpRequest(BaseRequest* req, EndKind kind);

  // The periodic checks and the network-change restart.
  void ChannelStatusCheck();  // health_check.cpp
  void PingRequestCheck();    // health_check.cpp
  void HostCheck() { DnsCacher.HostCheck(); }
  void UdpChannelsCheck();  // udp_transport.cpp
  void CloseUdpChannels();  // udp_transport.cpp
  void RestartSocketsForNetworkChange();  // health_check.cpp
  // Frees the prepared pings that were never sent.
  void DropPingRequests();
  void ReportOutcome(BaseRequest& req, ResultCode rc);
  void ReportVerdict(RemotingBack& resp);
  // UDP outcomes and verdicts, counted by the UDP code.
  void ReportUdpOutcome(BaseRequest& req, ResultCode rc);
  void ReportUdpVerdict(RemotingBack& resp);
  void AddRecord(BaseRequest& req, ResultCode rc);  // record.cpp

  void BuildDispatchTable();

  // Handlers of the dispatch table.
  void IgnoreMessage(SlistLinker*) {}
  void DeferMessage(SlistLinker* m);
  void RepostMessage(SlistLinker* m);
  void SendHttpRequestCtx(SlistLinker* m);
  void FlushHttpRequestCtx(SlistLinker* m);
  void SendUdpRequestCtx(SlistLinker* m);
  void FlushUdpRequestCtx(SlistLinker* m);
  void WaitHttpRequest(SlistLinker* m);
  void NowaitHttpRequest(SlistLinker* m);
  void ReleaseHttpResponseCtx(SlistLinker* m);
  void DropHttpResponseCtx(SlistLinker* m);
  void ReleaseUdpResponseCtx(SlistLinker* m);
  void DropUdpResponseCtx(SlistLinker* m);
  void MatchUdpResponse(SlistLinker* m);
  void DropUdpPackage(SlistLinker* m);
  void CheckUdpChannel(SlistLinker* m);
  void ResolveHostIps(SlistLinker* m);  // network_config.cpp
  void DropUdpChannel(SlistLinker* m);
  void SendPingCheck(SlistLinker* m);
  void DropPingCheck(SlistLinker* m);
  // The HttpRequest rows: the lifecycle handler, then a ping's context is reused.
  void FinishHttpTransfer(SlistLinker* m);
  void RestartHttpTransfer(SlistLinker* m);
  void CloseHttpTransfer(SlistLinker* m);
  void EndHttpTransfer(SlistLinker* m, MessageHandler end);
  void FinishHttpRequest(SlistLinker* m);
  void RestartHttpRequest(SlistLinker* m);
  void CloseHttpRequest(SlistLinker* m);
  void FinishUdpRequest(SlistLinker* m);
  void RestartUdpRequest(SlistLinker* m);
  void CloseUdpRequest(SlistLinker* m);
  void AbortRemotingCall(SlistLinker* m);
  void PrepareSocketClose(SlistLinker* m);
  void CheckSocketClose(SlistLinker* m);
  void PrepareFlush(SlistLinker* m);
  void CheckFlush(SlistLinker* m);
  void RefreshDemainInfo(SlistLinker* m);
  void ChangeUriConfig(SlistLinker* m);

  bool repostedOnly_ = false;  // the current chain so far only re-posted messages
  std::atomic<int32_t> postsInFlight_{0};  // producers inside Notify
  // The HTTP client the network thread drives; published by that thread.
  std::atomic<platform::net::HttpClient*> drivenHttp_{nullptr};
};

}  // namespace NetLib
