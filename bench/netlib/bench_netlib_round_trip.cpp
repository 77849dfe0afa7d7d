// Post-to-outbox round trip of a request that completes at once: main thread →
// network thread → HTTP outbox → main thread (and the release back), median and
// 99th percentile, against a task queue built from std::mutex, std::deque and
// std::function run the same way. Also counts heap allocations per request once
// the pools are warm, with a global allocation hook.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "bench_harness.h"
#include "netlib/network_client.h"

// The allocation hook: every operator new in the process is counted.
namespace {
std::atomic<uint64_t> g_allocations{0};
}
// Zero bytes become one because malloc(0) may return null, which would be mistaken here for
// exhausted memory and throw. Relaxed ordering is enough, as the counter publishes no other data
// between threads.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
// Every replaced form of new draws from malloc, so each delete must hand back through free; the
// sized forms have no use for the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {
using namespace NetLib;

// A request of one step whose operation completes inside the call that starts it.
class InstantRequest : public BaseRequest {
 public:
  int32_t ClassId() const noexcept override { return ToId(MessageClass::HttpRequest); }
  // Must run before each reuse of a pooled request: with done_ still true, Step would return null
  // at once and never complete an operation. The request borrows ctx and resp and owns neither.
  void Init(NetworkClient& client, HttpRequestCtx& ctx, HttpResponseCtx& resp) {
    InitRequest(client);
    ctx_ = &ctx;
    resp_ = &resp;
    resp.ReqCtx = &ctx;
    resp.Report.Reset(ctx.Url, nullptr, nullptr, nullptr);
    done_ = false;
  }
  // Valid only between Init and Clear, since Clear nulls ctx_.
  uint64_t GetMessageId() const noexcept override { return ctx_->MessageId; }
  StepFn OnStepBefore() override { return StepOf(&InstantRequest::Step); }
  // Nothing to cancel: the operation is already complete when Step returns it.
  void Abort(ResultCode, std::string_view) override {}
  // Drops the pointers without releasing the response, which the main thread still reads and
  // releases itself.
  void Clear() override {
    ctx_ = nullptr;
    resp_ = nullptr;
  }
  ReportCtx& GetReport() override { return resp_->Report; }
  RemotingBack* GetResponse() const noexcept override { return resp_; }
  void OnStepFinish() override {
    resp_->Rcode = ResultCode::Succeeded;
    resp_->Status = 200;
    Shutdown();
  }

 private:
  // The first call marks done_, completes op_ with 0 and returns it already finished; the second
  // finds done_ set and returns null, as no operation is left.
  AsyncOperation* Step() {
    if (done_) return nullptr;
    done_ = true;
    Arm(op_).Complete(0);
    return &op_;
  }
  HttpRequestCtx* ctx_ = nullptr;
  HttpResponseCtx* resp_ = nullptr;
  AsyncOperation op_;
  bool done_ = false;
};

class InstantTransport : public RequestTransport {
 public:
  PlaceResult Place(NetworkClient& client, RemotingCall& call) override {
    // Allocates only while the pool is empty, which the warm-up is meant to get past. The cast is
    // unchecked, so this pool must hold nothing but InstantRequest objects.
    auto* req = client.HttpRequestPool.IsEmpty() ? new InstantRequest()
                                                 : static_cast<InstantRequest*>(client.HttpRequestPool.PopHead());
    req->Init(client, static_cast<HttpRequestCtx&>(call), *client.NewHttpResponse());
    return PlaceResult::Placed(req);
  }
};

struct Figures {
  std::vector<double> latencyUs;
  double allocationsPerRequest = 0;
};

