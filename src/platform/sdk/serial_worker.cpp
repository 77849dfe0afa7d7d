/*
 * Keeps posted work in a map ordered by due time and then by sequence number, and one thread takes
 * it from the front. Run holds the mutex except while waiting or running an item.
 */
#include "platform/sdk/serial_worker.h"

#include <pthread.h>

namespace sdk {

SerialWorker::SerialWorker(std::string name) : thread_([this] { Run(); }) {
  pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SerialWorker::Post(std::function<void()> work, std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mutex_);
    work_.emplace(std::make_pair(Clock::now() + delay, sequence_++), std::move(work));
  }
  wake_.notify_all();
}

bool SerialWorker::WaitIdle(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return work_.empty() && !running_; });
}

void SerialWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (work_.empty()) {
      if (stopping_) return;
      idle_.notify_all();
      wake_.wait(lock);
      continue;
    }
    auto first = work_.begin();
    // Once stopping, delayed work runs immediately instead of holding up the destructor until it
    // is due.
    if (first->first.first > Clock::now() && !stopping_) {
      wake_.wait_until(lock, first->first.first);
      continue;
    }
    std::function<void()> work = std::move(first->second);
    work_.erase(first);
    running_ = true;
    lock.unlock();
    work();
    // Destroys the captures while the mutex is free, so their destructors may call Post without
    // deadlocking.
    work = nullptr;
    lock.lock();
    running_ = false;
  }
}

}  // namespace sdk
