// Small GETs on a loopback keep-alive server with 1, 8 and 64 requests in
// flight, and one 8 MiB body read in 1200-byte blocks: through HttpClient
// (completions chaining the next request on the driver thread) against raw
// libcurl multi with the same concurrency, connection limit and server.
// Prints requests (or bytes) per second (medians of five repetitions),
// latency percentiles of the last repetition and the ratio ours / baseline.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../bench_results.h"
#include "platform/event.h"
#include "platform/net/http_client.h"
#include "support/loopback_http_server.h"

// Counts C++ heap allocations per thread, so the driver thread's share of a
// request (our client and the benchmark's lane; libcurl allocates with malloc
// and is not counted) can be told apart from the server's threads.
thread_local uint64_t t_allocations = 0;
void* operator new(size_t size) {
  ++t_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
using platform::net::AsyncCallback;
using platform::net::AsyncOp;
using platform::net::HttpClient;
using platform::net::HttpTransferPtr;

tembra::test::LoopbackHttpServer* g_server = nullptr;
constexpr size_t kBlock = 1200;

// CPU time of the calling thread: less disturbed by a busy machine than wall time.
double ThreadCpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The name both clients present; the connection goes to the loopback address.
std::string ServiceAuthority() { return "bench.tembra.test:" + std::to_string(g_server->Port()); }
constexpr long kMaxPerServer = 8;

// Latencies of the last measured run of each benchmark, in microseconds.
std::map<std::string, std::vector<double>> g_latency;
// Connections the server saw during the last repetition of each benchmark.
std::map<std::string, int> g_connections;
// C++ heap allocations per request on the driver thread in the last repetition.
std::map<std::string, double> g_allocations;
// CPU microseconds per request of the thread driving libcurl (ours: the driver thread).
std::map<std::string, double> g_cpu;

// Shared by the lanes of one run.
struct Run {
  std::atomic<int> remaining{0};
  std::atomic<int> lanesLeft{0};
  std::atomic<int> errors{0};
  std::vector<double> latency;  // appended on the driver thread only
  uint64_t firstAllocations = 0, lastAllocations = 0;  // driver thread's counter
  double firstCpu = 0, lastCpu = 0;                     // driver thread's CPU time, us
  int finishedRequests = 0;
  platform::ManualResetEvent done;
};

// One request after another, each started from the previous one's completion.
struct Lane {
  HttpClient* client = nullptr;
  std::string url, host;
  Run* run = nullptr;
  HttpTransferPtr transfer;
  uint8_t block[kBlock];
  bool reading = false;
  Clock::time_point started;
  AsyncCallback callback = [this](AsyncOp* op) {
    if (!op->CompletedSynchronously()) Continue(op);
  };

  void StartNext() {
    if (run->remaining.fetch_sub(1) <= 0) {
      if (run->lanesLeft.fetch_sub(1) == 1) run->done.Set();
      return;
    }
    started = Clock::now();
    transfer = client->NewTransfer(url);
    // As the engine sends them: to the chosen address, named as the service.
    transfer->SetHost(host);
    transfer->SetHeader("Content-Type", "application/octet-stream");
    reading = false;
    AsyncOp* op = transfer->BeginGetResponse(callback, nullptr);
    if (op->CompletedSynchronously()) Continue(op);
  }

  void Continue(AsyncOp* op) {
    try {
      for (;;) {
        if (!reading) {
          transfer->EndGetResponse(op);
          reading = true;
        } else if (transfer->EndRead(op) == 0) {
          break;
        }
        op = transfer->BeginRead(block, sizeof block, callback, nullptr);
        if (!op->CompletedSynchronously()) return;
      }
    } catch (const std::exception&) {
      ++run->errors;
    }
    run->latency.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    transfer.reset();
    // Count from the end of the first request to the end of the last one.
    double cpu = ThreadCpuMicros();
    if (run->finishedRequests++ == 0) {
      run->firstAllocations = t_allocations;
      run->firstCpu = cpu;
    }
    run->lastAllocations = t_allocations;
    run->lastCpu = cpu;
    StartNext();
  }
};

void RunOurs(HttpClient& client, const std::string& url, int inFlight, int requests, Run& run) {
  run.remaining = requests;
  run.lanesLeft = inFlight;
  run.done.Reset();
  std::vector<std::unique_ptr<Lane>> lanes;
  for (int i = 0; i < inFlight; ++i) {
    auto lane = std::make_unique<Lane>();
    lane->client = &client;
    lane->url = url;
    lane->host = ServiceAuthority();
    lane->run = &run;
    lanes.push_back(std::move(lane));
  }
  for (auto& lane : lanes) lane->StartNext();
  run.done.Wait();
}

size_t Discard(char*, size_t size, size_t count, void* bytes) {
  *static_cast<size_t*>(bytes) += size * count;
  return size * count;
}

size_t Append(char* data, size_t size, size_t count, void* buffer) {
  static_cast<std::string*>(buffer)->append(data, size * count);
  return size * count;
}

// Raw libcurl multi: the same number of easy handles, re-added as each finishes.
struct RawCurl {
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> easies;
  std::vector<Clock::time_point> started;
  size_t bytes = 0;
  std::string buffer;

  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
  curl_slist* connectTo;
  std::string serviceUrl;

  RawCurl(const std::string& path, int inFlight, bool intoBuffer) {
    std::string port = std::to_string(g_server->Port());
    serviceUrl = "http://" + ServiceAuthority() + path;
    connectTo = curl_slist_append(nullptr, ("bench.tembra.test:" + port + ":127.0.0.1:" + port).c_str());
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxPerServer);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 256L);  // as HttpClient does
    for (int i = 0; i < inFlight; ++i) {
      CURL* e = curl_easy_init();
      curl_easy_setopt(e, CURLOPT_URL, serviceUrl.c_str());
      curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo);
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
      curl_easy_setopt(e, CURLOPT_PROXY, "");
      curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, intoBuffer ? &Append : &Discard);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, intoBuffer ? static_cast<void*>(&buffer) : &bytes);
      curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<char*>(static_cast<intptr_t>(i)));
      easies.push_back(e);
    }
    started.resize(easies.size());
  }
  ~RawCurl() {
    for (CURL* e : easies) {
      curl_multi_remove_handle(multi, e);
      curl_easy_cleanup(e);
    }
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);
  }

  void Go(int requests, std::vector<double>& latency) {
    int toStart = requests, running = 0, active = 0;
    for (size_t i = 0; i < easies.size() && toStart > 0; ++i, --toStart, ++active) {
      started[i] = Clock::now();
      curl_multi_add_handle(multi, easies[i]);
    }
    while (active > 0) {
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        char* p = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &p);
        size_t i = static_cast<size_t>(reinterpret_cast<intptr_t>(p));
        latency.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started[i]).count());
        curl_multi_remove_handle(multi, m->easy_handle);
        --active;
        if (toStart > 0) {
          --toStart;
          ++active;
          buffer.clear();
          started[i] = Clock::now();
          curl_multi_add_handle(multi, m->easy_handle);
        }
      }
      if (active > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
  }
};

