// The services hub's hand-off: 4 producer threads post events while the main
// thread drains once per "frame", against a mutex-and-deque queue in the same
// process (drained by swapping the deque out under the lock, its best form).
// Then heap allocations per event once warm, through the queue alone and
// through the whole hub (ready events: post, drain, raise to a handler).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../bench_results.h"
#include "../lua/allocation_counter.h"
#include "engine/world.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "services/ad_manager.h"
#include "services/event_queue.h"
#include "services/sdk_manager.h"

namespace {

using Vantix::AdCloseEventArgs;
using Vantix::EventQueue;
using Payload = std::shared_ptr<AdCloseEventArgs>;

constexpr int kProducers = 4;
constexpr int kPerProducer = 250'000;
constexpr int kRuns = 5;

class MutexDequeQueue {
 public:
  void Enqueue(Payload p) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(p));
  }
  template <class Deliver>
  size_t Drain(Deliver&& deliver) {
    size_t count = 0;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return count;
        taken_.swap(items_);
      }
      for (Payload& p : taken_) deliver(std::move(p));
      count += taken_.size();
      taken_.clear();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<Payload> items_;
  std::deque<Payload> taken_;
};

// Payloads made up front, so both queues move the same objects.
std::vector<std::vector<Payload>> MakePayloads() {
  std::vector<std::vector<Payload>> all(kProducers);
  for (int p = 0; p < kProducers; ++p) {
    all[p].reserve(kPerProducer);
    for (int i = 0; i < kPerProducer; ++i) {
      auto e = std::make_shared<AdCloseEventArgs>();
      e->Reward = i;
      all[p].push_back(std::move(e));
    }
  }
  return all;
}

template <class Queue>
double EventsPerSecond(const std::vector<std::vector<Payload>>& payloads) {
  Queue queue;
  std::atomic<bool> go{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      while (!go.load(std::memory_order_acquire)) {
      }
      for (const Payload& e : payloads[p]) queue.Enqueue(e);
    });
  const size_t total = static_cast<size_t>(kProducers) * kPerProducer;
  size_t seen = 0;
  int64_t sum = 0;
  auto start = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  // One drain per frame; frames 1 ms apart (faster than a game's, so the
  // queue holds a frame's worth of events without the run taking long).
  while (seen < total) {
    seen += queue.Drain([&](Payload e) { sum += e->Reward; });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (auto& t : producers) t.join();
  if (sum == 42) std::puts("");
  return static_cast<double>(total) / seconds;
}

void Report(const char* name, double ours, const char* baselineName, double baseline, const char* unit, double ratio) {
  std::printf("%-40s ours %10.2f %s  %-26s %10.2f %s  ratio %.2fx\n", name, ours, unit, baselineName, baseline, unit, ratio);
}

template <class Queue>
double AllocationsPerEvent(int events, bool makePayload) {
  Queue queue;
  std::vector<Payload> made;
  for (int i = 0; i < events; ++i) made.push_back(std::make_shared<AdCloseEventArgs>());
  auto round = [&] {
    for (int i = 0; i < events; ++i) queue.Enqueue(makePayload ? std::make_shared<AdCloseEventArgs>() : made[i]);
    queue.Drain([](Payload) {});
  };
  round();  // warm
  long before = bench::CppAllocations();
  for (int r = 0; r < 10; ++r) round();
  return static_cast<double>(bench::CppAllocations() - before) / (10.0 * events);
}

double HubAllocationsPerEvent(int events) {
  platform::Logger::SetConsoleEnabled(false);
  platform::Settings::Install(platform::Settings::FromJson("{}"));
  Vantix::AdManager::BridgeFactory = [] { return std::make_shared<Vantix::AdClientBridge>(); };
  engine::World world;
  Vantix::SDKManager* hub = Vantix::SDKManager::Instance();
  // Ready events: the close and earned queues also write a log line per event.
  int64_t sum = 0;
  hub->LuaOnAdReady.Add([&](Vantix::SDKManager*, std::shared_ptr<Vantix::AdReadyEventArgs> e) { sum += e->Ready; });
  std::vector<std::shared_ptr<Vantix::AdReadyEventArgs>> made;
  for (int i = 0; i < events; ++i) made.push_back(std::make_shared<Vantix::AdReadyEventArgs>());
  auto round = [&] {
    for (const auto& e : made) hub->PostAdReady(e);
    hub->DrainQueues();
  };
  round();
  long before = bench::CppAllocations();
  for (int r = 0; r < 10; ++r) round();
  double perEvent = static_cast<double>(bench::CppAllocations() - before) / (10.0 * events);
  world.DestroyAll();
  return perEvent + (sum == 42 ? 1 : 0) * 0;
}

}  // namespace

int main() {
  auto payloads = MakePayloads();
  double ours = 0, baseline = 0;
  for (int r = 0; r < kRuns; ++r) {  // interleaved best-of, so a busy machine slows both alike
    ours = std::max(ours, EventsPerSecond<EventQueue<AdCloseEventArgs>>(payloads));
    baseline = std::max(baseline, EventsPerSecond<MutexDequeQueue>(payloads));
  }
  Report("hub queue, 4 producers (Mevents/s)", ours / 1e6, "mutex+deque", baseline / 1e6, "M/s", ours / baseline);
  bench_results::RecordRate("hub queue, 4 producers (Mevents/s)", ours / 1e6, "mutex+deque", baseline / 1e6, "M/s");

  const double oursAllocs = AllocationsPerEvent<EventQueue<AdCloseEventArgs>>(10'000, false);
  const double dequeAllocs = AllocationsPerEvent<MutexDequeQueue>(10'000, false);
  std::printf("%-40s ours %10.4f  mutex+deque %10.4f  (allocations per event once warm)\n", "hub queue allocations", oursAllocs,
              dequeAllocs);
  bench_results::RecordCost("hub queue allocations per event", oursAllocs, "mutex+deque", dequeAllocs, "allocations");
  const double withPayload = AllocationsPerEvent<EventQueue<AdCloseEventArgs>>(10'000, true);
  std::printf("%-40s ours %10.4f  (the producer's make_shared of the payload)\n", "allocations per event, payload made", withPayload);
  bench_results::RecordValue("allocations per event, payload made", withPayload, "allocations");
  const double hub = HubAllocationsPerEvent(10'000);
  std::printf("%-40s ours %10.4f  (ready events: post, drain, raise to a handler)\n", "whole hub allocations per event", hub);
  bench_results::RecordValue("whole hub allocations per event", hub, "allocations");
  return 0;
}
