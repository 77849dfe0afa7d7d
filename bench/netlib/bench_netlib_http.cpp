// HTTP through the whole engine against raw libcurl multi on the same loopback
// server in the same run:
//   - small GET (64 bytes) on keep-alive connections with 1, 8 and 64 requests
//     in flight: requests per second, and the median and 99th-percentile latency
//     the engine adds (post → placement → transfer → outbox drained on the main
//     thread);
//   - an 8 MiB download handed on in 1200-byte blocks against libcurl writing
//     into one buffer;
//   - heap allocations per steady-state request, by thread: the main thread
//     (posting and draining), the network thread (placement, request set-up
//     and, since it drives the HTTP client, libcurl and the transfer steps)
//     and the HTTP client's own driver thread (before the network thread takes over);
//   - "hops": where one request's time goes, hop by hop, and what waking a
//     sleeping thread costs on this machine;
//   - "stall": a healthy service sending 100 requests a second while another
//     name's DNS server (a loopback one the benchmark starts) never answers:
//     the healthy p99 against the same load without the stalled name, and how
//     long after its timeout the stalled name's request ends.
#include <curl/curl.h>
#include <sys/prctl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench_harness.h"
#include "netlib/http_transport.h"
#include "netlib/network_client.h"
#include "platform/event.h"
#include "support/loopback_dns_server.h"
#include "support/loopback_http_server.h"

