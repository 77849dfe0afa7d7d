// Ray casts against 3D and 2D colliders: nearest first, layers, distances, misses.
#include "engine/physics/physics.h"
#include "visual/raycast_with_hit.h"
#include "visual_fixture.h"

namespace visual_test {
namespace {

using engine::Ray;
using engine::Vec2;
using engine::Vec3;

// Places colliders at known positions in the fixture's world, casts rays at them and compares the
// reported collider, distance, point and normal with values worked out by hand. Place builds an
// object and hands back its collider, which a test can then size. Tables of cases go through the
// engine's ray calls, the RaycastWithHit helpers or both, and a null expected collider stands for
// a miss.
class PhysicsTest : public VisualTest {
 protected:
  template <class C>
  C* Place(const char* name, Vec3 at, int layer = 0) {
    engine::SceneObject* o = world.CreateObject(name);
    o->transform().SetPosition(at);
    o->SetLayer(layer);
    return o->AddComponent<C>();
  }
};

TEST_F(PhysicsTest, RaycastFindsTheNearestColliderOnTheMasksLayers) {
  auto* box = Place<engine::BoxCollider>("box", {0, 0, 10});
  // The near face lies at z = 10 - 1 = 9, behind the sphere, whose surface starts at z = 5 - 1 =
  // 4.
  box->size = {2, 2, 2};
  auto* sphere = Place<engine::SphereCollider>("sphere", {0, 0, 5}, 3);
  sphere->radius = 1;
  auto* ignored = Place<engine::BoxCollider>("ignored", {0, 0, 2}, 2);  // "Ignore Raycast"
  // Sits 5 units off the z axis, so the forward rays below pass it by.
  auto* rotated = Place<engine::BoxCollider>("rotated", {5, 0, 0});
  rotated->transform().SetEulerAngles({0, 45, 0});
  rotated->transform().SetLocalScale({2, 1, 1});
  (void)ignored;

  struct Case {
    const char* what;
    Ray ray;
    float maxDistance;
    int mask;
    engine::Collider* hit;
    float distance;
  };
  const Ray forward{{0, 0, 0}, {0, 0, 1}};
  // A mask has one bit per layer: 1 << 2 selects layer 2 alone and -1 selects them all. Distances
  // are in world units whatever the direction's length: from z = 7 along (0, 0, 10) the box's face
  // at 9 is 2 away, not 0.2.
  const Case cases[] = {
      {"nearest: the sphere", forward, engine::kInfinity, engine::Physics::DefaultRaycastLayers, sphere, 4},
      {"sphere's layer masked out", forward, engine::kInfinity, 1 << 0, box, 9},
      {"too short", forward, 3.5f, engine::Physics::DefaultRaycastLayers, nullptr, 0},
      {"the ignored layer when asked", forward, 3, 1 << 2, ignored, 1.5f},
      {"no layer", forward, engine::kInfinity, 0, nullptr, 0},
      {"pointing away", {{0, 0, 0}, {0, 0, -1}}, engine::kInfinity, -1, nullptr, 0},
      {"from inside the box: it is not hit", {{0, 0, 10}, {0, 0, 1}}, engine::kInfinity, -1, nullptr, 0},
      {"unnormalised direction", {{0, 0, 7}, {0, 0, 10}}, engine::kInfinity, -1, box, 2},
      // Turned 45° and stretched along its own x, the unit box's near face along the
      // world's x is its z face, 0.5 × sqrt(2) from the centre.
      {"rotated and scaled", {{0, 0, 0}, {1, 0, 0}}, engine::kInfinity, -1, rotated, 5 - 0.70711f},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so a miss can't pass or fail on values left by the case before.
    engine::RaycastHit hit;
    const bool any = engine::Physics::Raycast(c.ray, hit, c.maxDistance, c.mask);
    EXPECT_EQ(any, c.hit != nullptr) << c.what;
    EXPECT_EQ(hit.collider, c.hit) << c.what;
    EXPECT_NEAR(hit.distance, c.distance, 1e-3f) << c.what;
    // The helper returns the hit alone, so its collider is what tells a hit from a miss.
    const engine::RaycastHit viaHelper = RaycastWithHit::RaycastWithLengthAndLayerMask(c.ray, c.maxDistance, c.mask);
    EXPECT_EQ(viaHelper.collider, c.hit) << c.what;
    if (!c.hit) {
      EXPECT_EQ(hit.point, (Vec3{}));
      EXPECT_EQ(hit.normal, (Vec3{}));
    }
  }
  // The ignored box stands nearer, at 1.5, so finding the sphere shows that the short form leaves
  // out layer 2.
  const engine::RaycastHit first = RaycastWithHit::Raycast(forward);
  EXPECT_EQ(first.collider, sphere);
  EXPECT_NEAR(first.point.z, 4, 1e-4f);
  EXPECT_NEAR(first.normal.z, -1, 1e-4f);

  // A disabled collider and an inactive object take no part.
  sphere->SetEnabled(false);
  // The sphere loses only its component, the box its whole object; both ways must take a collider
  // out of the cast.
  box->sceneObject()->SetActive(false);
  EXPECT_EQ(RaycastWithHit::Raycast(forward).collider, nullptr);
}

TEST_F(PhysicsTest, Raycast2DHitsBoxesAndCirclesInThePlane) {
  auto* box = Place<engine::BoxCollider2D>("box", {5, 0, 0});
  box->size = {2, 4};
  auto* circle = Place<engine::CircleCollider2D>("circle", {0, 6, 0}, 4);
  circle->radius = 1;
  struct Case {
    Vec2 origin, direction;
    float distance;
    int mask;
    engine::Collider2D* hit;
    float at;
    Vec2 normal;
  };
  // The box's left face is at x = 5 - 1 = 4 and the circle's lowest point at y = 6 - 1 = 5, so a
  // limit of 4.5 falls short. A ray starting inside reports a normal opposite to its direction.
  const Case cases[] = {
      {{0, 0}, {1, 0}, engine::kInfinity, -1, box, 4, {-1, 0}},
      {{0, 0}, {0, 2}, engine::kInfinity, -1, circle, 5, {0, -1}},
      {{0, 0}, {0, 1}, 4.5f, -1, nullptr, 0, {}},
      {{0, 0}, {0, 1}, engine::kInfinity, 1 << 0, nullptr, 0, {}},
      {{0, 0}, {-1, 0}, engine::kInfinity, -1, nullptr, 0, {}},
      {{5, 1}, {1, 0}, engine::kInfinity, -1, box, 0, {-1, 0}},  // starting inside: distance 0
  };
  for (const Case& c : cases) {
    const engine::RaycastHit2D hit = engine::Physics2D::Raycast(c.origin, c.direction, c.distance, c.mask);
    EXPECT_EQ(hit.collider, c.hit) << c.origin.x << "," << c.origin.y << " → " << c.direction.x << "," << c.direction.y;
    EXPECT_NEAR(hit.distance, c.at, 1e-4f);
    EXPECT_NEAR(hit.normal.x, c.normal.x, 1e-4f);
    EXPECT_NEAR(hit.normal.y, c.normal.y, 1e-4f);
  }
  EXPECT_EQ(RaycastWithHit::Raycast2D({0, 0}, {1, 0}).collider, box);
}

TEST_F(PhysicsTest, A3DRayFindsTheNearest2DColliderWhereItCrossesItsPlane) {
  auto* near = Place<engine::BoxCollider2D>("near", {0, 0, 2});
  auto* far = Place<engine::CircleCollider2D>("far", {0, 0, 8}, 5);
  far->radius = 3;
  // Its plane is crossed first, at distance 11, but x = 0 and x = 2 are outside it, so crossing a
  // plane isn't enough for a hit.
  auto* aside = Place<engine::BoxCollider2D>("aside", {4, 0, 1});
  (void)aside;
  const Ray down{{0, 0, -10}, {0, 0, 1}};
  struct Case {
    Ray ray;
    float maxDistance;
    int mask;
    engine::Collider2D* hit;
    float distance;
  };
  // Distances run from z = -10: 12 to the plane at z = 2 and 18 to the one at z = 8.
  const Case cases[] = {
      {down, engine::kInfinity, -1, near, 12},
      {down, engine::kInfinity, 1 << 5, far, 18},
      {down, 11, -1, nullptr, 0},
      {{{0, 0, -10}, {0, 0, -1}}, engine::kInfinity, -1, nullptr, 0},
      {{{2, 0, -10}, {0, 0, 1}}, engine::kInfinity, -1, far, 18},  // outside the near box, inside the far circle
  };
  for (const Case& c : cases) {
    const engine::RaycastHit2D hit = RaycastWithHit::Raycast2DWithLengthAndLayerMask(c.ray, c.maxDistance, c.mask);
    EXPECT_EQ(hit.collider, c.hit);
    EXPECT_NEAR(hit.distance, c.distance, 1e-4f);
  }
  // One slot more than the two expected hits, so the count of 2 isn't just the array's size.
  engine::RaycastHit2D results[3];
  EXPECT_EQ(engine::Physics2D::GetRayIntersectionNonAlloc(down, results), 2);
  EXPECT_EQ(results[0].collider, near);
  EXPECT_EQ(results[1].collider, far);
}

}  // namespace
}  // namespace visual_test
