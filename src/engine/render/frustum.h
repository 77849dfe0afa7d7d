// The part of the world a camera shows: six planes facing inwards. A sphere
// is in view when it lies on the inner side of every plane or crosses one.
// Plain values, main thread (it reads the camera's transform once).
#pragma once

#include "engine/math.h"

namespace engine {

class Camera;

struct Plane {
  Vec3 normal;     // unit, pointing into the view
  float distance;  // a point p is inside when dot(normal, p) + distance >= 0
};

struct Frustum {
  Plane planes[6];  // left, right, bottom, top, near, far

  static Frustum Of(const Camera& camera);
  bool IntersectsSphere(const Vec3& centre, float radius) const {
    for (const Plane& p : planes)
      if (p.normal.x * centre.x + p.normal.y * centre.y + p.normal.z * centre.z + p.distance < -radius) return false;
    return true;
  }
};

}  // namespace engine
