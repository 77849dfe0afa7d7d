/*
 * Answers ray and point queries by walking a registry that colliders join in their constructors
 * and leave in their destructors. The casts normalise the direction, skip colliders that are
 * inactive or off the mask, and let each remaining shape do its own test. Boxes are tested in
 * their local space with a shared slab routine, spheres and circles in world space with a
 * quadratic. The single-hit casts keep the nearest result, while GetRayIntersectionNonAlloc keeps
 * a sorted list in the caller's span. A query must not create or destroy colliders while it walks
 * the registry.
 */
#include "engine/physics/physics.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace engine {
namespace {

float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }
Vec3 Normalised(const Vec3& v) {
  const float l = Length(v);
  return l > 0 ? v * (1 / l) : Vec3{};
}
float MaxAbs(const Vec3& s) { return std::max({std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)}); }

// A normal of the collider's local space in the world: through the inverse scale, then the rotation.
Vec3 WorldNormal(const Transform& t, const Vec3& local) {
  return Normalised(t.rotation() * Vec3::Divide(local, t.lossyScale()));
}

// The mask has one bit per layer number: layer 5 is tested against 1 << 5, which is 32.
bool OnLayers(const Component& c, int mask) { return (mask & (1 << c.sceneObject()->layer())) != 0; }

// Where a ray (origin inside or outside) enters the box [lo, hi] along `axes` axes; the entering axis and side.
bool Slabs(const float* o, const float* d, const float* lo, const float* hi, int axes, float& tEnter, int& axis, float& side,
           bool& inside) {
  // The ray is inside the box where its intervals on the separate axes overlap, so tMin takes the
  // latest entry and tMax the earliest exit. On one axis with o = -3, d = 1 and faces at -1 and 1,
  // entry is 2 and exit 4, through the low side.
  float tMin = -kInfinity, tMax = kInfinity;
  axis = -1;
  inside = true;
  for (int i = 0; i < axes; ++i) {
    if (o[i] < lo[i] || o[i] > hi[i]) inside = false;
    // A ray parallel to these faces never crosses them: it misses if it starts outside them,
    // otherwise this axis sets no limit. It also avoids a division by zero.
    if (d[i] == 0) {
      if (o[i] < lo[i] || o[i] > hi[i]) return false;
      continue;
    }
    float t0 = (lo[i] - o[i]) / d[i], t1 = (hi[i] - o[i]) / d[i];
    float s = -1;  // entering through the low face
    // A negative direction meets the high face first, so the two times and the side are exchanged.
    if (t0 > t1) {
      std::swap(t0, t1);
      s = 1;
    }
    // The strict comparison lets the earlier axis keep a tie, as when the ray enters exactly at an
    // edge.
    if (t0 > tMin) {
      tMin = t0;
      axis = i;
      side = s;
    }
    tMax = std::min(tMax, t1);
    if (tMin > tMax) return false;
  }
  tEnter = tMin;
  // A negative tMax means the box lies wholly behind the origin. tEnter itself can be negative
  // when the origin is inside.
  return tMax >= 0;
}

// Colliders register themselves, so that casts walk them without allocating.
template <class C>
std::vector<C*>& Registry() {
  // Allocated once and never deleted, so a collider destroyed during program exit can still remove
  // itself.
  static auto* all = new std::vector<C*>();
  return *all;
}
template <class C>
bool Participates(const C* c, int mask) {
  return !c->IsDestroying() && c->isActiveAndEnabled() && OnLayers(*c, mask);
}

}  // namespace

// ---- 3D ----

bool BoxCollider::Intersect(const Ray& ray, float maxDistance, float& distance, Vec3& normal) const {
  const Transform& t = transform();
  const Vec3 o = t.InverseTransformPoint(ray.origin);
  const Vec3 d = t.InverseTransformPoint(ray.origin + ray.direction) - o;  // affine: distances along the ray are kept
  const Vec3 lo = center - size * 0.5f, hi = center + size * 0.5f;
  float tEnter, side = -1;
  int axis;
  bool inside;
  if (!Slabs(&o.x, &d.x, &lo.x, &hi.x, 3, tEnter, axis, side, inside) || inside || axis < 0) return false;
  // tEnter can be compared with the world distance because d is the local image of one world unit
  // along the ray and is not normalised again.
  if (tEnter < 0 || tEnter > maxDistance) return false;
  Vec3 n;
  (&n.x)[axis] = side;
  distance = tEnter;
  normal = WorldNormal(t, n);
  return true;
}