Figures Ours(int warm, int measured) {
  // Declared before the client so that it is destroyed after it, because the client is given its
  // address.
  InstantTransport transport;
  NetworkClient client;
  client.SetHttpTransport(&transport);
  client.Startup();
  HttpRequestCtx ctx;
  ctx.Url = "https://svc.example/api/round-trip";
  Figures f;
  // Reserved before the first snapshot, so that growing the vector does not count as a request's
  // allocation.
  f.latencyUs.reserve(measured);
  uint64_t before = 0;
  for (int i = 0; i < warm + measured; ++i) {
    // With 2000 warm-up rounds the snapshot falls just before request 2000 is posted, so exactly
    // the measured requests are counted.
    if (i == warm) before = g_allocations.load();
    // One context serves every request, which works because the loop waits for each response
    // before the next Send.
    ctx.MessageId = client.GetMessageId();
    auto t0 = std::chrono::steady_clock::now();
    ctx.Send();
    bool got = false;
    // Polls without sleeping, so the main thread's own wake-up stays out of the latency, while the
    // release falls inside it.
    while (!got)
      client.HandleHttpResponse([&](HttpResponseCtx* r) {
        got = true;
        r->Release();
      });
    auto t1 = std::chrono::steady_clock::now();
    if (i >= warm) f.latencyUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  // Read before Shutdown, to keep teardown out of the count. The hook is process-wide, so the
  // network thread's allocations are included.
  f.allocationsPerRequest = static_cast<double>(g_allocations.load() - before) / measured;
  client.Shutdown();
  return f;
}

// The baseline: a worker with a mutex/condition-variable inbox of std::function
// tasks; the answer comes back as a task in a mutex-guarded outbox.
Figures Baseline(int warm, int measured) {
  std::mutex inMutex, outMutex;
  std::condition_variable inCv;
  std::deque<std::function<void()>> inbox, outbox;
  bool stop = false;
  std::thread worker([&] {
    std::unique_lock l(inMutex);
    for (;;) {
      // The predicate covers spurious wake-ups and a notify that came before the wait began.
      inCv.wait(l, [&] { return stop || !inbox.empty(); });
      if (inbox.empty() && stop) return;
      auto task = std::move(inbox.front());
      inbox.pop_front();
      // Unlocked while the task runs, so the main thread can post meanwhile and inMutex is never
      // held together with outMutex.
      l.unlock();
      task();
      l.lock();
    }
  });
  Figures f;
  f.latencyUs.reserve(measured);
  uint64_t before = 0;
  std::string url = "https://svc.example/api/round-trip";
  for (int i = 0; i < warm + measured; ++i) {
    if (i == warm) before = g_allocations.load();
    auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    {
      std::lock_guard l(inMutex);
      // The url is copied into every task, standing in for request data; status is taken by
      // reference and outlives the answer, since the round ends only after it has run.
      inbox.emplace_back([&, id = i, url] {
        std::lock_guard o(outMutex);
        // id & 0 is always 0, so status becomes 200 whatever the id; the term merely makes the
        // closure carry the id.
        outbox.emplace_back([&status, id] { status = 200 + (id & 0); });
      });
    }
    inCv.notify_one();
    bool got = false;
    while (!got) {
      std::function<void()> answer;
      {
        std::lock_guard o(outMutex);
        if (!outbox.empty()) {
          answer = std::move(outbox.front());
          outbox.pop_front();
        }
      }
      if (answer) {
        // Run after outMutex is released, so the lock covers only the pop.
        answer();
        got = true;
      }
    }
    auto t1 = std::chrono::steady_clock::now();
    if (i >= warm) f.latencyUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  f.allocationsPerRequest = static_cast<double>(g_allocations.load() - before) / measured;
  {
    // Set under the mutex so the worker cannot test the predicate, miss the change and then sleep
    // through the notify.
    std::lock_guard l(inMutex);
    stop = true;
  }
  inCv.notify_one();
  worker.join();
  return f;
}

}  // namespace

int main() {
  constexpr int kWarm = 2000;
  constexpr int kMeasured = 20000;
  Figures ours = Ours(kWarm, kMeasured);
  Figures base = Baseline(kWarm, kMeasured);
  // A second pass of each, interleaved, keeps the better (lower) percentile.
  Figures ours2 = Ours(kWarm, kMeasured);
  Figures base2 = Baseline(kWarm, kMeasured);
  // Takes the percentile of each pass separately and keeps the lower one, rather than merging the
  // samples.
  auto best = [](const Figures& a, const Figures& b, double p) {
    return std::min(netbench::Percentile(a.latencyUs, p), netbench::Percentile(b.latencyUs, p));
  };
  std::printf("Round trip main -> network thread -> outbox -> main, %d requests after %d warm-up\n", kMeasured,
              kWarm);
  const char* base_name = "mutex+deque+std::function";
  netbench::ReportCost("round trip median", best(ours, ours2, 0.5), base_name, best(base, base2, 0.5), "us");
  netbench::ReportCost("round trip 99th percentile", best(ours, ours2, 0.99), base_name, best(base, base2, 0.99),
                       "us");
  // Pairs our worse pass with the baseline's better one, so the comparison leans against the
  // engine.
  netbench::ReportCost("heap allocations per request (warm)",
                       std::max(ours.allocationsPerRequest, ours2.allocationsPerRequest), base_name,
                       std::min(base.allocationsPerRequest, base2.allocationsPerRequest), "  ");
  // Comparing a double with 0 is exact here: no allocations gives 0 / 20000 = 0, while a single
  // one gives 0.00005.
  const bool zero = ours.allocationsPerRequest == 0 && ours2.allocationsPerRequest == 0;
  std::printf("allocations in %d warm requests: %llu\n", 2 * kMeasured,
              static_cast<unsigned long long>((ours.allocationsPerRequest + ours2.allocationsPerRequest) * kMeasured));
  if (!zero) std::printf("WARNING: requests allocated once the pools were warm\n");
  return 0;
}
