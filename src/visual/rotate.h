// Rotate: spins its object about the world y axis at 100 degrees a second,
// from the Euler angles it had when it started.
// Thread: main thread.
#pragma once

#include "engine/scene_object.h"

class Rotate : public engine::Component {
 public:
  engine::Vec3 angle;

  void Start() override { angle = transform().eulerAngles(); }
  void Update() override;
  void Step(float dt);
};
