// An eased progress bar: the shown value creeps towards the target, holds at
// 90 % while the target lags, and runs to the end once the target reaches 1.
// Thread: main thread.
#pragma once

#include <functional>

#include "engine/scene_object.h"
#include "engine/ui.h"

class EaseSlider : public engine::Component {
 public:
  static inline float _fakeHoldProgress = 0.9f;
  static inline double s_maxProgressPerFrame = 1.0 / 60;
  static inline double s_fastProgressPerFrame = 1.0 / 120;
  static inline double s_slowProgressPerFrame = 1.0 / 600;
  static inline double s_progressDelta = s_fastProgressPerFrame - s_slowProgressPerFrame;

  float m_value = 0;
  bool enable = true;
  engine::Ref<engine::Slider> slider;
  std::function<void(float)> consistencyCallback;

  void SetValue(float value);
  float GetValue() const { return m_value; }
  float GetValueForDisplay() const;
  void Pause() { enable = false; }
  void Resume() { enable = true; }

  void Awake() override;
  void Update() override;
  // One display step for a frame of `dt` seconds (Update calls it with the frame time).
  void Step(float dt);
};
