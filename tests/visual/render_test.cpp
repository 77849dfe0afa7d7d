// The CPU renderer: coverage, blending, sliced sprites, glyphs, the outline shader, and a reference screen.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/render/ui_renderer.h"
#include "platform/files.h"
#include "visual/ui_outline.h"
#include "visual_fixture.h"

namespace visual_test {
namespace {

using engine::Color;
using engine::Texture2D;

// Draws small canvases with the CPU renderer and checks the resulting pixels by count, by position
// or against a stored picture. The constructor sets up a main camera and a 160 by 120 canvas, Box
// and Label add elements to it, and Render draws the world into one texture owned by the fixture.
// Since the next Render overwrites that texture, a test that compares two renderings has to copy
// what it needs from the first.
class RenderTest : public VisualTest {
 protected:
  RenderTest() {
    engine::SceneObject* cam = world.CreateObject("camera");
    cam->SetTag("MainCamera");
    // The tests rely on this background: they blend against it and count it to find an empty
    // screen.
    cam->AddComponent<engine::Camera>()->backgroundColor = {0.1f, 0.1f, 0.3f, 1};
    canvas = MakeCanvas(160, 120);
  }
  engine::Image* Box(engine::Vec2 size, engine::Vec2 at, Color color) {
    engine::SceneObject* o = Element("box", size, &canvas->transform());
    o->GetComponent<engine::RectTransform>()->SetAnchoredPosition(at);
    auto* image = o->AddComponent<engine::Image>();
    image->color = color;
    return image;
  }
  engine::Text* Label(const std::string& s, engine::Vec2 at, int width) {
    engine::SceneObject* o = Element("label", {120, 50}, &canvas->transform());
    o->GetComponent<engine::RectTransform>()->SetAnchoredPosition(at);
    auto* text = o->AddComponent<engine::Text>();
    text->text = s;
    text->fontSize = 30;
    text->alignment = engine::TextAnchor::MiddleCenter;
    text->color = {1, 1, 1, 1};
    auto* outline = o->AddComponent<UIOutline>();
    outline->OutlineWidth = width;
    outline->OutlineColor = {0.9f, 0.2f, 0.1f, 1};
    // Start is called by hand, after the width and colour are set, because the tests render
    // without stepping a frame first.
    outline->Start();
    return text;
  }
  const Texture2D& Render() {
    engine::UIRenderer::Render(world, image_, 160, 120);
    return image_;
  }
  // Compares red, green and blue only, so alpha plays no part. The default tolerance of 0.02 is
  // about 5 steps of 255.
  static int Count(const Texture2D& image, const Color& c, float tolerance = 0.02f) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const Color p = image.GetPixel(x, y);
        n += std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance && std::abs(p.b - c.b) <= tolerance;
      }
    return n;
  }
  engine::Canvas* canvas = nullptr;

 private:
  Texture2D image_;
};

TEST_F(RenderTest, OpaqueBoxCoversExactlyItsPixelsAndHalfAlphaBlends) {
  Box({40, 20}, {-30, 0}, {1, 0, 0, 1});
  Box({20, 20}, {30, 0}, {1, 1, 1, 0.5f});
  const Texture2D& image = Render();
  EXPECT_EQ(Count(image, {1, 0, 0, 1}), 40 * 20);
  // Half white over the background gives 0.5 + 0.5 × 0.1 = 0.55 for red and green and 0.5 + 0.5 ×
  // 0.3 = 0.65 for blue. The boxes don't overlap, so both counts are exact areas.
  EXPECT_EQ(Count(image, {0.55f, 0.55f, 0.65f, 1}), 20 * 20);  // half white over the background
  // The red box spans x 30 … 69 and rows 50 … 69 (the screen's centre is 80, 60).
  EXPECT_EQ(image.GetPixel(30, 50), (Color{1, 0, 0, 1}));
  EXPECT_EQ(image.GetPixel(69, 69), (Color{1, 0, 0, 1}));
  // These three pixels lie one step outside the box, which catches a shape that is shifted or a
  // pixel too large.
  EXPECT_NE(image.GetPixel(29, 50), (Color{1, 0, 0, 1}));
  EXPECT_NE(image.GetPixel(70, 69), (Color{1, 0, 0, 1}));
  EXPECT_NE(image.GetPixel(30, 70), (Color{1, 0, 0, 1}));
}

