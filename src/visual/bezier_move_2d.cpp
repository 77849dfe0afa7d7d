/*
 * Plays one curve move at a time. MoveTo stores the move and puts the object on the start point;
 * Update then feeds the frame time to Step, which evaluates the curve and places the object until
 * the time is used up.
 */
#include "visual/bezier_move_2d.h"

#include <cmath>
#include <numbers>

#include "engine/time.h"

engine::Vec2 BezierConfig::Evaluate(float t) const {
  if (easeType == EBezierEaseType::Sin) t = std::sin(t * std::numbers::pi_v<float> / 2);
  const float u = 1 - t;
  const float a = u * u * u, b = 3 * t * u * u, c = 3 * t * t * u, d = t * t * t;
  return {a * from.x + b * control1.x + c * control2.x + d * to.x, a * from.y + b * control1.y + c * control2.y + d * to.y};
}

// A move still running is replaced, and its callback is dropped without being called. The config
// is stored before Place, which reads the coordinate space from it.
void BezierMove2D::MoveTo(const BezierConfig& config, float time, std::function<void()> arriveCallback) {
  m_config = config;
  m_moveTime = time;
  m_running = true;
  m_runTime = 0;
  Place(config.from);
  m_arriveCallback = std::move(arriveCallback);
}

void BezierMove2D::Update() { Step(engine::Time::deltaTime()); }

void BezierMove2D::Step(float dt) {
  if (!m_running) return;
  m_runTime += dt;
  // The last frame lands on the end point instead of passing it.
  const float t = m_moveTime > 0 ? std::min(1.0f, m_runTime / m_moveTime) : 1.0f;
  Place(m_config.Evaluate(t));
  if (m_moveTime <= m_runTime) {
    m_running = false;
    // Taken out of the member before the call, so that a callback which starts the next move with
    // MoveTo keeps its new callback.
    std::function<void()> callback = std::move(m_arriveCallback);
    m_arriveCallback = nullptr;
    if (callback) callback();
  }
}

void BezierMove2D::Place(const engine::Vec2& p) {
  engine::Transform& t = transform();
  if (m_config.posType == EBezierPosType::Local) {
    const engine::Vec3 now = t.localPosition();
    t.SetLocalPosition({p.x, p.y, now.z});
  } else {
    const engine::Vec3 now = t.position();
    t.SetPosition({p.x, p.y, now.z});
  }
}
