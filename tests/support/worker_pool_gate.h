// Keeps every worker of the shared pool busy until released, so a test can
// show that some work waits for the pool instead of running on the caller's
// thread. Thread: construct and release on one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/worker_pool.h"

namespace tembra::test {

class WorkerPoolGate {
 public:
  // More blockers than the pool ever runs at once: whatever is posted after
  // them waits in the queue, whatever the machine's core count.
  static constexpr int kBlockers = 64;

  WorkerPoolGate() : state_(std::make_shared<State>()) {
    for (int i = 0; i < kBlockers; ++i)
      platform::WorkerPool::Shared().Post([state = state_] {
        std::unique_lock lock(state->mutex);
        // Bounded, so a test that fails before releasing cannot hang the pool for long.
        state->opened.wait_for(lock, std::chrono::seconds(20), [&] { return state->open; });
      });
  }
  ~WorkerPoolGate() { Release(); }
  WorkerPoolGate(const WorkerPoolGate&) = delete;
  WorkerPoolGate& operator=(const WorkerPoolGate&) = delete;

  void Release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->open = true;
    }
    state_->opened.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tembra::test
