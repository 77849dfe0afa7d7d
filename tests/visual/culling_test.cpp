// Culling groups against a camera's view, and the two controllers built on them.
#include <utility>
#include <vector>

#include "engine/culling_group.h"
#include "engine/frame_loop.h"
#include "engine/render/frustum.h"
#include "visual/cull_group_controller.h"
#include "visual_fixture.h"

namespace visual_test {
namespace {

using engine::Vec3;

// An orthographic main camera at z -10 looking towards positive z, plus a frame loop over the
// fixture's world. The MainCamera tag matters: the controllers make no group without it.
class CullingTest : public VisualTest {
 protected:
  CullingTest() {
    engine::SceneObject* o = world.CreateObject("Main Camera");
    o->SetTag("MainCamera");
    camera = o->AddComponent<engine::Camera>();
    camera->orthographic = true;
    camera->orthographicSize = 10;  // 10 units up and down; the screen's ratio sideways
    o->transform().SetPosition({0, 0, -10});
  }
  // Visibility is tested while a frame runs, so a moved sphere or camera shows up in events only
  // after the next call.
  void Frame() { loop.RunFrame(0.016f); }

  engine::Camera* camera = nullptr;
  engine::FrameLoop loop{world};
};

TEST_F(CullingTest, FrustumOfBothProjectionsKeepsSpheresThatCrossItsPlanes) {
  struct Case {
    bool orthographic;
    Vec3 centre;
    float radius;
    bool inside;
  };
  // Orthographic: |y| <= 10, |x| <= 10 × 1080 / 2070, z from -9.7 to 990 in the world.
  // Perspective 60°: at distance 10 the view is ±5.77 high.
  const Case cases[] = {
      {true, {0, 0, 0}, 0.1f, true},     {true, {0, 10.5f, 0}, 0.4f, false}, {true, {0, 10.5f, 0}, 0.6f, true},
      {true, {5.5f, 0, 0}, 0.1f, false}, {true, {0, 0, -11}, 1.0f, false},   {true, {0, 0, 991}, 2.0f, true},
      {false, {0, 5.5f, 0}, 0.1f, true}, {false, {0, 6.5f, 0}, 0.5f, false}, {false, {0, 0, -10.5f}, 0.1f, false},
  };
  // The sphere at y 10.5 with radius 0.4 reaches down to 10.1 and misses the top plane at 10;
  // radius 0.6 reaches 9.9 and crosses it. Sideways the limit is 10 × 1080 / 2070, about 5.22, so
  // 5.5 - 0.1 = 5.4 is outside. The sphere at z 991 with radius 2 reaches back to 989, before the
  // far plane.
  for (const Case& c : cases) {
    camera->orthographic = c.orthographic;
    const engine::Frustum f = engine::Frustum::Of(*camera);
    EXPECT_EQ(f.IntersectsSphere(c.centre, c.radius), c.inside)
        << c.orthographic << " " << c.centre.x << "," << c.centre.y << "," << c.centre.z << " r " << c.radius;
  }
}

TEST_F(CullingTest, ASphereLeavingAndEnteringTheViewFiresOneChangeEachWithItsIndex) {
  std::vector<engine::BoundingSphere> spheres = {{{0, 0, 0}, 1}, {{0, 3, 0}, 1}, {{0, 50, 0}, 1}};
  engine::CullingGroup group;
  group.targetCamera = camera;
  // The group keeps reading this vector: the edits to spheres[1] below take effect without another
  // SetBoundingSpheres. The vector must therefore outlive the group, as its earlier declaration
  // ensures.
  group.SetBoundingSpheres(spheres);
  group.SetBoundingSphereCount(3);
  std::vector<std::pair<int, bool>> events;
  group.onStateChanged = [&](const engine::CullingGroupEvent& e) { events.emplace_back(e.index, e.isVisible); };

  Frame();  // the first test reports the visible ones only
  EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{0, true}, {1, true}}));
  events.clear();
  Frame();
  EXPECT_TRUE(events.empty());

  // The sphere now spans y 29 to 31, above the limit of 10. Two frames run, yet one event is
  // expected, since staying outside is no change.
  spheres[1].position = {0, 30, 0};
  Frame();
  Frame();
  EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{1, false}}));
  EXPECT_FALSE(group.IsVisible(1));
  events.clear();
  spheres[1].position = {0, -2, 0};
  Frame();
  EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{1, true}}));

  // A moved camera counts too.
  events.clear();
  // The view now covers y 40 to 60, so the spheres at 0 and -2 leave and the one at 50 enters.
  // Events come in index order.
  camera->transform().SetPosition({0, 50, -10});
  Frame();
  EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{0, false}, {1, false}, {2, true}}));

  group.Dispose();
  events.clear();
  // Moving back would change the visibility of all three spheres, so silence here shows that
  // Dispose ended the reports.
  camera->transform().SetPosition({0, 0, -10});
  Frame();
  EXPECT_TRUE(events.empty());
}