// Allocation hook: counted per kind of thread, told apart by the thread's name.
namespace {
enum ThreadKind { kMain, kNetwork, kDriver, kOther, kKinds };
std::atomic<uint64_t> g_allocations[kKinds];
std::atomic<bool> g_counting{false};

ThreadKind CurrentKind() {
  thread_local int kind = -1;
  if (kind < 0) {
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    kind = std::strncmp(name, "bench-main", 10) == 0      ? kMain
           : std::strncmp(name, "NetworkClient", 13) == 0 ? kNetwork
           : std::strncmp(name, "http-driver", 11) == 0   ? kDriver
                                                           : kOther;
  }
  return static_cast<ThreadKind>(kind);
}
void Count() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations[CurrentKind()].fetch_add(1, std::memory_order_relaxed);
}
}  // namespace
void* operator new(std::size_t n) {
  Count();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  Count();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  Count();
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {
using Clock = std::chrono::steady_clock;
using namespace NetLib;

void SetThreadName(const char* name) { prctl(PR_SET_NAME, name, 0, 0, 0); }

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct RunResult {
  double seconds = 0;
  std::vector<double> latency;  // µs
  int errors = 0;
};

// Where one request's time goes, hop by hop: posted on the main thread → set up
// on the network thread (its BeginCallback) → transfer ended on the thread that
// ran the last step (its FinishCallback) → drained from the outbox on the main
// thread, which polls without sleeping.
struct HopTrace {
  std::vector<double> toSetUp, transfer, toMain;
  void Add(Clock::time_point posted, Clock::time_point begun, Clock::time_point finished, Clock::time_point drained) {
    toSetUp.push_back(Micros(begun - posted));
    transfer.push_back(Micros(finished - begun));
    toMain.push_back(Micros(drained - finished));
  }
};

// The engine with one channel onto the loopback server, driven from the main thread.
class Engine {
 public:
  explicit Engine(const std::string& base) : base_(base) {
    // The HTTP client's driver thread inherits the name of the thread that makes it.
    SetThreadName("http-driver");
    client_.GetHttpChannelTransport().Http();
    SetThreadName("bench-main");
    client_.LoadUriConfig(base_ + "/", nullptr);
    client_.Startup();
  }
  ~Engine() { client_.Shutdown(); }

  // requests transfers of path with inFlight of them running at a time.
  RunResult Run(const std::string& path, int inFlight, int requests, bool keepLatency = true) {
    RunResult r;
    r.latency.reserve(static_cast<size_t>(requests));
    EnsureContexts(static_cast<size_t>(inFlight), path);
    std::vector<Clock::time_point>& started = started_;
    started.assign(ctxs_.size(), {});
    int toStart = requests, done = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < inFlight && toStart > 0; ++i, --toStart) Post(static_cast<size_t>(i), started);
    while (done < requests) {
      bool any = false;
      client_.HandleHttpResponse([&](HttpResponseCtx* resp) {
        any = true;
        const size_t slot = reinterpret_cast<uintptr_t>(resp->ReqCtx->UserCtx);
        const auto now = Clock::now();
        if (keepLatency) r.latency.push_back(Micros(now - started[slot]));
        if (hops_) hops_->Add(started[slot], begun_[slot], finished_[slot], now);
        if (resp->Rcode != ResultCode::Succeeded) ++r.errors;
        resp->Release();
        ++done;
        if (toStart > 0) {
          --toStart;
          Post(slot, started);
        }
      });
      if (!any) std::this_thread::yield();
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return r;
  }

  // Stamps every request's hops into hops (null: stops stamping).
  void TraceHops(HopTrace* hops) {
    hops_ = hops;
    begun_.resize(ctxs_.size());
    finished_.resize(ctxs_.size());
    for (size_t i = 0; i < ctxs_.size(); ++i) {
      if (!hops) {
        ctxs_[i]->BeginCallback = nullptr;
        ctxs_[i]->FinishCallback = nullptr;
        continue;
      }
      ctxs_[i]->BeginCallback = [this, i](HttpRequestCtx&) { begun_[i] = Clock::now(); };
      ctxs_[i]->FinishCallback = [this, i](HttpResponseCtx&) { finished_[i] = Clock::now(); };
    }
  }

 private:
  void EnsureContexts(size_t n, const std::string& path) {
    while (ctxs_.size() < n) ctxs_.push_back(std::make_unique<HttpRequestCtx>());
    for (size_t i = 0; i < ctxs_.size(); ++i) {
      ctxs_[i]->Url = base_ + path;
      ctxs_[i]->Method = "GET";
      ctxs_[i]->UserCtx = reinterpret_cast<void*>(static_cast<uintptr_t>(i));
    }
  }
  void Post(size_t slot, std::vector<Clock::time_point>& started) {
    HttpRequestCtx& ctx = *ctxs_[slot];
    ctx.MessageId = client_.GetMessageId();
    started[slot] = Clock::now();
    ctx.Send();
  }

  std::string base_;
  NetworkClient client_;
  std::vector<std::unique_ptr<HttpRequestCtx>> ctxs_;
  std::vector<Clock::time_point> started_, begun_, finished_;
  HopTrace* hops_ = nullptr;
};

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }
size_t Append(char* data, size_t size, size_t count, void* buffer) {
  static_cast<std::string*>(buffer)->append(data, size * count);
  return size * count;
}

// Raw libcurl multi on one thread: the same number of easy handles, re-added as each finishes.
class RawCurl {
 public:
  RawCurl() {
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 8L);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 256L);
    headers_ = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
  }
  ~RawCurl() {
    for (CURL* e : easies_) curl_easy_cleanup(e);
    curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }

  RunResult Run(const std::string& url, int inFlight, int requests, bool intoBuffer, bool keepLatency = true) {
    RunResult r;
    r.latency.reserve(static_cast<size_t>(requests));
    while (easies_.size() < static_cast<size_t>(inFlight)) easies_.push_back(curl_easy_init());
    std::vector<Clock::time_point> started(easies_.size());
    for (size_t i = 0; i < easies_.size(); ++i) {
      CURL* e = easies_[i];
      curl_easy_setopt(e, CURLOPT_URL, url.c_str());
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
      curl_easy_setopt(e, CURLOPT_PROXY, "");
      curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, intoBuffer ? &Append : &Discard);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, static_cast<void*>(&buffer_));
      curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<char*>(static_cast<intptr_t>(i)));
    }
    int toStart = requests, active = 0, running = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < inFlight && toStart > 0; ++i, --toStart, ++active) {
      started[static_cast<size_t>(i)] = Clock::now();
      curl_multi_add_handle(multi_, easies_[static_cast<size_t>(i)]);
    }
    while (active > 0) {
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        if (m->data.result != CURLE_OK) ++r.errors;
        char* p = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &p);
        const size_t i = static_cast<size_t>(reinterpret_cast<intptr_t>(p));
        if (keepLatency) r.latency.push_back(Micros(Clock::now() - started[i]));
        CURL* e = m->easy_handle;
        curl_multi_remove_handle(multi_, e);
        --active;
        if (toStart > 0) {
          --toStart;
          ++active;
          buffer_.clear();
          started[i] = Clock::now();
          curl_multi_add_handle(multi_, e);
        }
      }
      if (active > 0) curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return r;
  }

 private:
  CURLM* multi_;
  curl_slist* headers_;
  std::vector<CURL*> easies_;
  std::string buffer_;
};

