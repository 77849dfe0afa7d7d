// Events for waking a waiting thread.
// Thread: any thread may Set; one or more may Wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// An auto-reset event: Set wakes one waiter (or the next one to wait), and the
// event returns to unset as that waiter leaves Wait.
class AutoResetEvent {
 public:
  explicit AutoResetEvent(bool initiallySet = false) : signaled_(initiallySet) {}

  // Notifies while holding the lock, so a waiter that wakes and destroys the
  // event cannot free it under a Set still in progress.
  void Set() {
    std::lock_guard lock(mutex_);
    signaled_ = true;
    cv_.notify_one();
  }

  // Returns true when the event was set, false on time-out.
  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return signaled_; })) return false;
    signaled_ = false;
    return true;
  }

  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return signaled_; });
    signaled_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_;
};

// A manual-reset event: once Set, every waiter passes until Reset.
class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool initiallySet = false) : signaled_(initiallySet) {}

  void Set() {
    std::lock_guard lock(mutex_);
    signaled_ = true;
    cv_.notify_all();
  }

  void Reset() {
    std::lock_guard lock(mutex_);
    signaled_ = false;
  }

  bool IsSet() {
    std::lock_guard lock(mutex_);
    return signaled_;
  }

  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return signaled_; });
  }

  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return signaled_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_;
};

}  // namespace platform
