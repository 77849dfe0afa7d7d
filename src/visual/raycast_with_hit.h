// Ray casts that return the engine's hit record for scripts (all zero on a miss).
// Thread: main thread.
#pragma once

#include "engine/physics/physics.h"

class RaycastWithHit {
 public:
  // Along the ray, unlimited distance, default layers.
  static engine::RaycastHit Raycast(const engine::Ray& ray);
  static engine::RaycastHit RaycastWithLengthAndLayerMask(const engine::Ray& ray, float maxDistance, int layerMask);
  // From a point in a direction in the x-y plane.
  static engine::RaycastHit2D Raycast2D(const engine::Vec2& origin, const engine::Vec2& direction);
  // The first 2D collider the 3D ray meets within maxDistance on the mask's layers; allocates nothing.
  static engine::RaycastHit2D Raycast2DWithLengthAndLayerMask(const engine::Ray& ray, float maxDistance, int layerMask);
};