TEST_F(CullingTest, AReceiverMayDestroyItsOwnGroup) {
  std::vector<engine::BoundingSphere> spheres = {{{0, 0, 0}, 1}, {{1, 0, 0}, 1}};
  auto group = std::make_unique<engine::CullingGroup>();
  group->targetCamera = camera;
  group->SetBoundingSpheres(spheres);
  group->SetBoundingSphereCount(2);
  int calls = 0;
  // Both spheres are visible and would each report in the first frame. The group must stop after
  // the first call, because its receiver has destroyed it. The counter is raised before the reset,
  // as the callback's captures may go with the group.
  group->onStateChanged = [&](const engine::CullingGroupEvent&) {
    ++calls;
    group.reset();
  };
  const size_t live = engine::CullingGroup::LiveCount();
  Frame();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(engine::CullingGroup::LiveCount(), live - 1);
}

// At y 40 with radius 0.5 the sphere is far above the view's edge at 10. The plain object is
// deactivated, while the one with an Animator stays active. Coming back to y 1 must reactivate the
// plain one, so its controller has to receive events even while its object is inactive.
TEST_F(CullingTest, SingleControllerHidesAnUnanimatedObjectAndKeepsAnAnimatedOne) {
  for (bool animated : {false, true}) {
    engine::SceneObject* o = world.CreateObject(animated ? "animated" : "plain");
    if (animated) o->AddComponent<engine::Animator>();
    auto* c = o->AddComponent<CullGroupController>();
    c->Radius = 0.5f;
    c->Init();
    ASSERT_NE(c->mGroup, nullptr);
    EXPECT_TRUE(o->activeSelf());

    o->transform().SetPosition({0, 40, 0});
    c->UpdatePos();
    Frame();
    EXPECT_EQ(o->activeSelf(), animated) << "animated " << animated;

    o->transform().SetPosition({0, 1, 0});
    c->UpdatePos();
    Frame();
    EXPECT_TRUE(o->activeSelf());
    c->PublicOnDestroy();
    EXPECT_EQ(c->mGroup, nullptr);
  }
}

TEST_F(CullingTest, SingleControllerOutOfViewAtInitIsHiddenAtOnceAndAMovedObjectNeedsUpdatePos) {
  engine::SceneObject* o = world.CreateObject("far");
  o->transform().SetPosition({0, 40, 0});
  auto* c = o->AddComponent<CullGroupController>();
  // No frame has run yet, so Init itself must judge the starting position and hide the object.
  c->Init();
  EXPECT_FALSE(o->activeSelf());
  o->transform().SetPosition({0, 0, 0});
  Frame();
  EXPECT_FALSE(o->activeSelf());  // the sphere has not moved yet
  c->Init();                      // a second Init moves the sphere
  Frame();
  EXPECT_TRUE(o->activeSelf());
}

TEST_F(CullingTest, WithoutAMainCameraInitMakesNoGroupAndLeavesTheObject) {
  camera->sceneObject()->SetTag("Untagged");
  engine::SceneObject* o = world.CreateObject("far");
  // At this height a working controller would hide the object, so its staying active shows that
  // nothing was culled.
  o->transform().SetPosition({0, 40, 0});
  auto* c = o->AddComponent<CullGroupController>();
  c->Init();
  EXPECT_EQ(c->mGroup, nullptr);
  EXPECT_TRUE(o->activeSelf());
}

TEST_F(CullingTest, MultipleControllerHandsOverAllSpheresInOrderAndClearDropsTheReceiver) {
  engine::SceneObject* o = world.CreateObject("spheres");
  o->transform().SetPosition({0, 1, 0});
  auto* m = o->AddComponent<MultipleCullGroupController>();
  m->Radius = 0.5f;
  m->Offset = {0, -1, 0};
  std::vector<std::pair<int, bool>> events;
  auto receiver = [&](int index, bool visible) { events.emplace_back(index, visible); };
  m->AddBoundingSphere(0, 0, 0);
  m->AddBoundingSphere(0, 40, 0);
  m->Apply(receiver);
  // This sphere gets index 2. The group goes on with the two spheres of the last Apply, so the
  // coming frame reports index 0 alone.
  m->AddBoundingSphere(1, 0, 0);  // not seen until the next Apply
  Frame();
  EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{0, true}}));
  EXPECT_EQ(m->m_boundingSpheres[1].position, (Vec3{0, 40, 0}));  // position + object + offset

  events.clear();
  // Applying again hands over three spheres, but sphere 0 was already visible and is not reported
  // a second time. Only the new index 2 is.
  m->Apply(receiver);
  Frame();
  EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{2, true}}));
  EXPECT_EQ(m->m_cullingGroup->boundingSphereCount(), 3);

  events.clear();
  m->Clear();
  EXPECT_EQ(m->m_cullingGroup, nullptr);
  EXPECT_TRUE(m->m_boundingSpheres.empty());
  // With a live group this move would hide spheres 0 and 2 and show sphere 1, so the empty list
  // proves that the receiver is gone.
  camera->transform().SetPosition({0, 40, -10});
  Frame();
  EXPECT_TRUE(events.empty());

  // After Clear, indices start again from the next AddBoundingSphere.
  m->AddBoundingSphere(0, 40, 0);
  // The camera still stands at y 40 from the step above, which is why a sphere at that height is
  // visible now.
  m->Apply(receiver);
  Frame();
  EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{0, true}}));
}

}  // namespace
}  // namespace visual_test
