// A one-shot flag a test thread can wait on, safe to destroy as soon as Wait
// returns: Set notifies while it still holds the lock.
// Thread: any.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tembra::test {

class Signal {
 public:
  void Set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
  }
  bool IsSet() {
    std::lock_guard lock(mutex_);
    return set_;
  }
  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return set_; });
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace tembra::test
