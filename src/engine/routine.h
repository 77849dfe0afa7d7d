// Resumable routines: C++20 coroutines stepped once per frame by the frame loop.
// Thread: main thread only.
//
//   Routine Blink() {
//     co_await NextFrame{};          // resume on the next frame
//     co_await OtherRoutine();       // run a nested routine to its end
//     WaitUntil ready{[&] { return done; }};  // named: see the note in task.h
//     co_await ready;
//     WaitSeconds pause{0.5f};
//     co_await pause;
//   }
//   component->StartRoutine(Blink());
//
// A routine runs synchronously up to its first wait when started. A nested
// routine runs at once inside the co_await and hands control back to its
// parent in the same step when it ends. An exception that leaves a routine is
// logged and ends that routine chain. Destroying a Routine destroys its frame
// and every nested routine it is waiting on.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace engine {

// What a chain of nested routines is waiting for; shared by every routine of the chain.
struct RoutineChain {
  std::coroutine_handle<> leaf;          // the innermost suspended routine
  std::function<bool()> ready;           // resume when this returns true (empty: next step)
  uint64_t readyFrame = 0;               // never resume before this frame
  bool done = false;
};

class Routine {
 public:
  struct promise_type {
    std::shared_ptr<RoutineChain> chain;
    std::coroutine_handle<> continuation;

    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        promise_type& p = h.promise();
        if (p.continuation) return p.continuation;
        if (p.chain) p.chain->done = true;
        return std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception();
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : handle_(h) {}
  Routine(Routine&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      Reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  ~Routine() { Reset(); }

  bool Valid() const { return static_cast<bool>(handle_); }
  bool Done() const { return !handle_ || handle_.done(); }
  // True once the chain ended, also when a nested routine ended it by throwing.
  bool ChainDone() const { return handle_ && handle_.promise().chain && handle_.promise().chain->done; }

  // Top-level use: start the routine, then Step() once per frame until Done().
  void Start();
  void Step();

  // Nested use: `co_await child` runs the child inside the parent's chain.
  bool await_ready() const noexcept { return Done(); }
  std::coroutine_handle<> await_suspend(Handle parent) noexcept {
    handle_.promise().continuation = parent;
    handle_.promise().chain = parent.promise().chain;
    return handle_;
  }
  void await_resume() const noexcept {}

 private:
  void Reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  Handle handle_;
};

// Parks a routine chain until `ready` holds, and never before the next frame.
void ParkChain(Routine::Handle h, std::function<bool()> ready);
// Resumes `h` on the main thread during the next frame (for coroutines that are not routines).
void ResumeNextFrame(std::coroutine_handle<> h);

// Wait one frame.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) { ParkChain(h, nullptr); }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) { ResumeNextFrame(h); }
  void await_resume() const noexcept {}
};

// Wait until a condition holds; it is tested once per frame, first on the next frame.
struct WaitUntil {
  std::function<bool()> condition;
  bool await_ready() const { return false; }
  void await_suspend(Routine::Handle h) { ParkChain(h, std::move(condition)); }
  void await_resume() const noexcept {}
};

// Wait for scaled game time to pass.
struct WaitSeconds {
  float seconds;
  bool await_ready() const noexcept { return seconds <= 0; }
  void await_suspend(Routine::Handle h);
  void await_resume() const noexcept {}
};

}  // namespace engine
