// The process's pool of worker threads for work that may run beside the main
// thread (packing archives, and whatever else splits into independent parts).
// Thread: any. Threads start when work needs them, up to the maximum, and
// stay until the pool ends; the shared pool lives for the process.
//
// Figures follow the engine's usual thread-pool numbers: the maximum and
// minimum worker counts, and how many more workers could start work now
// (the maximum less the busy ones).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class WorkerPool {
 public:
  struct Figures {
    int32_t max = 0, min = 0, available = 0;
  };

  // min: the minimum the pool reports; max: the most workers it runs. A
  // worker, once started, stays until the pool ends.
  WorkerPool(int minThreads, int maxThreads);
  // Runs what is queued, then joins every worker.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The process's pool: as many ready workers as cores, at most four times that (8 to 64).
  static WorkerPool& Shared();

  // Runs `work` on a worker; an exception it throws is logged.
  void Post(std::function<void()> work);
  // Calls work(i) for every i below `count`, on up to `maxWorkers` threads
  // (0: as many as the pool has) counting the calling thread, and returns when
  // all calls ended; the first exception thrown is rethrown here after that.
  void ParallelFor(size_t count, const std::function<void(size_t)>& work, size_t maxWorkers = 0);

  Figures GetFigures() const;

 private:
  void StartWorkerLocked();
  void Run();

  const int min_, max_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  int busy_ = 0;
  int idle_ = 0;
  bool stopping_ = false;
};

}  // namespace platform