void SmallGets(Engine& engine, RawCurl& raw, const std::string& base) {
  for (int inFlight : {1, 8, 64}) {
    const int requests = inFlight == 1 ? 3000 : 6000;
    engine.Run("/bytes/64", inFlight, inFlight * 4);  // warm connections and pools
    raw.Run(base + "/bytes/64", inFlight, inFlight * 4, false);
    RunResult bestOurs, bestRaw;
    bestOurs.seconds = bestRaw.seconds = 1e30;
    for (int run = 0; run < 3; ++run) {
      RunResult o = engine.Run("/bytes/64", inFlight, requests);
      RunResult b = raw.Run(base + "/bytes/64", inFlight, requests, false);
      if (o.errors || b.errors) std::printf("  errors: ours %d, raw %d\n", o.errors, b.errors);
      if (o.seconds < bestOurs.seconds) bestOurs = std::move(o);
      if (b.seconds < bestRaw.seconds) bestRaw = std::move(b);
    }
    const std::string name = "SmallGet/" + std::to_string(inFlight) + " in flight";
    netbench::ReportRate(name, requests / bestOurs.seconds, "raw libcurl multi", requests / bestRaw.seconds, "req/s");
    const double p50o = netbench::Percentile(bestOurs.latency, 0.5), p50b = netbench::Percentile(bestRaw.latency, 0.5);
    const double p99o = netbench::Percentile(bestOurs.latency, 0.99), p99b = netbench::Percentile(bestRaw.latency, 0.99);
    std::printf("  latency median ours %.1f us raw %.1f us (engine adds %.1f us); p99 ours %.1f us raw %.1f us (adds %.1f us)\n",
                p50o, p50b, p50o - p50b, p99o, p99b, p99o - p99b);
  }
}

void BigDownload(Engine& engine, RawCurl& raw, const std::string& base) {
  const std::string path = "/bytes/" + std::to_string(8 << 20);
  engine.Run(path, 1, 1);
  raw.Run(base + path, 1, 1, true);
  const int n = 5;
  netbench::Pair best = netbench::Compare(
      3, [&] { engine.Run(path, 1, n, false); }, [&] { raw.Run(base + path, 1, n, true, false); });
  const double mib = 8.0 * n;
  netbench::ReportRate("Download 8 MiB in 1200-byte blocks", mib / best.ours, "raw libcurl, one buffer",
                       mib / best.baseline, "MiB/s");
}

// How long a sleeping thread takes to wake: from the moment another thread
// signals to the moment the sleeper runs. wait(…) sleeps until signal(…).
template <class Wait, class Signal>
std::vector<double> WakeUps(int times, Wait wait, Signal signal) {
  std::vector<double> out;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> signalledAt{0}, wokeAt{0};
  auto stamp = [] { return Clock::now().time_since_epoch().count(); };
  std::thread sleeper([&] {
    while (!stop.load()) {
      wait();
      wokeAt.store(stamp());
    }
  });
  for (int i = 0; i < times; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(300));  // let it fall asleep
    wokeAt.store(0);
    signalledAt.store(stamp());
    signal();
    while (wokeAt.load() == 0) std::this_thread::yield();
    out.push_back(static_cast<double>(wokeAt.load() - signalledAt.load()) / 1000.0);
  }
  stop = true;
  signal();
  sleeper.join();
  return out;
}

void PrintSpread(const char* what, const std::vector<double>& v) {
  std::printf("  %-58s median %7.1f us  p99 %7.1f us\n", what, netbench::Percentile(v, 0.5),
              netbench::Percentile(v, 0.99));
}

// The hop-by-hop breakdown of one request at a time, and the cost of waking a
// sleeping thread through each of the two mechanisms the hops use.
void Hops(Engine& engine, RawCurl& raw, const std::string& base) {
  const int requests = 3000;
  engine.Run("/bytes/64", 1, 50);
  HopTrace hops;
  engine.TraceHops(&hops);
  RunResult ours = engine.Run("/bytes/64", 1, requests);
  engine.TraceHops(nullptr);
  RunResult baseline = raw.Run(base + "/bytes/64", 1, requests, false);
  std::printf("Hops of a small GET, 1 in flight (%d requests)\n", requests);
  PrintSpread("whole request through the engine", ours.latency);
  PrintSpread("whole request, raw libcurl multi", baseline.latency);
  PrintSpread("post -> set up on the network thread (wake-up + placement)", hops.toSetUp);
  PrintSpread("set up -> transfer ended (driver wake-up + exchange + steps)", hops.transfer);
  PrintSpread("transfer ended -> drained on main (wake-up + finish + outbox)", hops.toMain);
  platform::AutoResetEvent event;
  PrintSpread("wake-up of a thread sleeping on an event",
              WakeUps(1000, [&] { event.Wait(std::chrono::milliseconds(1000)); }, [&] { event.Set(); }));
  CURLM* multi = curl_multi_init();
  PrintSpread("wake-up of a thread sleeping in curl_multi_poll",
              WakeUps(1000, [&] { curl_multi_poll(multi, nullptr, 0, 1000, nullptr); },
                      [&] { curl_multi_wakeup(multi); }));
  curl_multi_cleanup(multi);
}

