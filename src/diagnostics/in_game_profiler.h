// InGameProfiler: the frame rate over a sample interval (time spent paused not
// counted), the play time, and device facts for scripts; Crash() ends the
// process with an access violation so that crash reporting can be checked.
// Thread: main thread. The first profiler registers itself and survives scene
// loads; later ones stay unregistered.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/event.h"
#include "engine/scene_object.h"

class InGameProfiler : public engine::Component {
 public:
  static inline engine::Ref<InGameProfiler> s_inst;
  // The system's low-memory notification (raised by the platform layer).
  static inline engine::Event<> LowMemory;

  float m_fpsCheckInterval = 1;
  float m_fps = 0;
  float m_fpsCheckTimer = 0;
  int32_t m_fpsFrameCount = 0;
  bool m_pause = false;
  bool m_frameFromBackground = false;
  double m_gameTime = 0;

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnApplicationPause(bool paused) override;
  void OnDestroy() override;
  // One frame of `unscaledDt` seconds (Update passes the engine's frame time).
  void Step(float unscaledDt);

  static int64_t gameTime();
  static int64_t monoMemory();
  static float monoMemoryInMB() { return static_cast<float>(monoMemory()) / 1048576.0f; }
  static float fps();
  static int32_t roundFps();
  static std::string processorType();
  static int32_t processorCount();
  static int32_t processorFrequency();
  static int32_t systemMem();
  static int32_t batteryLevel();
  static std::pair<int32_t, int32_t> resolution();
  static std::string gpu();
  static std::string gpuType();
  static int32_t maxTextureSize();
  static int32_t astcSupport();
  [[noreturn]] static void Crash();

 private:
  void OnLowMemory();
  int lowMemoryHandler_ = 0;
  bool subscribed_ = false;
};
