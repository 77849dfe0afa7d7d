// UIOutline: the enlarged triangle stream, its uv channels, the material and the canvas flags.
#include <algorithm>

#include "visual/ui_outline.h"
#include "visual_fixture.h"

namespace visual_test {
namespace {

using engine::UIVertex;
using engine::Vec2;
using engine::Vec3;

// A glyph quad from (x0, y0) to (x1, y1) with uv (u0, v0) … (u1, v1), as two triangles.
std::vector<UIVertex> GlyphQuad(float x0, float y0, float x1, float y1, Vec2 uv0, Vec2 uv1) {
  // Corner order matters to the tests: indices 0 and 5 are both the bottom left, 2 and 3 the top
  // right, and index 4 is the only bottom right.
  const UIVertex bl = UIVertex::Simple({x0, y0, 0}, {}, uv0), tl = UIVertex::Simple({x0, y1, 0}, {}, {uv0.x, uv1.y});
  const UIVertex tr = UIVertex::Simple({x1, y1, 0}, {}, uv1), br = UIVertex::Simple({x1, y0, 0}, {}, {uv1.x, uv0.y});
  return {bl, tl, tr, tr, br, bl};
}

class OutlineTest : public VisualTest {
 protected:
  // No graphic is attached, which is enough for tests that hand their vertices straight to
  // _ProcessVertices.
  UIOutline* Outline(int width) {
    auto* o = world.CreateObject("outline")->AddComponent<UIOutline>();
    o->OutlineWidth = width;
    return o;
  }
};

TEST_F(OutlineTest, GlyphCornersMoveOutwardAndUvGrowsInProportion) {
  // 20 × 10 units showing a 0.2 × 0.1 part of the texture: 0.01 uv a unit.
  std::vector<UIVertex> mesh = GlyphQuad(0, 0, 20, 10, {0.5f, 0.5f}, {0.7f, 0.6f});
  const std::vector<UIVertex> before = mesh;
  Outline(2)->_ProcessVertices(mesh);
  for (size_t i = 0; i < mesh.size(); ++i) {
    SCOPED_TRACE(i);
    // The side of the quad's centre (10, 5) on which a corner lies decides its direction. Two
    // units outward are 2 × 0.01 = 0.02 in uv.
    const float sx = before[i].position.x > 10 ? 1.0f : -1.0f, sy = before[i].position.y > 5 ? 1.0f : -1.0f;
    EXPECT_FLOAT_EQ(mesh[i].position.x, before[i].position.x + 2 * sx);
    EXPECT_FLOAT_EQ(mesh[i].position.y, before[i].position.y + 2 * sy);
    EXPECT_EQ(mesh[i].position.z, 0);
    EXPECT_NEAR(mesh[i].uv0.x, before[i].uv0.x + 0.02f * sx, 1e-6);
    EXPECT_NEAR(mesh[i].uv0.y, before[i].uv0.y + 0.02f * sy, 1e-6);
    // uv1 and uv2 carry the lower and upper corner of the glyph's original uv rectangle, the same
    // on all six vertices and not enlarged.
    EXPECT_EQ(mesh[i].uv1, (Vec2{0.5f, 0.5f}));
    EXPECT_EQ(mesh[i].uv2, (Vec2{0.7f, 0.6f}));
  }
}

TEST_F(OutlineTest, EnlargedTriangleLiesTheWidthOutsideEachEdge) {
  // A flipped glyph (uv running against the axes) and a quad away from the origin.
  std::vector<UIVertex> mesh = GlyphQuad(100, 40, 130, 80, {0.9f, 0.8f}, {0.6f, 0.4f});
  Outline(3)->_ProcessVertices(mesh);
  // The list form of std::minmax returns its pair by value, so the bindings don't refer to
  // temporaries. Indices 0, 1, 2 and 4 are the four distinct corners.
  const auto [minX, maxX] = std::minmax({mesh[0].position.x, mesh[1].position.x, mesh[2].position.x, mesh[4].position.x});
  const auto [minY, maxY] = std::minmax({mesh[0].position.y, mesh[1].position.y, mesh[2].position.y, mesh[4].position.y});
  EXPECT_FLOAT_EQ(minX, 97);
  EXPECT_FLOAT_EQ(maxX, 133);
  EXPECT_FLOAT_EQ(minY, 37);
  EXPECT_FLOAT_EQ(maxY, 83);
  // uv follows the edges' direction: 0.01 uv a unit, decreasing to the right and up.
  EXPECT_NEAR(mesh[0].uv0.x, 0.9f + 0.03f, 1e-6);  // bottom left moved left
  EXPECT_NEAR(mesh[0].uv0.y, 0.8f + 0.03f, 1e-6);  // and down
  // The rectangle is sorted per axis, so a flipped glyph still has the smaller values in uv1.
  EXPECT_EQ(mesh[0].uv1, (Vec2{0.6f, 0.4f}));
  EXPECT_EQ(mesh[0].uv2, (Vec2{0.9f, 0.8f}));
}

// Zero, and a negative width that would otherwise shrink the quad into the
// glyph and cut it, leave the glyph's quad as it is.
TEST_F(OutlineTest, ZeroAndNegativeWidthsKeepPositionsAndUvButWriteTheRectangle) {
  for (int width : {0, -1, -6}) {
    SCOPED_TRACE(width);
    std::vector<UIVertex> mesh = GlyphQuad(0, 0, 8, 8, {0.1f, 0.2f}, {0.3f, 0.4f});
    const std::vector<UIVertex> before = mesh;
    Outline(width)->_ProcessVertices(mesh);
    for (size_t i = 0; i < mesh.size(); ++i) {
      EXPECT_EQ(mesh[i].position, before[i].position);
      EXPECT_EQ(mesh[i].uv0, before[i].uv0);
      EXPECT_EQ(mesh[i].uv1, (Vec2{0.1f, 0.2f}));
      EXPECT_EQ(mesh[i].uv2, (Vec2{0.3f, 0.4f}));
    }
  }
}

TEST_F(OutlineTest, VertexOnTheCentreLineMovesDownAndLeft) {
  // A triangle whose apex lies on the vertical centre line and whose base lies on the horizontal one.
  std::vector<UIVertex> mesh = {UIVertex::Simple({0, 0, 0}, {}, {0, 0}), UIVertex::Simple({5, 10, 0}, {}, {0.5f, 1}),
                                UIVertex::Simple({10, 0, 0}, {}, {1, 0})};
  // The triangle spans 0 to 10 on both axes, so its centre is (5, 5). Only a coordinate above the
  // centre moves up or right; the apex's x of 5 equals it and becomes 4.
  Outline(1)->_ProcessVertices(mesh);
  EXPECT_FLOAT_EQ(mesh[1].position.x, 4);  // x == centre: -W
  EXPECT_FLOAT_EQ(mesh[1].position.y, 11);
  EXPECT_FLOAT_EQ(mesh[0].position.y, -1);
}

TEST_F(OutlineTest, IncompleteLastGroupIsLeftUnchanged) {
  std::vector<UIVertex> mesh = GlyphQuad(0, 0, 4, 4, {0, 0}, {1, 1});
  // Five vertices are one whole triangle and two left over, which must keep both position and uv.
  mesh.resize(5);
  const UIVertex tail3 = mesh[3], tail4 = mesh[4];
  Outline(2)->_ProcessVertices(mesh);
  EXPECT_EQ(mesh[0].position, (Vec3{-2, -2, 0}));
  EXPECT_EQ(mesh[3].position, tail3.position);
  EXPECT_EQ(mesh[4].position, tail4.position);
  EXPECT_EQ(mesh[4].uv1, tail4.uv1);
}

TEST_F(OutlineTest, ModifyMeshEnlargesTheGraphicsMeshEachRebuild) {
  engine::SceneObject* o = Element("image", {20, 10});
  auto* image = o->AddComponent<engine::Image>();
  auto* outline = o->AddComponent<UIOutline>();
  outline->OutlineWidth = 4;
  const engine::Mesh& mesh = image->GetMesh();
  ASSERT_EQ(mesh.vertices.size(), 6u);  // the stream form
  EXPECT_EQ(mesh.indices.size(), 6u);
  float minX = 0;
  for (const UIVertex& v : mesh.vertices) minX = std::min(minX, v.position.x);
  // The 20 wide image starts at -10, and the outline adds 4.
  EXPECT_FLOAT_EQ(minX, -14);
}

TEST_F(OutlineTest, StartGivesTheGraphicAnOutlineMaterialAndTheCanvasItsChannels) {
  // One channel is already on, to show that Start adds its two to the canvas's flags and doesn't
  // overwrite them.
  MakeCanvas(100, 100)->additionalShaderChannels = engine::AdditionalCanvasShaderChannels::Normal;
  engine::Canvas* canvas = world.FindObjectOfType<engine::Canvas>();
  engine::SceneObject* o = Element("text", {50, 20}, &canvas->transform());
  auto* text = o->AddComponent<engine::Text>();
  auto* outline = o->AddComponent<UIOutline>();
  outline->OutlineWidth = 3;
  outline->OutlineColor = {1, 0, 0, 1};
  // No frame runs in this test, so Start is called by hand, after the width and colour it copies
  // into the material are set.
  outline->Start();
  ASSERT_TRUE(text->hasOwnMaterial());
  EXPECT_TRUE(outline->m_createdMaterial);
  EXPECT_EQ(text->material()->shader, "UI/Outline");
  EXPECT_EQ(text->material()->GetColor("_OutlineColor"), (engine::Color{1, 0, 0, 1}));
  EXPECT_EQ(text->material()->GetFloat("_OutlineWidth"), 3);
  using Channels = engine::AdditionalCanvasShaderChannels;
  EXPECT_EQ(canvas->additionalShaderChannels, Channels::Normal | Channels::TexCoord1 | Channels::TexCoord2);
  EXPECT_TRUE(errors.empty());
}

TEST_F(OutlineTest, SetColorOnAnOutlinedGraphicMakesANewMaterial) {
  engine::SceneObject* o = Element("text", {50, 20});
  auto* text = o->AddComponent<engine::Text>();
  auto* outline = o->AddComponent<UIOutline>();
  outline->Start();
  // The Ref becomes empty when the material is destroyed, which lets the test see that the old one
  // is really released.
  engine::Ref<engine::Material> first = text->material();
  ASSERT_EQ(first->shader, "UI/Outline");
  outline->SetColor({0, 0, 1, 1});
  EXPECT_NE(text->material(), first.Get());
  EXPECT_FALSE(first);  // the replaced material this component made is gone
  EXPECT_EQ(text->material()->shader, "UI/Outline");
  EXPECT_EQ(text->material()->GetColor("_OutlineColor"), (engine::Color{0, 0, 1, 1}));
  engine::Ref<engine::Material> second = text->material();
  // Removing the component takes its own material with it and leaves the graphic without one; both
  // are complete only after EndFrame.
  world.Destroy(outline);
  world.EndFrame();
  EXPECT_FALSE(second);
  EXPECT_FALSE(text->hasOwnMaterial());
}

TEST_F(OutlineTest, ForeignMaterialIsReplacedAndAMissingGraphicIsLogged) {
  engine::SceneObject* o = Element("image", {5, 5});
  auto* image = o->AddComponent<engine::Image>();
  // The component swaps this material out but doesn't own it, so the test destroys it at the end.
  engine::Material* foreign = engine::Material::Create("UI/Default");
  image->SetMaterial(foreign);
  o->AddComponent<UIOutline>()->Start();
  EXPECT_EQ(image->material()->shader, "UI/Outline");
  auto* alone = world.CreateObject("alone")->AddComponent<UIOutline>();
  alone->Start();
  // Comparing the whole list also shows that replacing the image's material logged nothing.
  EXPECT_EQ(errors, (std::vector<std::string>{"[Others][UIOutline]No Graphic Component!"}));
  engine::Resources::Destroy(foreign);
}

}  // namespace
}  // namespace visual_test
