// A request type for driving the engine's lifecycle without HTTP or UDP: its
// operations complete at once (inline), on a completion thread, or never (until
// aborted). Plans say what each attempt does; a transport places the requests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "netlib/async_operation.h"
#include "netlib/base_request.h"
#include "netlib/network_client.h"
#include "netlib/request_transport.h"

namespace NetLibTest {

using NetLib::AsyncOperation;
using NetLib::ResultCode;

// The tick source of a test: moved by hand, never by the wall clock.
struct FakeClock {
  std::atomic<uint32_t> Now{static_cast<uint32_t>(INT32_MAX - 5000)};  // a few seconds before the 2^31 wrap
  void Install() { NetLib::SetTickSource([this] { return Now.load(); }); }
  static void Uninstall() { NetLib::SetTickSource({}); }
  void Advance(uint32_t ms) { Now.fetch_add(ms); }
};

// Completes operations on its own thread, each after an optional delay.
class CompletionThread {
 public:
  CompletionThread();
  ~CompletionThread();
  void Post(AsyncOperation* op, std::chrono::milliseconds delay, bool fail);
  std::thread::id Id() const { return thread_.get_id(); }

 private:
  struct Item {
    std::chrono::steady_clock::time_point due;
    AsyncOperation* op;
    bool fail;
  };
  void Run();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> items_;
  bool stop_ = false;
  std::thread thread_;
};

enum class Op { Sync, Thread, Never, ThreadFail };

// What a request context's attempts do. Shared by every attempt of one context
// (reached through the context's UserCtx).
struct TestPlan {
  std::vector<Op> Steps{Op::Sync};
  std::vector<ResultCode> Outcomes;  // per attempt (the last repeats); empty = Succeeded
  std::chrono::milliseconds Delay{0};
  uint64_t SoftDeadlineMs = 0;   // set SoftDeadLine this long after the start
  bool ThrowInBefore = false;
  bool IgnoreAbort = false;  // as a transfer that had already completed

  std::atomic<int> Attempts{0};    // placements
  std::atomic<int> Finishes{0};    // OnStepFinish calls
  std::mutex Mutex;
  std::vector<std::thread::id> StepThreads;
  std::vector<uint64_t> StartTicks;
  std::vector<std::thread::id> Threads() {
    std::lock_guard l(Mutex);
    return StepThreads;
  }
};

class TestOp : public AsyncOperation {};

class TestRequest : public NetLib::BaseRequest {
 public:
  TestRequest(bool udp, CompletionThread* completer) : udp_(udp), completer_(completer) {}

  int32_t ClassId() const noexcept override {
    return NetLib::ToId(udp_ ? NetLib::MessageClass::UdpRequest : NetLib::MessageClass::HttpRequest);
  }

  void Init(NetLib::NetworkClient& client, NetLib::RemotingCall& call, NetLib::RemotingBack& resp, TestPlan* plan,
            ResultCode planned);

  uint64_t GetMessageId() const noexcept override { return call_->MessageId; }
  StepFn OnStepBefore() override;
  void Abort(ResultCode rcode, std::string_view msg) override;
  void Clear() override;
  NetLib::ReportCtx& GetReport() override { return resp_->Report; }
  NetLib::RemotingBack* GetResponse() const noexcept override { return resp_; }
  void OnStepFinish() override;

 private:
  AsyncOperation* StepRun();

  const bool udp_;
  CompletionThread* const completer_;
  NetLib::RemotingCall* call_ = nullptr;
  NetLib::RemotingBack* resp_ = nullptr;
  TestPlan* plan_ = nullptr;
  ResultCode planned_ = ResultCode::Succeeded;
  size_t index_ = 0;
  TestOp ops_[2];
  std::atomic<AsyncOperation*> never_{nullptr};
  // 0 running, 1 aborted, 2 finished: the swap decides between abort and finish.
  std::atomic<int> state_{0};
  ResultCode abortCode_ = ResultCode::Unknown;
  std::string abortMsg_;
};

// Places test requests (or defers/fails them) and records what it placed.
class TestTransport : public NetLib::RequestTransport {
 public:
  enum class Mode { Place, Wait, Fail };
  TestTransport(bool udp, CompletionThread* completer) : udp_(udp), completer_(completer) {}

  NetLib::PlaceResult Place(NetLib::NetworkClient& client, NetLib::RemotingCall& call) override;

  std::atomic<Mode> PlaceMode{Mode::Place};
  std::atomic<int> Places{0};
  std::atomic<int> Created{0};  // request objects made new (not from the pool)
  std::vector<NetLib::RemotingCall*> Placed() {
    std::lock_guard l(mutex_);
    return placed_;
  }

 private:
  const bool udp_;
  CompletionThread* const completer_;
  std::mutex mutex_;
  std::vector<NetLib::RemotingCall*> placed_;
};

// Waits (really) until pred holds or the timeout passes; true when it held.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace NetLibTest
