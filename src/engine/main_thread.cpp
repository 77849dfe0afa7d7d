/*
 * Queues closures from other threads and runs them in Drain on the thread that calls it. Posting
 * and sorting happen under one mutex, while the jobs themselves run after it is released. Each
 * entry carries the earliest frame it may run in, compared with the frame counter that the frame
 * loop raises before draining.
 */
#include "engine/main_thread.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/debug.h"
#include "engine/time.h"

namespace engine {
namespace {

struct Posted {
  uint64_t notBeforeFrame;
  std::function<void()> work;
};

struct Queue {
  std::mutex mutex;
  std::vector<Posted> items;
  std::vector<Posted> running;  // reused between drains
};

// Never destroyed: SDK threads may still post while the process exits.
Queue& Q() {
  static Queue* q = new Queue();
  return *q;
}

}  // namespace

void MainThread::Post(std::function<void()> work) {
  std::lock_guard lock(Q().mutex);
  Q().items.push_back({0, std::move(work)});
}

void MainThread::PostNextFrame(std::function<void()> work) {
  std::lock_guard lock(Q().mutex);
  // Posted during frame 5, this stores 6, so a drain still running in frame 5 leaves it queued;
  // Post stores 0, which is due at any drain.
  Q().items.push_back({Time::frameCount() + 1, std::move(work)});
}

namespace {
std::atomic<std::thread::id> g_drainingThread{};
}

bool MainThread::IsCurrent() {
  const std::thread::id draining = g_drainingThread.load(std::memory_order_relaxed);
  return draining == std::thread::id{} || draining == std::this_thread::get_id();
}

void MainThread::Drain() {
  g_drainingThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  Queue& q = Q();
  uint64_t frame = Time::frameCount();
  {
    std::lock_guard lock(q.mutex);
    q.running.clear();
    std::vector<Posted> later;
    // Due jobs move out in posting order. Because they run unlocked, a job may post more work
    // without deadlock, and that work waits for a later drain.
    for (Posted& p : q.items) (p.notBeforeFrame <= frame ? q.running : later).push_back(std::move(p));
    q.items = std::move(later);
  }
  // One failing job is logged and does not cost the others their turn.
  for (Posted& p : q.running) {
    try {
      p.work();
    } catch (const std::exception& e) {
      Debug::LogException(e);
    } catch (...) {
      Debug::LogError("work posted to the main thread ended by an unknown exception");
    }
  }
  q.running.clear();
}

}  // namespace engine