void Allocations(Engine& engine, RawCurl& raw, const std::string& base) {
  const int requests = 2000;
  engine.Run("/bytes/64", 8, 200);
  raw.Run(base + "/bytes/64", 8, 200, false);
  auto measure = [&](auto&& body) {
    for (auto& a : g_allocations) a.store(0);
    g_counting = true;
    body();
    g_counting = false;
    std::vector<double> perRequest;
    for (auto& a : g_allocations) perRequest.push_back(static_cast<double>(a.load()) / requests);
    return perRequest;
  };
  auto ours = measure([&] { engine.Run("/bytes/64", 8, requests, false); });
  auto baseline = measure([&] { raw.Run(base + "/bytes/64", 8, requests, false, false); });
  // The server's own allocations (other threads) are left out of both.
  const double oursTotal = ours[kMain] + ours[kNetwork] + ours[kDriver];
  const double rawTotal = baseline[kMain];
  netbench::ReportCost("Heap allocations per small GET", oursTotal, "raw libcurl multi", rawTotal, "allocs");
  std::printf("  ours by thread: main %.2f, network thread %.2f (with libcurl and the steps), HTTP driver %.2f; server %.2f\n",
              ours[kMain], ours[kNetwork], ours[kDriver], ours[kOther]);
  std::printf("  raw libcurl by thread: its own thread %.2f; server %.2f\n", baseline[kMain], baseline[kOther]);
}
// A healthy name and a stalled one on one engine whose resolver asks only the
// benchmark's own DNS server.
class StallBench {
 public:
  static constexpr uint32_t kStalledTimeoutMs = 1000;

  explicit StallBench(int port) : port_(port) {
    dns_.AddRecord("svc.bench", *platform::net::IpAddress::Parse("127.0.0.1"));
    dns_.SetSilentFor("stalled.bench");
    dns_.Start();
    platform::net::ResolverOptions resolver;
    resolver.servers = dns_.ServerSpec();
    resolver.useHostsFile = false;
    resolver.timeout = std::chrono::milliseconds(120000);  // the stalled lookup never ends in the run
    resolver.tries = 1;
    client_.DnsCacher.SetResolverOptions(resolver);
    client_.LoadUriConfig(Url("svc.bench", "/"), nullptr);
    client_.LoadUriConfig(Url("stalled.bench", "/"), nullptr);
    client_.Startup();
    healthy_.resize(64);
    for (auto& c : healthy_) c = std::make_unique<HttpRequestCtx>();
    for (auto& c : stalled_) c = std::make_unique<HttpRequestCtx>();
  }
  ~StallBench() { client_.Shutdown(); }

