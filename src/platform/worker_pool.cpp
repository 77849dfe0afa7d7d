#include "platform/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "platform/log.h"

namespace platform {

WorkerPool::WorkerPool(int minThreads, int maxThreads)
    : min_(std::max(1, minThreads)), max_(std::max(std::max(1, minThreads), maxThreads)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

WorkerPool& WorkerPool::Shared() {
  // Never destroyed: work may still be posted while the process exits.
  static WorkerPool* pool = [] {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return new WorkerPool(cores, std::clamp(4 * cores, 8, 64));
  }();
  return *pool;
}

void WorkerPool::StartWorkerLocked() {
  threads_.emplace_back([this] { Run(); });
}

void WorkerPool::Post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    // A new worker only when none waits for work and the pool may grow.
    if (idle_ < static_cast<int>(queue_.size()) && static_cast<int>(threads_.size()) < max_) StartWorkerLocked();
  }
  wake_.notify_one();
}

void WorkerPool::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, nothing left
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    try {
      work();
    } catch (const std::exception& e) {
      Logger::Write(LogType::Error, std::string("[WorkerPool] work failed: ") + e.what());
    } catch (...) {
      Logger::Write(LogType::Error, "[WorkerPool] work failed");
    }
    lock.lock();
    --busy_;
  }
}

void WorkerPool::ParallelFor(size_t count, const std::function<void(size_t)>& work, size_t maxWorkers) {
  if (count == 0) return;
  // Helpers hold the shared state, not the caller's frame: one that starts
  // after every index was taken finds nothing to do, and the caller, which
  // takes indices too, never waits for a helper that is still queued.
  struct Shared {
    explicit Shared(std::function<void(size_t)> w) : work(std::move(w)) {}
    std::function<void(size_t)> work;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    size_t finished = 0;
    std::exception_ptr error;
  };
  auto shared = std::make_shared<Shared>(work);
  const size_t total = count;
  auto drain = [shared, total] {
    for (size_t i; (i = shared->next.fetch_add(1)) < total;) {
      std::exception_ptr failure;
      try {
        shared->work(i);
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(shared->mutex);
      if (failure && !shared->error) shared->error = failure;
      if (++shared->finished == total) shared->done.notify_all();
    }
  };
  size_t helpers = std::min<size_t>(count - 1, static_cast<size_t>(max_));
  if (maxWorkers > 0) helpers = std::min(helpers, maxWorkers - 1);
  for (size_t h = 0; h < helpers; ++h) Post(drain);
  drain();
  std::unique_lock lock(shared->mutex);
  shared->done.wait(lock, [&] { return shared->finished == total; });
  if (shared->error) std::rethrow_exception(shared->error);
}

WorkerPool::Figures WorkerPool::GetFigures() const {
  std::lock_guard lock(mutex_);
  return Figures{max_, min_, max_ - busy_};
}

}  // namespace platform
