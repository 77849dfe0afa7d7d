// BezierMove2D: moves its object along a cubic Bézier curve in x and y (z
// kept), in local or world coordinates, over a given time, with linear or
// sine easing, and calls back once on arrival.
// Thread: main thread.
#pragma once

#include <functional>

#include "engine/scene_object.h"

enum class EBezierPosType { Local = 0, World = 1 };
enum class EBezierEaseType { Linear = 0, Sin = 1 };

struct BezierConfig {
  engine::Vec2 from, control1, control2, to;
  EBezierPosType posType = EBezierPosType::World;
  EBezierEaseType easeType = EBezierEaseType::Linear;

  // The curve's point at t (0 … 1) after the easing.
  engine::Vec2 Evaluate(float t) const;
};

class BezierMove2D : public engine::Component {
 public:
  BezierConfig m_config;
  float m_moveTime = 0;
  float m_runTime = 0;
  bool m_running = false;
  std::function<void()> m_arriveCallback;

  void MoveTo(const BezierConfig& config, float time, std::function<void()> arriveCallback);

  void Update() override;
  // One frame of `dt` seconds (Update calls it with the frame time).
  void Step(float dt);
  // A disabled or destroyed mover never calls back.
  void OnDisable() override { m_arriveCallback = nullptr; }
  void OnDestroy() override { m_arriveCallback = nullptr; }

 private:
  void Place(const engine::Vec2& p);
};