  // One phase of `seconds`: a healthy GET every 10 ms, and with `stall` one
  // request to the stalled name every second. Healthy latencies (µs) are
  // appended to latency, the stalled requests' ends after their timeout (ms)
  // to overshoot. False when a healthy request failed.
  bool Phase(double seconds, bool stall, std::vector<double>& latency, std::vector<double>& overshoot) {
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto nextHealthy = t0, nextStalled = t0;
    size_t slot = 0, stalledSlot = 0;
    int inFlight = 0, stalledInFlight = 0, errors = 0;
    while (Clock::now() < end || inFlight > 0 || stalledInFlight > 0) {
      const auto now = Clock::now();
      if (now < end && now >= nextHealthy && inFlight < static_cast<int>(healthy_.size())) {
        Send(*healthy_[slot], Url("svc.bench", "/bytes/64"), 0, slot);
        sent_[slot] = now;
        slot = (slot + 1) % healthy_.size();
        ++inFlight;
        nextHealthy += std::chrono::milliseconds(10);
      }
      if (stall && now < end && now >= nextStalled && stalledInFlight < static_cast<int>(stalled_.size())) {
        Send(*stalled_[stalledSlot], Url("stalled.bench", "/bytes/64"), kStalledTimeoutMs, kStalledTag + stalledSlot);
        stalledSent_[stalledSlot] = now;
        stalledSlot = (stalledSlot + 1) % stalled_.size();
        ++stalledInFlight;
        nextStalled += std::chrono::seconds(1);
      }
      client_.HandleHttpResponse([&](HttpResponseCtx* resp) {
        const auto at = Clock::now();
        const size_t tag = reinterpret_cast<uintptr_t>(resp->ReqCtx->UserCtx);
        if (tag >= kStalledTag) {
          overshoot.push_back(std::chrono::duration<double, std::milli>(at - stalledSent_[tag - kStalledTag]).count() -
                              kStalledTimeoutMs);
          --stalledInFlight;
        } else {
          latency.push_back(Micros(at - sent_[tag]));
          if (resp->Rcode != ResultCode::Succeeded) ++errors;
          --inFlight;
        }
        resp->Release();
      });
      std::this_thread::yield();
    }
    return errors == 0;
  }

 private:
  static constexpr size_t kStalledTag = 1000;
  std::string Url(const char* host, const char* path) const {
    return std::string("http://") + host + ":" + std::to_string(port_) + path;
  }
  void Send(HttpRequestCtx& ctx, const std::string& url, uint32_t timeoutMs, size_t tag) {
    ctx.Url = url;
    ctx.Method = "GET";
    ctx.TimeoutMs = timeoutMs;
    ctx.MaxRetry = 2;
    ctx.UserCtx = reinterpret_cast<void*>(static_cast<uintptr_t>(tag));
    ctx.MessageId = client_.GetMessageId();
    ctx.Send();
  }

  int port_;
  tembra::test::LoopbackDnsServer dns_;
  NetworkClient client_;
  std::vector<std::unique_ptr<HttpRequestCtx>> healthy_;
  std::array<std::unique_ptr<HttpRequestCtx>, 8> stalled_;
  Clock::time_point sent_[64], stalledSent_[8];
};

void StalledLookup(int port) {
  StallBench bench(port);
  std::vector<double> warm, ignored;
  // Until svc.bench has been resolved and its connections are up.
  for (int i = 0; i < 20 && !bench.Phase(0.2, false, warm, ignored); ++i) warm.clear();
  std::vector<double> without, with, overshoot;
  bool ok = true;
  for (int round = 0; round < 4; ++round) {  // interleaved, so a busy machine slows both alike
    ok &= bench.Phase(2.5, false, without, ignored);
    ok &= bench.Phase(2.5, true, with, overshoot);
  }
  const double p99With = netbench::Percentile(with, 0.99), p99Without = netbench::Percentile(without, 0.99);
  netbench::ReportCost("HTTP p99 at 100/s beside a stalled lookup", p99With, "the same without it", p99Without, "us");
  double worst = -1e9;
  for (double o : overshoot) worst = std::max(worst, o);
  netbench::ReportCost("Stalled name's request: end past timeout", worst, "100 ms allowed", 100, "ms");
  std::printf("  healthy requests %zu + %zu (medians %.0f / %.0f us), all answered: %s; stalled requests %zu\n",
              with.size(), without.size(), netbench::Percentile(with, 0.5), netbench::Percentile(without, 0.5),
              ok ? "yes" : "no", overshoot.size());
}
}  // namespace

// Arguments name the parts to run ("small", "download", "alloc", "hops", "stall"); none runs all.
int main(int argc, char** argv) {
  auto wanted = [&](const char* part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], part) == 0) return true;
    return false;
  };
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The server's threads inherit this name, so their allocations count apart.
  SetThreadName("http-server");
  tembra::test::LoopbackHttpServer server;
  server.Start();
  SetThreadName("bench-main");
  const std::string base = server.BaseUrl();
  {
    Engine engine(base);
    RawCurl raw;
    if (wanted("small")) SmallGets(engine, raw, base);
    if (wanted("download")) BigDownload(engine, raw, base);
    if (wanted("alloc")) Allocations(engine, raw, base);
    if (wanted("hops")) Hops(engine, raw, base);
    std::printf("  connections the server accepted: %d\n", server.ConnectionCount());
  }
  if (wanted("stall")) StalledLookup(server.Port());
  curl_global_cleanup();
  return 0;
}
