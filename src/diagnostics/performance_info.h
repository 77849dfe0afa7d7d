// PerformanceInfo: an overlay with the frame rate and, unless only the frame
// rate is shown, the worker-thread and memory figures, coloured by thresholds.
// MipmapChecker's rule for the reference texture of a texture size lives here
// too (ChooseMipmapReference).
// Thread: main thread.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/math.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

struct WorkerThreadFigures {
  int32_t max = 0, min = 0, available = 0;
};

class PerformanceInfo : public engine::Component {
 public:
  // Where the figures come from; replaceable (tests, the host). Unset: no thread figures
  // are shown, the memory is the device bridge's, the interpreter counts 0.
  static inline std::function<WorkerThreadFigures()> WorkerThreads;
  static inline std::function<int64_t()> MemoryUsed;      // the process's resident bytes
  static inline std::function<int64_t()> LuaMemoryBytes;  // the interpreter's bytes

  engine::Ref<engine::Text> m_fpsText, m_memText, m_threadText;
  engine::Ref<engine::SceneObject> m_memThreadInfo;
  bool m_startWithFPSOnly = true;
  float m_memCheckTime = 1;
  float m_memCheckTimer = 0;
  int32_t m_fps = -1;
  int32_t m_threadMax = -1, m_threadMin = -1, m_threadAvailable = -1;

  bool fpsOnly() const { return m_fpsOnly; }
  void SetFpsOnly(bool value);

  void Awake() override;
  void Update() override;
  // One frame: `roundFps` shown, `unscaledDt` towards the next memory reading.
  void Step(int32_t roundFps, float unscaledDt);

  // The overlay's template: a frame-rate label, and the memory and thread labels
  // under "MemThreadInfo", wired to the component. The demo content ships the
  // same text ("Assets/Prefabs/Debug/PerformanceInfo.prefab").
  static const char* const kTemplate;
  // Builds the overlay from kTemplate under `parent` (the active scene's root when null);
  // scripts place it through its transform. Null when it could not be built.
  static PerformanceInfo* Create(engine::Transform* parent);

  static engine::Color FpsColor(int32_t fps);
  static engine::Color MemoryColor(int64_t bytes);

 private:
  void ShowThreads();
  void ShowMemory();
  bool m_fpsOnly = true;
};

// Index of the reference texture (0 = 128, ... 5 = 4096) for a w × h texture, -1 for none.
int ChooseMipmapReference(int64_t width, int64_t height);
