// The visual helpers as scripts see them.
#include "engine/frame_loop.h"
#include "lua/bindings/lua_bindings.h"
#include "lua/script_runner.h"
#include "visual/bezier_move_2d.h"
#include "visual/screen_fitter.h"
#include "visual/ui_outline.h"
#include "visual/visual_components.h"
#include "visual_fixture.h"

namespace visual_test {
namespace {

// Checks the outline, curve-move, screen-fitting and transform helpers through Lua rather than by
// calling them from C++. Each test runs a chunk that stores its results in Lua globals, which the
// C++ side then reads with Global and compares. Objects that scripts instantiate land in the
// fixture's world, so C++ can step frames over them and find them by name.
class VisualLuaTest : public VisualTest, public lua_test::ScriptRunner {
 protected:
  VisualLuaTest() {
    RegisterHostLuaBindings();
    RegisterVisualComponents();
    // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
    // does not allow.
    EXPECT_TRUE(OpenScripts());
  }
  // Runs before the VisualTest destructor, so scripts are closed before the world's objects are
  // destroyed.
  ~VisualLuaTest() override { CloseScripts(); }
  using lua_test::ScriptRunner::Run;
};

TEST_F(VisualLuaTest, OutlineColourWidthAndMeshFromScripts) {
  ASSERT_EQ(Run(R"(
    local o = Host.SceneManager.InstantiateJson('{"name": "label", "components": [' ..
      '{"type": "RectTransform", "fields": {"sizeDelta": [20, 10]}}, {"type": "Image"},' ..
      '{"type": "UIOutline", "fields": {"OutlineWidth": 2}}]}', nil)
    local outline = o:GetComponent('UIOutline')
    width = outline.OutlineWidth
    outline.OutlineWidth = 3
    outline:SetColor(Host.Color(1, 0, 0, 1))
    local image = o:GetComponent('Image')
    shader = image.material.shader
    red = image.material:GetColor('_OutlineColor').r
    materialWidth = image.material:GetFloat('_OutlineWidth')
    local vh = Host.VertexHelper()
    for _, p in ipairs({{0, 0}, {0, 10}, {10, 10}}) do
      local v = Host.UIVertex()
      v.position = Host.Vector3(p[1], p[2], 0)
      vh:AddVert(v)
    end
    vh:AddTriangle(0, 1, 2)
    outline:ModifyMesh(vh)
    count = vh.currentVertCount
    firstX = vh:PopulateUIVertex(0).position.x
    local bad = pcall(function() return vh:PopulateUIVertex(9) end)
    badIndexRefused = not bad)"), "");
  // Read before the script assigns 3, so it proves the JSON field reached the component.
  EXPECT_EQ(Global<int>("width"), 2);
  EXPECT_EQ(Global<std::string>("shader"), "UI/Outline");
  EXPECT_FLOAT_EQ(Global<float>("red"), 1);
  EXPECT_FLOAT_EQ(Global<float>("materialWidth"), 3);
  EXPECT_EQ(Global<int>("count"), 3);
  // The triangle's left edge is at x = 0 and the width is 3, so vertex 0 moves out to -3.
  EXPECT_FLOAT_EQ(Global<float>("firstX"), -3);
  // Only indices 0 to 2 exist; asking for 9 must raise a Lua error that pcall can catch.
  EXPECT_TRUE(Global<bool>("badIndexRefused"));
}

TEST_F(VisualLuaTest, BezierFitterAndTransformHelpersFromScripts) {
  ASSERT_EQ(Run(R"(
    local o = Host.SceneManager.InstantiateJson('{"name": "mover", "scale": [1, 1, 3]}', nil)
    local mover = o:AddComponent('BezierMove2D')
    local c = Host.BezierConfig()
    defaultPos = c.posType == Host.EBezierPosType.World
    c.to = Host.Vector2(10, 20)
    c.control1 = Host.Vector2(0, 20)
    c.control2 = Host.Vector2(10, 20)
    c.posType = Host.EBezierPosType.Local
    c.easeType = Host.EBezierEaseType.Sin
    mover:MoveTo(c, 1, function() arrived = (arrived or 0) + 1 end)
    local size = Host.ScreenFitter.GetAdjustSize(0.75)
    adjustedWidth = size.x
    ratio = Host.ScreenFitter.STANDARD_RATIO
    Host.ScreenFitter.FitScreen(0.5, nil, {})
    local t = o.transform
    t:SetLocalScaleXY(2)
    scaleZ = t.localScale.z
    scaleX = t.localScale.x
    Host.TransformExt.SetLocalPosZ(t, 5)
    spin = t:DORotateLoop(2)
    spinning = spin:IsActive())"), "");
  EXPECT_TRUE(Global<bool>("defaultPos"));
  // 2070 * 0.75 = 1552.5.
  EXPECT_FLOAT_EQ(Global<float>("adjustedWidth"), 1552.5f);
  EXPECT_NEAR(Global<double>("ratio"), 1080.0 / 2070, 1e-6);
  EXPECT_FLOAT_EQ(Global<float>("scaleX"), 2);
  // SetLocalScaleXY(2) must leave the z scale of 3 from the JSON alone.
  EXPECT_FLOAT_EQ(Global<float>("scaleZ"), 3);
  EXPECT_TRUE(Global<bool>("spinning"));
  engine::FrameLoop loop(world);
  // Five steps of 0.25 make 1.25 seconds, past the one-second move, so a repeated completion
  // callback would push the count above 1.
  for (int i = 0; i < 5; ++i) loop.RunFrame(0.25f);
  EXPECT_EQ(Global<int>("arrived"), 1);
  engine::SceneObject* o = world.FindByName("mover");
  ASSERT_NE(o, nullptr);
  // The move supplies x and y only; z stays at the 5 set after MoveTo began.
  EXPECT_EQ(o->transform().localPosition(), (engine::Vec3{10, 20, 5}));
  // The spin is a global so that this second chunk can still reach it; locals end with their
  // chunk.
  ASSERT_EQ(Run("spin:Kill() stopped = not spin:IsActive()"), "");
  EXPECT_TRUE(Global<bool>("stopped"));
}

}  // namespace
}  // namespace visual_test
