/*
 * Checks how a transform's local and world values follow from each other when its parent changes,
 * that Euler angles survive a trip through a quaternion, and that a parent link closing a loop is
 * refused.
 */
#include <gtest/gtest.h>

#include "engine/world.h"

namespace engine {
namespace {

void ExpectNear(const Vec3& a, const Vec3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-4);
  EXPECT_NEAR(a.y, b.y, 1e-4);
  EXPECT_NEAR(a.z, b.z, 1e-4);
}

TEST(Transform, ParentChangeKeepsWorldOrLocalValues) {
  World world;
  SceneObject* parent = world.CreateObject("p");
  parent->transform().SetLocalPosition({10, 0, 0});
  parent->transform().SetLocalScale({2, 2, 2});
  parent->transform().SetLocalEulerAngles({0, 0, 90});
  SceneObject* child = world.CreateObject("c");
  child->transform().SetLocalPosition({10, 2, 0});

  // The world position is kept, so the local one is solved back through the parent: the offset (0,
  // 2, 0) turned by -90° is (2, 0, 0), and divided by the scale 2 it is (1, 0, 0).
  child->transform().SetParent(&parent->transform(), true);
  ExpectNear(child->transform().position(), {10, 2, 0});
  ExpectNear(child->transform().localPosition(), {1, 0, 0});  // rotated 90° and halved
  ExpectNear(child->transform().lossyScale(), {1, 1, 1});

  // With false the local values are kept, so (1, 0, 0) becomes the world position.
  child->transform().SetParent(nullptr, false);
  ExpectNear(child->transform().position(), {1, 0, 0});
}

TEST(Transform, EulerAnglesRoundTrip) {
  const Vec3 cases[] = {{0, 0, 90}, {30, 45, 60}, {10, 200, 350}};
  for (const Vec3& e : cases) ExpectNear(Quat::Euler(e).EulerAngles(), e);
}

TEST(Transform, SetParentRefusesCycles) {
  World world;
  SceneObject* a = world.CreateObject("a");
  SceneObject* b = world.CreateObject("b", &a->transform());
  // b already hangs under a, so this call must leave both links as they were.
  a->transform().SetParent(&b->transform());
  EXPECT_EQ(a->transform().parent(), nullptr);
  EXPECT_EQ(b->transform().parent(), &a->transform());
}

}  // namespace
}  // namespace engine