TEST_F(RenderTest, CameraCanvasFillsTheCamerasViewLikeAnOverlay) {
  Box({40, 20}, {-30, 0}, {1, 0, 0, 1});
  const engine::PixelBuffer overlay = Render().pixels();
  engine::Camera* camera = engine::Camera::main();
  camera->orthographicSize = 5;  // whatever the camera's size and place, the canvas fills its view
  camera->transform().SetPosition({300, -40, -10});
  canvas->renderMode = engine::RenderMode::ScreenSpaceCamera;
  canvas->worldCamera = camera;
  canvas->planeDistance = 50;
  const Texture2D& image = Render();
  EXPECT_NEAR(canvas->transform().position().z, 40, 1e-4);
  EXPECT_NEAR(canvas->transform().lossyScale().x, 10.0f / 120, 1e-6);
  int differing = 0;
  for (size_t i = 0; i < overlay.size(); ++i) differing += std::abs(overlay[i] - image.pixels()[i]) > 1;
  EXPECT_EQ(differing, 0);
}

TEST_F(RenderTest, OutlineNeedsTheCanvasChannels) {
  engine::Text* text = Label("O", {0, 0}, 3);
  const int outlined = Count(Render(), {0.9f, 0.2f, 0.1f, 1}, 0.05f);
  EXPECT_GT(outlined, 60);
  // Without uv1 and uv2 the shader clips the glyph away entirely.
  canvas->additionalShaderChannels = engine::AdditionalCanvasShaderChannels::None;
  const Texture2D& bare = Render();
  EXPECT_EQ(Count(bare, {0.1f, 0.1f, 0.3f, 1}), 160 * 120);
  // Plain text draws the glyph only.
  text->SetMaterial(nullptr);
  // The outline component goes off together with its material, so neither can add to the plain
  // glyph.
  text->sceneObject()->GetComponent<UIOutline>()->SetEnabled(false);
  const Texture2D& plain = Render();
  EXPECT_EQ(Count(plain, {0.9f, 0.2f, 0.1f, 1}, 0.05f), 0);
  EXPECT_GT(Count(plain, {1, 1, 1, 1}), 30);
}

// A wide outline is every point within its width of the glyph: solid, with
// no gaps between copies of the glyph, and nothing beyond the width.
TEST_F(RenderTest, WideOutlineIsSolidAroundTheGlyph) {
  constexpr int kWidth = 60, kW = 400, kH = 300;
  Label("O", {0, 0}, kWidth);
  Texture2D image;
  engine::UIRenderer::Render(world, image, kW, kH);
  auto near = [](const Color& p, const Color& c) {
    return std::abs(p.r - c.r) <= 0.06f && std::abs(p.g - c.g) <= 0.06f && std::abs(p.b - c.b) <= 0.06f;
  };
  std::vector<std::pair<int, int>> glyph;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (near(image.GetPixel(x, y), {1, 1, 1, 1})) glyph.emplace_back(x, y);
  ASSERT_GT(glyph.size(), 30u);
  int gaps = 0, beyond = 0, ring = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float nearest = 1e9f;
      for (const auto& [gx, gy] : glyph) nearest = std::min(nearest, std::hypot(float(x - gx), float(y - gy)));
      const Color p = image.GetPixel(x, y);
      if (nearest >= 3 && nearest <= kWidth - 3) {
        ++ring;
        gaps += !near(p, {0.9f, 0.2f, 0.1f, 1});
      } else if (nearest >= kWidth + 4) {
        beyond += !near(p, {0.1f, 0.1f, 0.3f, 1});
      }
    }
  EXPECT_GT(ring, 10000);
  EXPECT_EQ(gaps, 0) << "of " << ring << " pixels within the width";
  EXPECT_EQ(beyond, 0);
}

// Japanese in the Latin default font is drawn with the CJK font's glyphs,
// pixel for pixel, not as the boxes of characters no font has.
TEST_F(RenderTest, GlyphsTheFontLacksShowAsTheFallbackFontDrawsThem) {
  std::unique_ptr<engine::Font> cjk = engine::Font::FromFile("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
  ASSERT_NE(cjk, nullptr) << "fonts-wqy-microhei is not installed";
  ASSERT_NE(engine::Font::Default(), nullptr) << "fonts-dejavu-core is not installed";
  engine::SceneObject* o = Element("label", {150, 50}, &canvas->transform());
  auto* text = o->AddComponent<engine::Text>();
  text->fontSize = 30;
  text->color = {1, 1, 1, 1};
  // The drawn pixels, cut to their bounding box: the two fonts place their
  // baselines apart, the shapes must not differ.
  auto shot = [&](const engine::Font* font, const char* s) {
    text->font = const_cast<engine::Font*>(font);
    text->text = s;
    const Texture2D& image = Render();
    int x0 = image.width(), y0 = image.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.GetPixel(x, y).r > 0.2f) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    std::vector<std::vector<Color>> rows;
    for (int y = y0; y <= y1; ++y) {
      rows.emplace_back();
      for (int x = x0; x <= x1; ++x) rows.back().push_back(image.GetPixel(x, y));
    }
    return rows;
  };
  const auto fallback = shot(engine::Font::Default(), "日本語");
  const auto own = shot(cjk.get(), "日本語");
  const auto boxes = shot(engine::Font::Default(), "\uE000\uE001\uE002");
  ASSERT_GT(fallback.size(), 10u);
  EXPECT_EQ(fallback, own);
  EXPECT_NE(fallback, boxes);
  text->font = nullptr;
}

