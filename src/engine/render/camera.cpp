/*
 * Maps points between world space and screen pixels, and builds the matrices for drawing. Both
 * point conversions scale by ViewHeightAt, the visible world height at a depth, so they undo each
 * other for points in front of the camera when given the same screen size.
 */
#include "engine/render/camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/world.h"

namespace engine {

void Screen::SetResolution(int width, int height) {
  // At least 1 each, so aspect() never divides by zero.
  width_ = std::max(1, width);
  height_ = std::max(1, height);
}

Camera* Camera::main() {
  if (!World::HasCurrent()) return nullptr;
  const SceneObject* o = World::Current().FindObjectWithTag("MainCamera", [](const SceneObject& candidate) {
    const Camera* c = candidate.GetComponent<Camera>();
    return c && c->isActiveAndEnabled();
  });
  return o ? o->GetComponent<Camera>() : nullptr;
}

float Camera::aspect() const { return static_cast<float>(Screen::width()) / static_cast<float>(Screen::height()); }

Matrix4x4 Camera::worldToCameraMatrix() const {
  const Transform& t = transform();
  // The inverse of the camera's placement: move its position to the origin first, then undo its
  // rotation.
  return Matrix4x4::Rotate(t.rotation().Inverse()) * Matrix4x4::Translate(t.position() * -1.0f);
}

Matrix4x4 Camera::projectionMatrix() const {
  if (!orthographic) return Matrix4x4::Perspective(fieldOfView, aspect(), nearClipPlane, farClipPlane);
  const float h = orthographicSize, w = orthographicSize * aspect();
  return Matrix4x4::Ortho(-w, w, -h, h, nearClipPlane, farClipPlane);
}

float Camera::ViewHeightAt(float distance) const {
  if (orthographic) return orthographicSize * 2;
  // Degrees times pi / 360 is half the angle in radians: 60 degrees at distance 10 gives 2 * 10 *
  // tan(30°), about 11.55.
  return 2 * distance * std::tan(fieldOfView * std::numbers::pi_v<float> / 360.0f);
}

Vec3 Camera::WorldToScreenPoint(const Vec3& world, int w, int h) const {
  const Transform& t = transform();
  const Vec3 local = t.rotation().Inverse() * (world - t.position());
  const float half = ViewHeightAt(local.z) / 2;
  // At or behind a perspective camera there is no projection, so the screen centre is returned;
  // callers can tell from z.
  if (!(half > 0)) return {static_cast<float>(w) / 2, static_cast<float>(h) / 2, local.z};
  const float pixelsPerUnit = static_cast<float>(h) / 2 / half;
  return {static_cast<float>(w) / 2 + local.x * pixelsPerUnit, static_cast<float>(h) / 2 + local.y * pixelsPerUnit, local.z};
}

Vec3 Camera::ScreenToWorldPoint(const Vec3& screen, int w, int h) const {
  const Transform& t = transform();
  const float half = ViewHeightAt(screen.z) / 2;
  // One scale serves both axes: orthographicSize 5 on 2000 pixels of height is 0.005 units per
  // pixel.
  const float unitsPerPixel = h > 0 ? half * 2 / static_cast<float>(h) : 0;
  const Vec3 local{(screen.x - static_cast<float>(w) / 2) * unitsPerPixel, (screen.y - static_cast<float>(h) / 2) * unitsPerPixel,
                   screen.z};
  return t.position() + t.rotation() * local;
}

}  // namespace engine
