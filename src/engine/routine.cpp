#include "engine/routine.h"

#include "engine/debug.h"
#include "engine/main_thread.h"
#include "engine/time.h"

namespace engine {

void Routine::promise_type::unhandled_exception() {
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception& e) {
    Debug::LogException(e);
  } catch (...) {
    Debug::LogError("routine ended by an unknown exception");
  }
  // The chain ends here: nothing resumes a parent that was waiting on it.
  if (chain) chain->done = true;
  continuation = {};
}

void Routine::Start() {
  if (!handle_ || handle_.promise().chain) return;
  auto chain = std::make_shared<RoutineChain>();
  handle_.promise().chain = chain;
  chain->leaf = handle_;
  Step();
}

void Routine::Step() {
  if (!handle_) return;
  RoutineChain* chain = handle_.promise().chain.get();
  if (!chain || chain->done || !chain->leaf) return;
  if (Time::frameCount() < chain->readyFrame) return;
  if (chain->ready && !chain->ready()) return;
  // Only locals after resume: the Routine object itself may move while its
  // coroutine runs (its owner's list can grow).
  Handle top = handle_;
  std::coroutine_handle<> leaf = std::exchange(chain->leaf, {});
  chain->ready = nullptr;
  leaf.resume();
  if (top.done()) top.promise().chain->done = true;
}

void ParkChain(Routine::Handle h, std::function<bool()> ready) {
  RoutineChain& chain = *h.promise().chain;
  chain.leaf = h;
  chain.ready = std::move(ready);
  chain.readyFrame = Time::frameCount() + 1;
}

void ResumeNextFrame(std::coroutine_handle<> h) {
  MainThread::PostNextFrame([h] { h.resume(); });
}

void WaitSeconds::await_suspend(Routine::Handle h) {
  double until = Time::time() + seconds;
  ParkChain(h, [until] { return Time::time() >= until; });
}

}  // namespace engine
