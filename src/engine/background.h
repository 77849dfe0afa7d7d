// Work moved off the main thread: `work` runs on the process's worker pool
// (platform/worker_pool.h) and `then` receives its result on the main thread,
// during the drain of a frame after it finished (MainThread::Post).
// Thread: call from any thread; `then` always runs on the main thread.
// Ownership: `work` must not touch engine objects (they belong to the main
// thread); it gets what it needs by value and hands back a value.
// Failures: an exception thrown by `work` is logged and `then` receives a
// value-initialised T, so whoever waits for the result is never left waiting.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "engine/main_thread.h"
#include "platform/log.h"
#include "platform/worker_pool.h"

namespace engine {

// `then` (and what it holds) moves to the main thread whole: the worker keeps
// no copy, so nothing it captured is ever destroyed on the worker.
template <class T>
void RunInBackground(std::function<T()> work, std::function<void(T)> then) {
  platform::WorkerPool::Shared().Post([work = std::move(work), then = std::move(then)]() mutable {
    auto result = std::make_shared<T>();
    try {
      *result = work();
    } catch (const std::exception& e) {
      platform::Logger::Write(platform::LogType::Error, std::string("[Background] ") + e.what());
    }
    MainThread::Post([then = std::move(then), result] { then(std::move(*result)); });
  });
}

}  // namespace engine
