/*
 * Moves a slider towards a target by a bounded amount per Step, with the speed chosen from the
 * distance between the two. SetValue only stores the target.
 */
#include "visual/ease_slider.h"

#include <algorithm>

#include "engine/time.h"

void EaseSlider::Awake() {
  if (!slider) slider = sceneObject()->GetComponent<engine::Slider>();
}

void EaseSlider::SetValue(float value) { m_value = std::clamp(value, 0.0f, 1.0f); }

float EaseSlider::GetValueForDisplay() const {
  engine::Slider* s = slider.Get();
  return s ? s->value() : 0.0f;
}

void EaseSlider::Update() { Step(engine::Time::deltaTime()); }

void EaseSlider::Step(float dt) {
  engine::Slider* s = slider.Get();
  if (dt == 0 || !enable || m_value == 0 || !s) return;
  double shown = s->value();
  double cap = m_value <= _fakeHoldProgress ? _fakeHoldProgress : 1.0;
  double room = cap - shown;
  double speed;
  if (m_value >= 1) {
    speed = s_maxProgressPerFrame;
  } else {
    double d = shown - m_value;
    if (d < -0.2) speed = s_fastProgressPerFrame;
    else if (d <= 0) speed = s_fastProgressPerFrame + d / 0.2 * s_progressDelta;
    else speed = s_slowProgressPerFrame;
  }
  // The room left limits the step and can be negative: with a target of 0.5 and 0.95 shown, the
  // bar drops to 0.9 at once.
  s->SetValue(static_cast<float>(shown + std::min(speed, room)));
  if (room <= 0.001 && consistencyCallback) consistencyCallback(m_value);
}
