// Frame timing, as the frame loop sets it.
// Thread: main thread reads and the frame loop writes.
#pragma once

#include <atomic>
#include <cstdint>

namespace engine {

class Time {
 public:
  static float deltaTime() { return delta_; }                 // scaled frame time
  static float unscaledDeltaTime() { return unscaledDelta_; }
  static float fixedDeltaTime() { return fixedDelta_; }       // 0.02 s
  static float timeScale() { return timeScale_; }
  static void SetTimeScale(float scale) { timeScale_ = scale < 0 ? 0 : scale; }
  static double time() { return time_; }                      // scaled time since start
  static double unscaledTime() { return unscaledTime_; }
  static double timeSinceLevelLoad() { return time_ - levelLoadTime_; }
  // Readable from any thread (work posted for the next frame reads it).
  static uint64_t frameCount() { return frameCount_.load(std::memory_order_relaxed); }
  static double realtimeSinceStartup();

 private:
  friend class FrameLoop;
  friend class SceneManager;
  static inline float delta_ = 0;
  static inline float unscaledDelta_ = 0;
  static inline float fixedDelta_ = 0.02f;
  static inline float timeScale_ = 1;
  static inline double time_ = 0;
  static inline double unscaledTime_ = 0;
  static inline double levelLoadTime_ = 0;
  static inline std::atomic<uint64_t> frameCount_{0};
};

}  // namespace engine