bool SphereCollider::Intersect(const Ray& ray, float maxDistance, float& distance, Vec3& normal) const {
  const Transform& t = transform();
  const Vec3 c = t.TransformPoint(center);
  // A sphere stays a sphere under uneven scale by taking the largest axis: radius 0.5 at scale (1,
  // 3, 2) becomes 1.5.
  const float r = radius * MaxAbs(t.lossyScale());
  const Vec3 oc = ray.origin - c;
  const float c2 = Dot(oc, oc) - r * r;
  if (c2 <= 0) return false;  // starts inside
  // With a unit direction the hit solves t² + 2bt + c2 = 0. An origin 5 in front of a sphere of
  // radius 1 has c2 = 24 and b = -5, so disc is 1 and the nearer root is 4.
  const float b = Dot(oc, ray.direction);
  const float disc = b * b - c2;
  // The origin is outside here, so a positive b means the ray is heading away from the sphere.
  if (b > 0 || disc < 0) return false;
  const float hit = -b - std::sqrt(disc);
  if (hit < 0 || hit > maxDistance) return false;
  distance = hit;
  normal = Normalised(ray.GetPoint(hit) - c);
  return true;
}

bool Physics::Raycast(const Ray& ray, RaycastHit& hit, float maxDistance, int layerMask) {
  hit = {};
  const Ray r{ray.origin, Normalised(ray.direction)};
  // Written as a negation so that a NaN distance is refused along with negative ones.
  if (Length(r.direction) == 0 || !(maxDistance >= 0)) return false;
  float best = kInfinity;
  for (Collider* c : Registry<Collider>()) {
    if (!Participates(c, layerMask)) continue;
    float d;
    Vec3 n;
    // On equal distances the collider registered first stays the hit.
    if (!c->Intersect(r, maxDistance, d, n) || d >= best) continue;
    best = d;
    hit = {r.GetPoint(d), n, d, c};
  }
  return hit.collider != nullptr;
}

// ---- 2D ----

namespace {
// Gives the 2D point the collider's own z, so that it lies in the collider's plane before it is
// taken to local space.
Vec3 At(const Transform& t, const Vec2& p) { return {p.x, p.y, t.position().z}; }
}  // namespace

bool BoxCollider2D::OverlapPoint(const Vec2& point) const {
  const Vec3 l = transform().InverseTransformPoint(At(transform(), point));
  // Points exactly on an edge count as inside.
  return std::fabs(l.x - offset.x) <= size.x / 2 && std::fabs(l.y - offset.y) <= size.y / 2;
}

bool BoxCollider2D::Intersect(const Vec2& origin, const Vec2& direction, float maxDistance, float& distance, Vec2& normal) const {
  const Transform& t = transform();
  const Vec3 o = t.InverseTransformPoint(At(t, origin));
  const Vec3 d = t.InverseTransformPoint(At(t, {origin.x + direction.x, origin.y + direction.y})) - o;
  const float lo[2] = {offset.x - size.x / 2, offset.y - size.y / 2}, hi[2] = {offset.x + size.x / 2, offset.y + size.y / 2};
  float tEnter, side = -1;
  int axis;
  bool inside;
  if (!Slabs(&o.x, &d.x, lo, hi, 2, tEnter, axis, side, inside)) return false;
  if (inside) {
    distance = 0;
    normal = {-direction.x, -direction.y};
    return true;
  }
  if (axis < 0 || tEnter < 0 || tEnter > maxDistance) return false;
  Vec3 n;
  (&n.x)[axis] = side;
  const Vec3 w = WorldNormal(t, n);
  distance = tEnter;
  normal = {w.x, w.y};
  return true;
}

bool CircleCollider2D::OverlapPoint(const Vec2& point) const {
  const Transform& t = transform();
  const Vec3 c = t.TransformPoint({offset.x, offset.y, 0});
  // Only x and y scale count; z scale has no effect on a circle in the plane.
  const float r = radius * std::max(std::fabs(t.lossyScale().x), std::fabs(t.lossyScale().y));
  const float dx = point.x - c.x, dy = point.y - c.y;
  return dx * dx + dy * dy <= r * r;
}