constexpr int kRequestsPerIteration = 256;

void BM_OursSmallGet(benchmark::State& state, const std::string& key) {
  int inFlight = static_cast<int>(state.range(0));
  HttpClient client;
  std::string url = g_server->BaseUrl() + "/bytes/64";
  Run warm;
  RunOurs(client, url, inFlight, inFlight * 2, warm);
  std::vector<double> latency;
  g_server->ResetCounters();
  for (auto _ : state) {
    Run run;
    run.latency.reserve(kRequestsPerIteration);
    RunOurs(client, url, inFlight, kRequestsPerIteration, run);
    if (run.errors) state.SkipWithError("request failed");
    latency = std::move(run.latency);
    g_allocations[key] = static_cast<double>(run.lastAllocations - run.firstAllocations) / (run.finishedRequests - 1);
    g_cpu[key] = (run.lastCpu - run.firstCpu) / (run.finishedRequests - 1);
  }
  state.SetItemsProcessed(state.iterations() * kRequestsPerIteration);
  g_latency[key] = latency;
  g_connections[key] = g_server->ConnectionCount();
}

void BM_RawCurlSmallGet(benchmark::State& state, const std::string& key) {
  int inFlight = static_cast<int>(state.range(0));
  RawCurl raw("/bytes/64", inFlight, false);
  std::vector<double> latency;
  raw.Go(inFlight * 2, latency);
  g_server->ResetCounters();
  for (auto _ : state) {
    latency.clear();
    double cpu = ThreadCpuMicros();
    raw.Go(kRequestsPerIteration, latency);
    g_cpu[key] = (ThreadCpuMicros() - cpu) / kRequestsPerIteration;
  }
  state.SetItemsProcessed(state.iterations() * kRequestsPerIteration);
  g_latency[key] = latency;
  g_connections[key] = g_server->ConnectionCount();
}

