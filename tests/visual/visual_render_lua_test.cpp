// The culling controllers and ray-cast helpers as scripts see them.
#include "engine/frame_loop.h"
#include "engine/physics/physics.h"
#include "lua/bindings/lua_bindings.h"
#include "lua/script_runner.h"
#include "visual/visual_components.h"
#include "visual_fixture.h"

namespace visual_test {
namespace {

// Checks culling callbacks and ray casts as Lua sees them, against a camera and colliders whose
// positions make every expected value easy to work out by hand. Scripts leave their results in
// globals for C++ to compare. The culling test also steps the frame loop between chunks, since
// visibility is followed over frames, while the ray-cast test needs no frame at all.
class VisualRenderLuaTest : public VisualTest, public lua_test::ScriptRunner {
 protected:
  VisualRenderLuaTest() {
    RegisterHostLuaBindings();
    RegisterVisualComponents();
    EXPECT_TRUE(OpenScripts());
    engine::SceneObject* cam = world.CreateObject("Main Camera");
    cam->SetTag("MainCamera");
    cam->AddComponent<engine::Camera>()->orthographicSize = 10;
    // Placed behind the origin on z, so spheres near y = 0 are in view while those at y = 41 or 50
    // lie far outside.
    cam->transform().SetPosition({0, 0, -10});
  }
  ~VisualRenderLuaTest() override { CloseScripts(); }
  using lua_test::ScriptRunner::Run;
};

TEST_F(VisualRenderLuaTest, ScriptsPlaceSpheresAndHearOfTheirVisibilityByIndex) {
  ASSERT_EQ(Run(R"(
    local o = Host.SceneManager.InstantiateJson('{"name": "spheres"}', nil)
    group = o:AddComponent('MultipleCullGroupController')
    group.Radius = 0.5
    group.Offset = Host.Vector3(0, 1, 0)
    group:AddBoundingSphere(0, -1, 0)
    group:AddBoundingSphere(0, 40, 0)
    group:AddBoundingSphere(0, 0, 0)
    seen = ''
    group:Apply(function(index, visible) seen = seen .. index .. (visible and '+' or '-') end)
    local single = Host.SceneManager.InstantiateJson('{"name": "far", "position": [0, 50, 0]}', nil)
    local c = single:AddComponent('CullGroupController')
    c.Radius = 2
    c:Init()
    farActive = single.activeSelf)"), "");
  engine::FrameLoop loop(world);
  loop.RunFrame(0.016f);
  // The offset adds 1 to each y, giving centres at 0, 41 and 1. Indices are zero-based in order of
  // adding, and sphere 1, out of view from the start, gets no callback.
  EXPECT_EQ(Global<std::string>("seen"), "0+2+");
  // Read in the same chunk as Init, so the object must be switched off at once, without waiting
  // for a frame.
  EXPECT_FALSE(Global<bool>("farActive"));
  ASSERT_EQ(Run("group:Clear() seen = ''"), "");
  loop.RunFrame(0.016f);
  // The string was emptied along with the group, so anything in it now would come from a sphere
  // that outlived Clear.
  EXPECT_EQ(Global<std::string>("seen"), "");
}

TEST_F(VisualRenderLuaTest, RayCastsReturnTheHitRecordAndZerosOnAMiss) {
  engine::SceneObject* o = world.CreateObject("target");
  o->transform().SetPosition({0, 0, 5});
  o->AddComponent<engine::SphereCollider>()->radius = 1;
  engine::SceneObject* flat = world.CreateObject("flat");
  flat->transform().SetPosition({3, 0, 0});
  flat->AddComponent<engine::BoxCollider2D>();
  ASSERT_EQ(Run(R"(
    local ray = Host.Ray(Host.Vector3(0, 0, 0), Host.Vector3(0, 0, 1))
    local hit = Host.RaycastWithHit.Raycast(ray)
    distance = hit.distance
    name = hit.transform.sceneObject.name
    local miss = Host.RaycastWithHit.RaycastWithLengthAndLayerMask(ray, 2, -1)
    missDistance = miss.distance
    missNone = miss.collider == nil
    local hit2d = Host.RaycastWithHit.Raycast2D(Host.Vector2(0, 0), Host.Vector2(1, 0))
    distance2d = hit2d.distance
    local down = Host.Ray(Host.Vector3(3, 0, -5), Host.Vector3(0, 0, 1))
    across = Host.RaycastWithHit.Raycast2DWithLengthAndLayerMask(down, 10, -1).distance)"), "");
  // The sphere's centre is at z = 5 with radius 1, so its near side is 4 from the origin.
  EXPECT_FLOAT_EQ(Global<float>("distance"), 4);
  EXPECT_EQ(Global<std::string>("name"), "target");
  // A length of 2 falls short of the surface at 4. The mask -1 has every bit set, so length alone
  // causes the miss, and a record still comes back, with zero distance and a nil collider.
  EXPECT_FLOAT_EQ(Global<float>("missDistance"), 0);
  EXPECT_TRUE(Global<bool>("missNone"));
  // The box is centred at x = 3 and its near edge is half a unit closer, at 2.5.
  EXPECT_FLOAT_EQ(Global<float>("distance2d"), 2.5f);
  // This ray runs along z and meets the 2D box in its plane at z = 0, 5 units from the start at -5
  // and within the length of 10.
  EXPECT_FLOAT_EQ(Global<float>("across"), 5);
}

}  // namespace
}  // namespace visual_test
