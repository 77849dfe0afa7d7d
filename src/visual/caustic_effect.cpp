/*
 * Turns elapsed time into a frame texture and blend values and hands both to the renderer through
 * a property block. Evaluate is the pure timing part; Update advances the timer and applies its
 * result, while Start sets the values that hold before the first frame.
 */
#include "visual/caustic_effect.h"

#include <cmath>

#include "engine/time.h"

CausticEffect::Step CausticEffect::Evaluate(float timer, float fps, int frames, float intensity) {
  Step s;
  if (!(fps > 0) || frames <= 0) return s;
  const float a = 1 / fps;
  const float period = 3.0f * static_cast<float>(frames) * a;
  // With 4 frames at 9 fps the period is 12/9 s. A timer of 1.5 s wraps to about 0.167 s, which is
  // sub-step 1 of frame 0, half-way from part 1 to part 2.
  const float tau = std::fmod(timer, period);
  s.subStep = static_cast<int>(std::floor(tau / a));
  // Rounding at the period's end must not pick a frame past the last.
  if (s.subStep >= 3 * frames) s.subStep = 3 * frames - 1;
  s.frame = s.subStep / 3;
  const float part = static_cast<float>(s.subStep % 3);
  s.lerp = {part, part + 1, (tau - a * static_cast<float>(s.subStep)) / a, intensity};
  return s;
}

engine::Renderer* CausticEffect::Renderer() {
  if (!m_renderer) m_renderer = sceneObject()->GetComponent<engine::Renderer>();
  engine::Renderer* r = m_renderer.Get();
  // The block is read once, before this component's first write to it, and later calls keep what
  // has been set since.
  if (r && !propertiesRead_) {
    r->GetPropertyBlock(m_properties);
    propertiesRead_ = true;
  }
  return r;
}

void CausticEffect::Start() {
  engine::Renderer* r = Renderer();
  if (!r) return;
  m_properties.SetVector("_CausticTexSettings", m_offsetScaling);
  m_properties.SetVector("_Lerp", {1, 1, 1, 1});
  r->SetPropertyBlock(m_properties);
}

void CausticEffect::Update() {
  if (m_frames.empty()) return;
  engine::Renderer* r = Renderer();
  if (!r || !(m_fps > 0)) return;
  m_timer += engine::Time::deltaTime();
  const Step s = Evaluate(m_timer, m_fps, static_cast<int>(m_frames.size()), m_intensity);
  m_properties.SetTexture("_CausticTex", m_frames[static_cast<size_t>(s.frame)].Get());
  m_properties.SetVector("_Lerp", s.lerp);
  r->SetPropertyBlock(m_properties);
}