constexpr int64_t kBigBody = 8 << 20;

void BM_OursDownload8MiB(benchmark::State& state) {
  HttpClient client;
  std::string url = g_server->BaseUrl() + "/bytes/" + std::to_string(kBigBody);
  for (auto _ : state) {
    Run run;
    RunOurs(client, url, 1, 1, run);
    if (run.errors) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(state.iterations() * kBigBody);
}

void BM_RawCurlDownload8MiB(benchmark::State& state) {
  RawCurl raw("/bytes/" + std::to_string(kBigBody), 1, true);
  std::vector<double> latency;
  for (auto _ : state) raw.Go(1, latency);
  state.SetBytesProcessed(state.iterations() * kBigBody);
}

// Keeps the throughput of each run to print the comparison at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rate;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // The machine is shared: compare medians of the repetitions.
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rate[r.benchmark_name()] = it->second.value;
    }
  }
  using Run = benchmark::BenchmarkReporter::Run;
  // The rate of the run whose name starts with `prefix` (names gain "/min_time…" suffixes).
  double Rate(const std::string& prefix) const {
    for (const auto& [name, value] : rate)
      if (name.rfind(prefix + "/", 0) == 0 || name == prefix) return value;
    return 0;
  }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  tembra::test::LoopbackHttpServer server;
  server.Start();
  g_server = &server;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  for (int n : {1, 8, 64}) {
    std::string ours = "SmallGet/ours/" + std::to_string(n);
    std::string base = "SmallGet/raw_curl_multi/" + std::to_string(n);
    benchmark::RegisterBenchmark(ours.c_str(), BM_OursSmallGet, ours)->Arg(n)->UseRealTime()->MinTime(0.2)->Repetitions(5)->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark(base.c_str(), BM_RawCurlSmallGet, base)->Arg(n)->UseRealTime()->MinTime(0.2)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  benchmark::RegisterBenchmark("Download8MiB/ours_1200_blocks", BM_OursDownload8MiB)->UseRealTime()->MinTime(0.2)->Repetitions(5)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("Download8MiB/raw_curl_one_buffer", BM_RawCurlDownload8MiB)->UseRealTime()->MinTime(0.2)->Repetitions(5)->ReportAggregatesOnly(true);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-28s %14s %14s %7s %22s %22s %12s\n", "name", "ours", "baseline", "ratio", "ours p50/p99 us",
              "baseline p50/p99 us", "connections");
  std::string allocations;
  for (int n : {1, 8, 64}) {
    std::string ours = "SmallGet/ours/" + std::to_string(n);
    std::string base = "SmallGet/raw_curl_multi/" + std::to_string(n);
    double ro = reporter.Rate(ours), rb = reporter.Rate(base);
    if (ro == 0 || rb == 0) continue;
    auto& lo = g_latency[ours];
    auto& lb = g_latency[base];
    char a[32], b[32];
    std::snprintf(a, sizeof a, "%.0f/%.0f", Percentile(lo, 0.5), Percentile(lo, 0.99));
    std::snprintf(b, sizeof b, "%.0f/%.0f", Percentile(lb, 0.5), Percentile(lb, 0.99));
    std::printf("%-28s %12.0f/s %12.0f/s %7.2f %22s %22s %5d/%-5d\n", ("small_get_inflight_" + std::to_string(n)).c_str(),
                ro, rb, ro / rb, a, b, g_connections[ours], g_connections[base]);
    bench_results::RecordRate("small_get_inflight_" + std::to_string(n), ro, base, rb, "req/s");
    char line[96];
    std::snprintf(line, sizeof line, "  in flight %d: %.1f allocations, %.1f us CPU (baseline %.1f us)\n", n,
                  g_allocations[ours], g_cpu[ours], g_cpu[base]);
    allocations += line;
  }
  std::printf("Per request on the thread driving libcurl (C++ heap allocations, libcurl's malloc not counted):\n%s",
              allocations.c_str());
  double ro = reporter.Rate("Download8MiB/ours_1200_blocks"), rb = reporter.Rate("Download8MiB/raw_curl_one_buffer");
  if (ro > 0 && rb > 0) {
    std::printf("%-28s %10.1fMB/s %10.1fMB/s %7.2f\n", "download_8MiB", ro / 1e6, rb / 1e6, ro / rb);
    bench_results::RecordRate("download_8MiB", ro / 1e6, "Download8MiB/raw_curl_one_buffer", rb / 1e6, "MB/s");
  }
  benchmark::Shutdown();
  return 0;
}
