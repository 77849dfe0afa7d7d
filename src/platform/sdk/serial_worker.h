// SerialWorker: one thread that runs posted work in due order, the way an
// SDK's own background thread does. Thread: Post from any thread; the work
// runs on the worker's thread. Work posted with the same due time runs in
// posting order. Destruction runs what is still queued, then joins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace sdk {

class SerialWorker {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SerialWorker(std::string name);
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void Post(std::function<void()> work, std::chrono::milliseconds delay = {});
  // True once nothing is queued or running; waits at most until `deadline`.
  bool WaitIdle(Clock::time_point deadline);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::multimap<std::pair<Clock::time_point, uint64_t>, std::function<void()>> work_;
  uint64_t sequence_ = 0;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sdk
