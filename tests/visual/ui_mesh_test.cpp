// Graphics' meshes, mesh modifiers, rect transforms with anchors, canvases and scalers.
#include <cmath>
#include <string>

#include "engine/frame_loop.h"
#include "engine/render/font_atlas.h"
#include "visual_fixture.h"

namespace visual_test {
namespace {

using engine::Vec2;
using engine::Vec3;

// Shifts every vertex by (10, 0): a modifier that shows it ran.
class ShiftModifier : public engine::MeshModifier {
 public:
  // Counts the runs, so a test can tell a rebuilt mesh from a reused one.
  int calls = 0;
  void ModifyMesh(engine::VertexHelper& vh) override {
    ++calls;
    for (int i = 0; i < vh.currentVertCount(); ++i) {
      // This is a local copy, so the shift reaches the mesh only through SetUIVertex below.
      engine::UIVertex v = vh.PopulateUIVertex(i);
      v.position.x += 10;
      vh.SetUIVertex(v, i);
    }
  }
};

TEST_F(VisualTest, ChildFollowsItsAnchorsWhenTheParentResizes) {
  engine::SceneObject* parent = Element("parent", {200, 100});
  engine::SceneObject* child = Element("child", {20, 10}, &parent->transform());
  auto* rect = child->GetComponent<engine::RectTransform>();
  rect->SetAnchorMin({0, 1});  // top left corner
  rect->SetAnchorMax({0, 1});
  rect->SetAnchoredPosition({5, -5});
  // The parent's top left corner is at (-100, 50) from its centre; adding (5, -5) gives (-95, 45).
  EXPECT_EQ(child->transform().localPosition(), (Vec3{-95, 45, 0}));
  // Only the parent's field is written and nothing is called on the child, whose position must
  // still follow. The corner is now (-200, 150), so the child lands on (-195, 145).
  parent->GetComponent<engine::RectTransform>()->sizeDelta = {400, 300};
  EXPECT_EQ(rect->anchoredPosition(), (Vec2{5, -5}));
  EXPECT_EQ(child->transform().localPosition(), (Vec3{-195, 145, 0}));
  // Moving the transform moves the anchored position with it.
  child->transform().SetLocalPosition({-190, 140, 3});
  // The corner is at (-200, 150), so (-190, 140) lies (10, -10) from it. The z of 3 plays no part
  // in the anchored position.
  EXPECT_EQ(rect->anchoredPosition(), (Vec2{10, -10}));
}

TEST_F(VisualTest, StretchedAnchorsSizeTheElementFromItsParent) {
  engine::SceneObject* parent = Element("parent", {200, 100});
  engine::SceneObject* child = Element("child", {-20, -10}, &parent->transform());
  auto* rect = child->GetComponent<engine::RectTransform>();
  rect->SetAnchorMin({0, 0});
  rect->SetAnchorMax({1, 1});
  // With the anchors on opposite corners the element's own size is added to the parent's: 200 - 20
  // = 180 and 100 - 10 = 90.
  EXPECT_EQ(rect->size(), (Vec2{180, 90}));
  rect->SetPivot({0, 0});
  // The rect is measured from the pivot, so a pivot in the lower left corner puts its origin at
  // (0, 0).
  EXPECT_EQ(rect->rect(), (engine::Rect{0, 0, 180, 90}));
}

TEST_F(VisualTest, ScalerBlendsWidthAndHeightLogarithmically) {
  engine::SceneObject* o = world.CreateObject("canvas");
  auto* scaler = o->AddComponent<engine::CanvasScaler>();
  scaler->uiScaleMode = engine::CanvasScaler::ScaleMode::ScaleWithScreenSize;
  scaler->referenceResolution = {1080, 2070};
  // Match 0 takes the width's ratio alone and match 1 the height's. In between, the logarithms are
  // blended: ratios 1 and 0.5 at match 0.5 give the square root of 0.5, about 0.707, where a plain
  // average would give 0.75.
  const struct {
    int w, h;
    float match, want;
  } cases[] = {{540, 1035, 0, 0.5f}, {1080, 1035, 0, 1}, {1080, 1035, 1, 0.5f}, {1080, 1035, 0.5f, std::sqrt(0.5f)}};
  for (const auto& c : cases) {
    scaler->matchWidthOrHeight = c.match;
    EXPECT_NEAR(scaler->ScaleFor(c.w, c.h), c.want, 1e-5) << c.w << "x" << c.h << " match " << c.match;
  }
  scaler->uiScaleMode = engine::CanvasScaler::ScaleMode::ConstantPixelSize;
  scaler->scaleFactor = 2;
  // In this mode the factor is used as it is, whatever the screen's size.
  EXPECT_EQ(scaler->ScaleFor(1, 1), 2);
}

TEST_F(VisualTest, RootCanvasCoversTheScreenInItsScaledUnits) {
  engine::SceneObject* o = world.CreateObject("canvas");
  auto* canvas = o->AddComponent<engine::Canvas>();
  auto* scaler = o->AddComponent<engine::CanvasScaler>();
  scaler->uiScaleMode = engine::CanvasScaler::ScaleMode::ScaleWithScreenSize;
  scaler->referenceResolution = {1080, 2070};
  // Both sides are half the reference, so the scale is 0.5 whatever the match value.
  canvas->UpdateLayout(540, 1035);
  EXPECT_FLOAT_EQ(canvas->scaleFactor(), 0.5f);
  // The size is the screen divided by the scale: 540 / 0.5 = 1080 and 1035 / 0.5 = 2070.
  EXPECT_EQ(o->GetComponent<engine::RectTransform>()->size(), (Vec2{1080, 2070}));
  // The canvas's origin is the screen's centre in pixels. The corner below is half the canvas's
  // size away from it, so x becomes 270 + 540 * 0.5 = 540.
  EXPECT_EQ(o->transform().position(), (Vec3{270, 517.5f, 0}));
  // A point at the canvas's top right corner is the screen's top right pixel corner.
  EXPECT_EQ(o->transform().TransformPoint({540, 1035, 0}), (Vec3{540, 1035, 0}));
}

// Frames lay the canvas out for the screen they run at, drawn or not: an
// element anchored to the bottom and one stretched across follow a resize in
// the next frame; a disabled canvas waits until it is enabled again.
TEST_F(VisualTest, FramesLayCanvasesOutForTheCurrentScreenWithoutDrawing) {
  engine::SceneObject* root = world.CreateObject("UIRoot");
  root->AddComponent<engine::RectTransform>();
  // The scaler is added before the canvas here and after it in the test above; the scale has to
  // come out right in both orders.
  auto* scaler = root->AddComponent<engine::CanvasScaler>();
  scaler->uiScaleMode = engine::CanvasScaler::ScaleMode::ScaleWithScreenSize;
  scaler->referenceResolution = {1080, 2070};
  scaler->matchWidthOrHeight = 0.5f;
  auto* canvas = root->AddComponent<engine::Canvas>();
  // The bar hangs from the middle of the bottom edge, 240 canvas units up, so its height in pixels
  // shows the scale directly.
  auto* bar = Element("Bar", {800, 24}, &root->transform())->GetComponent<engine::RectTransform>();
  bar->SetAnchorMin({0.5f, 0});
  bar->SetAnchorMax({0.5f, 0});
  bar->SetAnchoredPosition({0, 240});
  // Stretched across, the negative width is a margin: the element is 100 units narrower than the
  // canvas.
  auto* wide = Element("Wide", {-100, 200}, &root->transform())->GetComponent<engine::RectTransform>();
  wide->SetAnchorMin({0, 0.5f});
  wide->SetAnchorMax({1, 0.5f});
  engine::FrameLoop loop(world);
  struct Size {
    int width, height;
  };
  for (const Size& size : {Size{1080, 2070}, Size{2048, 1536}, Size{320, 240}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    engine::Screen::SetResolution(size.width, size.height);
    // Nothing here calls UpdateLayout; running the frame has to do the layout.
    loop.RunFrame(1.0f / 60);
    // At match 0.5 the logarithmic blend is the square root of the product of both ratios. For 320
    // x 240 that is about 0.185, which puts the bar about 44.5 pixels up.
    const float scale = std::sqrt(size.width / 1080.0f * (size.height / 2070.0f));
    EXPECT_NEAR(canvas->scaleFactor(), scale, 1e-4f);
    // Overlay world units are pixels from the bottom left.
    const engine::Vec3 at = bar->transform().position();
    EXPECT_NEAR(at.x, size.width / 2.0f, 0.01f);
    EXPECT_NEAR(at.y, 240 * scale, 0.01f);
    // Sizes are in canvas units, so the screen's width is divided by the scale first: 2048 / 1.186
    // is about 1726, less 100.
    EXPECT_NEAR(wide->size().x, size.width / scale - 100, 0.01f);
  }
  root->SetActive(false);
  engine::Screen::SetResolution(1080, 2070);
  loop.RunFrame(1.0f / 60);
  // The inactive canvas ignores the new resolution, so the bar keeps its place from the last size
  // in the loop, 320 x 240.
  EXPECT_NEAR(bar->transform().position().y, 240 * std::sqrt(320 / 1080.0f * (240 / 2070.0f)), 0.01f);
  root->SetActive(true);
  // The frame after enabling catches up with the resolution set meanwhile; it equals the
  // reference, so the scale is 1.
  loop.RunFrame(1.0f / 60);
  EXPECT_NEAR(bar->transform().position().y, 240.0f, 0.01f);
  EXPECT_FLOAT_EQ(canvas->scaleFactor(), 1.0f);
}

TEST_F(VisualTest, OrthographicCameraShowsItsSizeAboveAndBelowItsCentre) {
  engine::SceneObject* o = world.CreateObject("camera");
  auto* camera = o->AddComponent<engine::Camera>();
  // Half the height of the view in world units: 20 units over 200 pixels make 10 pixels per unit.
  camera->orthographicSize = 10;
  o->transform().SetPosition({100, 50, -10});
  const Vec3 top = camera->WorldToScreenPoint({100, 60, 0}, 400, 200);
  EXPECT_FLOAT_EQ(top.x, 200);
  EXPECT_FLOAT_EQ(top.y, 200);
  // The z is the distance in front of the camera, from -10 to 0, and ScreenToWorldPoint takes it
  // back as its input.
  EXPECT_FLOAT_EQ(top.z, 10);
  const Vec3 back = camera->ScreenToWorldPoint({0, 0, 10}, 400, 200);
  // The screen is twice as wide as high, so the view reaches 20 units to each side and 10 up and
  // down: 100 - 20 = 80 and 50 - 10 = 40.
  EXPECT_NEAR(back.x, 80, 1e-4);
  EXPECT_NEAR(back.y, 40, 1e-4);
}

TEST_F(VisualTest, ImageMeshIsOneQuadOrNineSlices) {
  auto* tex = engine::Resources::Adopt(std::make_unique<engine::Texture2D>(30, 30));
  // The four borders of 10 pixels cut the 30 x 30 sprite into nine equal parts.
  auto* sprite = engine::Resources::Adopt(std::make_unique<engine::Sprite>(tex, 0.0f, 0.0f, 30.0f, 30.0f, engine::Vec4{10, 10, 10, 10}));
  engine::SceneObject* o = Element("image", {100, 60});
  auto* image = o->AddComponent<engine::Image>();
  image->sprite = sprite;
  const engine::Mesh& simple = image->GetMesh();
  ASSERT_EQ(simple.vertices.size(), 4u);
  EXPECT_EQ(simple.indices.size(), 6u);
  // Vertices run from the lower left corner, so index 2 is the upper right one.
  EXPECT_EQ(simple.vertices[0].position, (Vec3{-50, -30, 0}));
  EXPECT_EQ(simple.vertices[2].uv0, (Vec2{1, 1}));
  image->type = engine::Image::Type::Sliced;
  const engine::Mesh& sliced = image->GetMesh();
  // Slices share no vertices: nine quads of four make 36.
  ASSERT_EQ(sliced.vertices.size(), 36u);
  // The middle slice starts 10 units in and 10 pixels into the texture.
  const engine::UIVertex& middle = sliced.vertices[16];
  EXPECT_EQ(middle.position, (Vec3{-40, -20, 0}));
  EXPECT_NEAR(middle.uv0.x, 1.0f / 3, 1e-6);
  image->fillCenter = false;
  // The middle quad is left out, which leaves 8 * 4 vertices.
  EXPECT_EQ(image->GetMesh().vertices.size(), 32u);
}

TEST_F(VisualTest, GraphicRebuildsWhenItsInputsChangeAndRunsItsModifiers) {
  engine::SceneObject* o = Element("image", {10, 10});
  auto* image = o->AddComponent<engine::Image>();
  auto* shift = o->AddComponent<ShiftModifier>();
  EXPECT_EQ(image->GetMesh().vertices[0].position.x, 5);  // -5 shifted by 10
  const int built = image->rebuildCount();
  image->GetMesh();
  EXPECT_EQ(image->rebuildCount(), built);  // nothing changed
  // Size and colour are plain fields with no call to mark the graphic as changed, so GetMesh has
  // to notice the new values itself.
  o->GetComponent<engine::RectTransform>()->sizeDelta = {20, 10};
  // The left edge moves to -10 and the modifier adds 10.
  EXPECT_EQ(image->GetMesh().vertices[0].position.x, 0);
  image->color = {1, 0, 0, 1};
  EXPECT_EQ(image->GetMesh().vertices[0].color, (engine::Color{1, 0, 0, 1}));
  shift->SetEnabled(false);
  // Disabling the modifier must itself cause a rebuild, or the shifted vertices would remain.
  EXPECT_EQ(image->GetMesh().vertices[0].position.x, -10);
  EXPECT_EQ(shift->calls, 3);  // built, resized, recoloured; not once disabled
}

TEST_F(VisualTest, TextMeshHasOneGlyphQuadPerVisibleCharacterInsideItsBox) {
  engine::SceneObject* o = Element("text", {300, 200});
  auto* text = o->AddComponent<engine::Text>();
  text->fontSize = 20;
  text->text = "Hello world";
  const engine::Mesh& mesh = text->GetMesh();
  ASSERT_NE(engine::Font::Default(), nullptr);
  EXPECT_EQ(mesh.vertices.size(), 10u * 4);  // the space has no quad
  ASSERT_NE(text->mainTexture(), nullptr);
  float left = 1e9f, top = -1e9f;
  for (const engine::UIVertex& v : mesh.vertices) {
    left = std::min(left, v.position.x);
    top = std::max(top, v.position.y);
    EXPECT_GE(v.uv0.x, 0);
    EXPECT_LE(v.uv0.x, 1);
  }
  // The box is 300 x 200 about its centre, so its upper left corner is (-150, 100). The slack
  // below allows for the space around a glyph.
  EXPECT_GE(left, -150);  // upper left of the box
  EXPECT_LT(left, -145);
  EXPECT_LE(top, 100);
  EXPECT_GT(top, 80);
  // The atlas holds each glyph's coverage where its quad's uv points.
  const engine::UIVertex& h = mesh.vertices[1];  // the H's top left corner
  const engine::Texture2D* atlas = text->mainTexture();
  const int x = static_cast<int>(h.uv0.x * atlas->width());
  // The uv's v grows upwards while GetPixel counts rows from the top, hence 1 - v.
  const int y = static_cast<int>((1 - h.uv0.y) * atlas->height());
  int covered = 0;
  // Walks ten rows down, one column in from the quad's left edge, and counts the pixels more than
  // half covered.
  for (int dy = 0; dy < 10; ++dy) covered += atlas->GetPixel(x + 1, y + dy).a > 0.5f;
  EXPECT_GT(covered, 5);  // the H's left stem
  text->alignment = engine::TextAnchor::MiddleCenter;
  float centre = 0;
  for (const engine::UIVertex& v : text->GetMesh().vertices) centre += v.position.x;
  // The vertices' mean is only roughly the middle of the line, since letters differ in width, so 8
  // units of slack are allowed.
  EXPECT_NEAR(centre / static_cast<float>(text->GetMesh().vertices.size()), 0, 8);
}

TEST_F(VisualTest, TriangleStreamRoundTripsThroughTheVertexHelper) {
  engine::VertexHelper vh;
  const engine::UIVertex quad[4] = {engine::UIVertex::Simple({0, 0, 0}, {}, {0, 0}), engine::UIVertex::Simple({0, 1, 0}, {}, {0, 1}),
                                    engine::UIVertex::Simple({1, 1, 0}, {}, {1, 1}), engine::UIVertex::Simple({1, 0, 0}, {}, {1, 0})};
  vh.AddUIVertexQuad(quad);
  std::vector<engine::UIVertex> stream;
  vh.GetUIVertexStream(stream);
  // The stream spells out each triangle, so the quad's four corners become two times three
  // vertices.
  ASSERT_EQ(stream.size(), 6u);
  EXPECT_EQ(stream[3].position, (Vec3{1, 1, 0}));  // the second triangle starts at the top right
  // Without this the quad's four vertices and six indices would be counted below as well.
  vh.Clear();
  stream.push_back(stream[0]);  // an incomplete group adds a vertex, no triangle
  vh.AddUIVertexTriangleStream(stream);
  // Vertices from a stream are not merged again: all seven stay, and only the two whole groups of
  // three give indices.
  EXPECT_EQ(vh.currentVertCount(), 7);
  EXPECT_EQ(vh.currentIndexCount(), 6);
}

TEST_F(VisualTest, MaterialsAreSharedUntilInstantiated) {
  auto* a = Element("a", {1, 1})->AddComponent<engine::Image>();
  auto* b = Element("b", {1, 1})->AddComponent<engine::Image>();
  // Graphics with no material of their own share the default one.
  EXPECT_EQ(a->material(), b->material());
  EXPECT_EQ(a->material()->shader, "UI/Default");
  engine::Material* shared = engine::Material::Create("UI/Outline");
  shared->SetColor("_OutlineColor", {1, 0, 0, 1});
  a->SetMaterial(shared);
  b->SetMaterial(shared);
  // The copy has its own properties, so turning it green leaves the red of the shared one, which
  // "a" still uses.
  engine::Material* own = engine::Material::Instantiate(*shared);
  own->SetColor("_OutlineColor", {0, 1, 0, 1});
  b->SetMaterial(own);
  EXPECT_EQ(a->material()->GetColor("_OutlineColor"), (engine::Color{1, 0, 0, 1}));
  EXPECT_EQ(b->material()->GetColor("_OutlineColor"), (engine::Color{0, 1, 0, 1}));
  EXPECT_EQ(b->material()->shader, "UI/Outline");
  // "b" still has this material set when it is destroyed.
  engine::Resources::Destroy(own);
  EXPECT_EQ(b->material(), engine::Graphic::defaultMaterial());  // a destroyed material reads as none
  EXPECT_NE(engine::Shader::Find("UI/Outline"), nullptr);
  EXPECT_EQ(engine::Shader::Find("UI/Nothing"), nullptr);
  auto parsed = engine::Material::FromJson(R"({"shader":"UI/Default","vectors":{"_V":[1,2,3,4]}})", "m");
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->GetVector("_V"), (engine::Vec4{1, 2, 3, 4}));
  EXPECT_TRUE(parsed->HasProperty("_V"));
  // A name the JSON does not give is reported as missing.
  EXPECT_FALSE(parsed->HasProperty("_W"));
}

}  // namespace
}  // namespace visual_test
