// Ray casts against colliders: 3D boxes and spheres (Physics) and 2D boxes
// and circles in the x-y plane (Physics2D). A collider takes part while it
// is enabled and its object active; layer masks select objects by layer.
// Thread: main thread.
//
// Hit records are plain values, all zero (no collider) on a miss. A 3D ray
// that starts inside a collider does not hit it; a 2D ray that starts
// inside one hits it at distance 0, its normal against the direction.
#pragma once

#include <cstdint>
#include <span>

#include "engine/math.h"
#include "engine/scene_object.h"

namespace engine {

struct Ray {
  Vec3 origin;
  Vec3 direction{0, 0, 1};  // normalised by the ray casts
  Vec3 GetPoint(float distance) const { return origin + direction * distance; }
};

class Collider : public Component {
 public:
  Collider();
  ~Collider() override;
  // Where the ray enters this collider within maxDistance: true with the distance and the normal there.
  virtual bool Intersect(const Ray& ray, float maxDistance, float& distance, Vec3& normal) const = 0;
};

class BoxCollider : public Collider {
 public:
  Vec3 center;
  Vec3 size{1, 1, 1};
  bool Intersect(const Ray& ray, float maxDistance, float& distance, Vec3& normal) const override;
};

class SphereCollider : public Collider {
 public:
  Vec3 center;
  float radius = 0.5f;
  bool Intersect(const Ray& ray, float maxDistance, float& distance, Vec3& normal) const override;
};

class Collider2D : public Component {
 public:
  Collider2D();
  ~Collider2D() override;
  Vec2 offset;
  // Whether the world point (x, y) lies inside the shape.
  virtual bool OverlapPoint(const Vec2& point) const = 0;
  // Where the 2D ray (unit direction) enters within maxDistance.
  virtual bool Intersect(const Vec2& origin, const Vec2& direction, float maxDistance, float& distance, Vec2& normal) const = 0;
};

class BoxCollider2D : public Collider2D {
 public:
  Vec2 size{1, 1};
  bool OverlapPoint(const Vec2& point) const override;
  bool Intersect(const Vec2& origin, const Vec2& direction, float maxDistance, float& distance, Vec2& normal) const override;
};

class CircleCollider2D : public Collider2D {
 public:
  float radius = 0.5f;
  bool OverlapPoint(const Vec2& point) const override;
  bool Intersect(const Vec2& origin, const Vec2& direction, float maxDistance, float& distance, Vec2& normal) const override;
};

struct RaycastHit {
  Vec3 point;
  Vec3 normal;
  float distance = 0;
  Collider* collider = nullptr;
  Transform* transform() const { return collider ? &collider->transform() : nullptr; }
};

struct RaycastHit2D {
  Vec2 point;
  Vec2 normal;
  float distance = 0;
  float fraction = 0;  // distance over the cast's length (0 for an unlimited cast)
  Collider2D* collider = nullptr;
  Transform* transform() const { return collider ? &collider->transform() : nullptr; }
};

constexpr float kInfinity = 3.4028235e38f;

class Physics {
 public:
  static constexpr int IgnoreRaycastLayer = 1 << 2;
  static constexpr int DefaultRaycastLayers = ~IgnoreRaycastLayer;
  // The nearest collider the ray enters within maxDistance on the mask's layers.
  static bool Raycast(const Ray& ray, RaycastHit& hit, float maxDistance = kInfinity, int layerMask = DefaultRaycastLayers);
};

class Physics2D {
 public:
  static constexpr int DefaultRaycastLayers = ~Physics::IgnoreRaycastLayer;
  // The nearest 2D collider along the ray from `origin`; a miss is all zero.
  static RaycastHit2D Raycast(const Vec2& origin, const Vec2& direction, float distance = kInfinity,
                              int layerMask = DefaultRaycastLayers);
  // 2D colliders that a 3D ray meets where it crosses each collider's plane
  // (z of its object), nearest first, at most results.size(); the count. Allocates nothing.
  static int GetRayIntersectionNonAlloc(const Ray& ray, std::span<RaycastHit2D> results, float distance = kInfinity,
                                        int layerMask = DefaultRaycastLayers);
};

}  // namespace engine
