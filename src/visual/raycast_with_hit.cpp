/*
 * Gives the engine's 3D and 2D ray queries one form, a hit record returned by value. The 3D casts
 * hand the query a default record to fill and return it. No state is kept between calls.
 */
#include "visual/raycast_with_hit.h"

#include <span>

using engine::Physics;
using engine::Physics2D;
using engine::RaycastHit;
using engine::RaycastHit2D;

RaycastHit RaycastWithHit::Raycast(const engine::Ray& ray) {
  RaycastHit hit;
  Physics::Raycast(ray, hit);
  return hit;
}

RaycastHit RaycastWithHit::RaycastWithLengthAndLayerMask(const engine::Ray& ray, float maxDistance, int layerMask) {
  RaycastHit hit;
  Physics::Raycast(ray, hit, maxDistance, layerMask);
  return hit;
}

RaycastHit2D RaycastWithHit::Raycast2D(const engine::Vec2& origin, const engine::Vec2& direction) {
  return Physics2D::Raycast(origin, direction);
}

RaycastHit2D RaycastWithHit::Raycast2DWithLengthAndLayerMask(const engine::Ray& ray, float maxDistance, int layerMask) {
  RaycastHit2D result[1];
  // The one-element buffer limits the answer to a single hit; a count of zero returns a default
  // record.
  if (Physics2D::GetRayIntersectionNonAlloc(ray, std::span<RaycastHit2D>(result), maxDistance, layerMask) == 0) return {};
  return result[0];
}
