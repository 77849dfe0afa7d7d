// Asynchronous tasks: eager C++20 coroutines awaited on the main thread.
// Thread: main thread. A task starts running when called and runs until its
// first wait; whoever completes what it waits for resumes it on the main
// thread (the frame loop, or a callback that itself runs on the main thread).
//
//   Task<bool> LoadAll() {
//     FromCallback<Asset*> load{start};  // awaitables are named locals (below)
//     auto* a = co_await load;
//     co_return a != nullptr;
//   }
//   co_await LoadAll();            // from a task or a routine
//   LoadAll().Detach();            // fire and forget
//
// GCC 12 destroys a temporary awaitable that holds a lambda or a std::function
// twice when it is created inside the co_await expression: always name the
// awaitable first, then co_await the local.
//
// Dropping an unfinished Task detaches it: it runs on and frees itself at the
// end. An exception leaving a task is rethrown to whoever awaits it, or logged
// when nobody does.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "engine/block_pool.h"
#include "engine/routine.h"

namespace engine {

void LogUnobservedTaskException(std::exception_ptr e);

template <class T>
class Task;

namespace task_detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr exception;
  bool detached = false;
  std::suspend_never initial_suspend() noexcept { return {}; }
  void unhandled_exception() { exception = std::current_exception(); }
  // Frames come from the block pool: a task that ends gives its frame to the next one of its size.
  static void* operator new(std::size_t size) { return block_pool::Allocate(size); }
  static void operator delete(void* frame, std::size_t size) noexcept { block_pool::Free(frame, size); }
};

template <class P>
struct FinalAwaiter {
  bool await_ready() noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
    P& p = h.promise();
    if (p.continuation) return p.continuation;
    if (p.detached) {
      if (p.exception) LogUnobservedTaskException(p.exception);
      h.destroy();
    }
    return std::noop_coroutine();
  }
  void await_resume() noexcept {}
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  FinalAwaiter<Promise> final_suspend() noexcept { return {}; }
  template <class U>
  void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
  T Take() {
    if (exception) std::rethrow_exception(exception);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object();
  FinalAwaiter<Promise> final_suspend() noexcept { return {}; }
  void return_void() {}
  void Take() {
    if (exception) std::rethrow_exception(exception);
  }
};

}  // namespace task_detail

template <class T = void>
class Task {
 public:
  using promise_type = task_detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) : handle_(h) {}
  Task(Task&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      Release();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  ~Task() { Release(); }

  bool IsCompleted() const { return handle_ && handle_.done(); }
  // The result of a finished task (rethrows its exception).
  T Result() { return handle_.promise().Take(); }
  void Detach() { Release(); }

  // Awaited from another task: resumed when this one ends.
  bool await_ready() const noexcept { return !handle_ || handle_.done(); }
  template <class P>
  void await_suspend(std::coroutine_handle<P> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
  }
  // Awaited from a routine: the routine looks once per frame.
  void await_suspend(Routine::Handle awaiting) {
    Handle h = handle_;
    ParkChain(awaiting, [h] { return h.done(); });
  }
  T await_resume() { return handle_.promise().Take(); }

 private:
  void Release() {
    if (!handle_) return;
    if (handle_.done()) {
      handle_.destroy();
    } else {
      handle_.promise().detached = true;
    }
    handle_ = {};
  }
  Handle handle_;
};

namespace task_detail {
template <class T>
Task<T> Promise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace task_detail

// Awaits a callback-style operation: `start` receives a resolver to call once
// (on the main thread) with the result; calling it again does nothing.
template <class T>
struct FromCallback {
  std::function<void(std::function<void(T)>)> start;

  struct State {
    std::optional<T> value;
    std::coroutine_handle<> waiting;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  bool await_ready() {
    Begin();
    return state->value.has_value();
  }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    state->waiting = h;
  }
  T await_resume() { return std::move(*state->value); }

 private:
  void Begin() {
    std::weak_ptr<State> weak = state;
    start([weak](T v) {
      auto s = weak.lock();
      if (!s || s->value) return;
      s->value.emplace(std::move(v));
      if (auto h = std::exchange(s->waiting, {})) h.resume();
    });
  }
};

}  // namespace engine
