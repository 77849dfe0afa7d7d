/*
 * Builds a camera's six inward planes in camera space, where the formulas are simple, then rotates
 * and shifts them into the world. The result is a snapshot and must be built again when the camera
 * or the screen's aspect changes.
 */
#include "engine/render/frustum.h"

#include <cmath>
#include <numbers>

#include "engine/render/camera.h"

namespace engine {
namespace {

Plane Normalised(Vec3 n, float d) {
  const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  return len > 0 ? Plane{n * (1 / len), d / len} : Plane{n, d};
}

}  // namespace

Frustum Frustum::Of(const Camera& camera) {
  // Planes in the camera's own space first (it looks along +z), then turned into the world.
  Frustum f;
  const float aspect = camera.aspect();
  if (camera.orthographic) {
    const float h = camera.orthographicSize, w = h * aspect;
    f.planes[0] = {{1, 0, 0}, w};
    f.planes[1] = {{-1, 0, 0}, w};
    f.planes[2] = {{0, 1, 0}, h};
    f.planes[3] = {{0, -1, 0}, h};
  } else {
    const float ty = std::tan(camera.fieldOfView * std::numbers::pi_v<float> / 360.0f), tx = ty * aspect;
    // The left edge lies at x = -tx * z, where 1 * x + tx * z is zero; points further right come
    // out positive.
    f.planes[0] = Normalised({1, 0, tx}, 0);
    f.planes[1] = Normalised({-1, 0, tx}, 0);
    f.planes[2] = Normalised({0, 1, ty}, 0);
    f.planes[3] = Normalised({0, -1, ty}, 0);
  }
  f.planes[4] = {{0, 0, 1}, -camera.nearClipPlane};
  f.planes[5] = {{0, 0, -1}, camera.farClipPlane};
  const Vec3 pos = camera.transform().position();
  const Quat rot = camera.transform().rotation();
  for (Plane& p : f.planes) {
    p.normal = rot * p.normal;
    // Uses the normal already rotated above. An unrotated camera at z 10 with near 0.3 gets
    // distance -10.3, so the plane passes through z = 10.3.
    p.distance -= p.normal.x * pos.x + p.normal.y * pos.y + p.normal.z * pos.z;
  }
  return f;
}

}  // namespace engine
