// Work handed to the main thread: other threads post, the frame loop runs the
// posted work once per frame. Thread: Post from any thread; Drain on the main thread.
#pragma once

#include <functional>

namespace engine {

class MainThread {
 public:
  // Runs `work` on the main thread during the next frame's drain.
  static void Post(std::function<void()> work);
  // Runs `work` during the drain of the frame after the current one.
  static void PostNextFrame(std::function<void()> work);
  // Runs everything posted before this frame began.
  static void Drain();
  // True on the thread that drains; before the first drain, on every thread
  // (start-up runs before the frame loop).
  static bool IsCurrent();
};

}  // namespace engine