// A negative width draws no outline and leaves the glyph whole.
TEST_F(RenderTest, NegativeOutlineWidthKeepsTheGlyphWhole) {
  engine::Text* text = Label("W", {0, 0}, 0);
  const int whole = Count(Render(), {1, 1, 1, 1}, 0.05f);
  ASSERT_GT(whole, 40);
  for (int width : {-2, -8}) {
    SCOPED_TRACE(width);
    auto* outline = text->sceneObject()->GetComponent<UIOutline>();
    outline->OutlineWidth = width;
    outline->SetColor(outline->OutlineColor);
    const Texture2D& image = Render();
    EXPECT_EQ(Count(image, {1, 1, 1, 1}, 0.05f), whole);
    EXPECT_EQ(Count(image, {0.9f, 0.2f, 0.1f, 1}, 0.05f), 0);
  }
}

// The reference screen: boxes, a sliced sprite, plain and outlined texts. The
// reference PNG was made by this renderer and checked by eye; set
// TEMBRA_WRITE_REFERENCE=1 to write it again after an intended change.
TEST_F(RenderTest, SmallScreenMatchesTheReferenceImage) {
  auto* checker = engine::Resources::Adopt(std::make_unique<Texture2D>(12, 12));
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      // The green frame is 3 pixels wide to match the sprite's borders of 3, so slicing keeps it
      // at its width while the checked middle stretches.
      const bool border = x < 3 || y < 3 || x >= 9 || y >= 9;
      checker->SetPixel(x, y, border ? Color{0.2f, 0.8f, 0.3f, 1} : ((x + y) % 2 ? Color{1, 1, 1, 1} : Color{0.6f, 0.6f, 0.6f, 1}));
    }
  auto* sprite = engine::Resources::Adopt(std::make_unique<engine::Sprite>(checker, 0.0f, 0.0f, 12.0f, 12.0f, engine::Vec4{3, 3, 3, 3}));
  Box({150, 30}, {0, -42}, {0.95f, 0.75f, 0.2f, 1});
  engine::Image* panel = Box({60, 40}, {-40, 20}, {1, 1, 1, 1});
  panel->sprite = sprite;
  panel->type = engine::Image::Type::Sliced;
  // Turned and partly transparent, to bring slanted edges and blending into the picture.
  Box({50, 50}, {45, 25}, {0.2f, 0.6f, 1, 0.6f})->transform().SetLocalEulerAngles({0, 0, 20});
  // Replaces Label's white fill only; the outline keeps its own red.
  Label("Day 7", {0, -40}, 2)->color = {0.1f, 0.1f, 0.1f, 1};
  engine::SceneObject* plain = Element("plain", {80, 30}, &canvas->transform());
  plain->GetComponent<engine::RectTransform>()->SetAnchoredPosition({40, 25});
  auto* text = plain->AddComponent<engine::Text>();
  text->text = "ok!";
  text->fontSize = 18;
  text->alignment = engine::TextAnchor::MiddleCenter;
  const Texture2D& image = Render();

  const std::string path = std::string(TEMBRA_SOURCE_DIR) + "/tests/visual/fixtures/ui_screen.png";
  // Any value other than exactly 1 leaves the file alone. After writing, the test goes on to read
  // the file back, so that run still checks the encoding and decoding.
  if (const char* write = std::getenv("TEMBRA_WRITE_REFERENCE"); write && std::string(write) == "1") {
    const std::vector<uint8_t> png = image.EncodeToPNG();
    ASSERT_TRUE(platform::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size())));
  }
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(platform::ReadBinaryFile(path, bytes)) << path;
  Texture2D reference;
  ASSERT_TRUE(reference.LoadImage(bytes));
  // The sizes must agree before the loop, which uses one index for both pixel arrays.
  ASSERT_EQ(reference.width(), image.width());
  ASSERT_EQ(reference.height(), image.height());
  // Every channel of every pixel within 4 of 255: room for rounding, none for a moved or missing shape.
  int worst = 0, off = 0;
  for (size_t i = 0; i < image.pixels().size(); ++i) {
    const int d = std::abs(static_cast<int>(image.pixels()[i]) - static_cast<int>(reference.pixels()[i]));
    worst = std::max(worst, d);
    // Counts channels, not pixels: a pixel wrong in red, green and blue adds 3.
    off += d > 4;
  }
  EXPECT_EQ(off, 0) << "worst channel difference " << worst;
}

}  // namespace
}  // namespace visual_test