bool CircleCollider2D::Intersect(const Vec2& origin, const Vec2& direction, float maxDistance, float& distance, Vec2& normal) const {
  const Transform& t = transform();
  const Vec3 c = t.TransformPoint({offset.x, offset.y, 0});
  const float r = radius * std::max(std::fabs(t.lossyScale().x), std::fabs(t.lossyScale().y));
  const float ox = origin.x - c.x, oy = origin.y - c.y;
  const float c2 = ox * ox + oy * oy - r * r;
  if (c2 <= 0) {
    distance = 0;
    normal = {-direction.x, -direction.y};
    return true;
  }
  const float b = ox * direction.x + oy * direction.y;
  const float disc = b * b - c2;
  if (b > 0 || disc < 0) return false;
  const float hit = -b - std::sqrt(disc);
  if (hit > maxDistance) return false;
  const float px = origin.x + direction.x * hit - c.x, py = origin.y + direction.y * hit - c.y;
  const float l = std::sqrt(px * px + py * py);
  distance = hit;
  normal = l > 0 ? Vec2{px / l, py / l} : Vec2{};
  return true;
}

RaycastHit2D Physics2D::Raycast(const Vec2& origin, const Vec2& direction, float distance, int layerMask) {
  RaycastHit2D hit;
  const float len = std::sqrt(direction.x * direction.x + direction.y * direction.y);
  if (len == 0 || !(distance >= 0)) return hit;
  const Vec2 dir{direction.x / len, direction.y / len};
  float best = kInfinity;
  for (Collider2D* c : Registry<Collider2D>()) {
    if (!Participates(c, layerMask)) continue;
    float d;
    Vec2 n;
    if (!c->Intersect(origin, dir, distance, d, n) || d >= best) continue;
    best = d;
    // The fraction is the share of the cast that was used: a hit at 2 on a cast of length 8 gives
    // 0.25.
    hit = {{origin.x + dir.x * d, origin.y + dir.y * d}, n, d, distance < kInfinity && distance > 0 ? d / distance : 0, c};
  }
  return hit;
}

int Physics2D::GetRayIntersectionNonAlloc(const Ray& ray, std::span<RaycastHit2D> results, float distance, int layerMask) {
  const Vec3 dir = Normalised(ray.direction);
  // A ray with no z component never crosses a plane of constant z, and the division below would
  // fail.
  if (results.empty() || dir.z == 0 || !(distance >= 0)) return 0;
  int count = 0;
  for (Collider2D* c : Registry<Collider2D>()) {
    if (!Participates(c, layerMask)) continue;
    // Distance along the ray to the collider's plane: from z = -10 with dir.z = 0.5, a collider at
    // z = 0 is reached at 20.
    const float t = (c->transform().position().z - ray.origin.z) / dir.z;
    if (t < 0 || t > distance) continue;
    const Vec3 p = ray.origin + dir * t;
    if (!c->OverlapPoint({p.x, p.y})) continue;
    // Insert by distance into the caller's array, dropping what falls past its end.
    int at = count;
    while (at > 0 && results[static_cast<size_t>(at - 1)].distance > t) --at;
    // The array is full of hits at least as near as this one.
    if (at >= static_cast<int>(results.size())) continue;
    // When the array is full, the last entry is given up. With two slots holding 3 and 7, a hit at
    // 5 gets at = 1 and last = 1, so it replaces 7 and the count stays 2.
    const int last = std::min(count, static_cast<int>(results.size()) - 1);
    for (int i = last; i > at; --i) results[static_cast<size_t>(i)] = results[static_cast<size_t>(i - 1)];
    // The normal stays zero, as OverlapPoint reports only containment.
    results[static_cast<size_t>(at)] = {{p.x, p.y}, {}, t, distance < kInfinity && distance > 0 ? t / distance : 0, c};
    count = std::min(count + 1, static_cast<int>(results.size()));
  }
  return count;
}

// ---- registration ----

Collider::Collider() { Registry<Collider>().push_back(this); }
// Erasing keeps the order of the remaining colliders, which decides ties between equal distances.
Collider::~Collider() { std::erase(Registry<Collider>(), this); }
Collider2D::Collider2D() { Registry<Collider2D>().push_back(this); }
Collider2D::~Collider2D() { std::erase(Registry<Collider2D>(), this); }

}  // namespace engine
