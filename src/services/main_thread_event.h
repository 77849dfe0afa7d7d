// The services' events that scripts and player preferences may see: a
// callback from an SDK or Java thread hands its payload to the main thread,
// which raises the event during the next frame's posted work (before the
// components update, so the hub delivers it in that same frame).
// Thread: Add, Remove and Invoke on the main thread; RaiseOnMainThread from any.
#pragma once

#include <memory>

#include "engine/event.h"
#include "engine/main_thread.h"

namespace Vantix {

template <class T>
using ServiceEvent = engine::Event<std::shared_ptr<T>>;

// Raises `event` with `payload` on the main thread. The event belongs to a
// service that lives for the process, so it is still there when the work runs.
template <class T>
void RaiseOnMainThread(ServiceEvent<T>& event, std::shared_ptr<T> payload) {
  engine::MainThread::Post([&event, payload = std::move(payload)] { event.Invoke(payload); });
}

}  // namespace Vantix
