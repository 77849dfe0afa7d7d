/*
 * Adds 100 * dt degrees to the stored angle, 2 for a dt of 0.02, and writes all three axes back,
 * replacing rotation set elsewhere.
 */
#include "visual/rotate.h"

#include "engine/time.h"

void Rotate::Update() { Step(engine::Time::deltaTime()); }

void Rotate::Step(float dt) {
  angle.y += 100 * dt;
  transform().SetEulerAngles(angle);
}
