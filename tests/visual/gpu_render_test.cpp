// The GPU backend against the CPU renderer: one scene of boxes, a textured
// image, plain and outlined glyphs, drawn by both, must agree (at most 2 % of
// pixels differ by more than 8/255 in a channel); so must a camera's canvas
// under the cached blur with a sharp overlay over it. Needs an X server: the test
// starts its own Xvfb and skips, saying so, only when none can start.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/render/gpu_renderer.h"
#include "engine/render/render_pipeline.h"
#include "engine/render/ui_renderer.h"
#include "platform/window/window.h"
#include "support/virtual_display.h"
#include "visual/gaussian_blur.h"
#include "visual/ui_outline.h"
#include "visual_fixture.h"

namespace visual_test {
namespace {

using engine::Color;
using engine::Texture2D;

constexpr int kWidth = 320, kHeight = 240;

std::unique_ptr<test_support::VirtualDisplay> g_display;
std::string g_noDisplay;

struct Difference {
  double share = 1;  // of pixels differing by more than 8/255 in some channel
  double covered = 0;  // of pixels the CPU frame drew something on (not the background)
};

Difference Compare(const Texture2D& cpu, const Texture2D& gpu, const Color& background) {
  Difference d;
  if (cpu.width() != gpu.width() || cpu.height() != gpu.height()) return d;
  const auto& a = cpu.pixels();
  const auto& b = gpu.pixels();
  const uint8_t bg[3] = {static_cast<uint8_t>(background.r * 255 + 0.5f), static_cast<uint8_t>(background.g * 255 + 0.5f),
                         static_cast<uint8_t>(background.b * 255 + 0.5f)};
  size_t differing = 0, covered = 0;
  const size_t pixels = a.size() / 4;
  for (size_t i = 0; i < a.size(); i += 4) {
    bool differs = false, drawn = false;
    for (int c = 0; c < 3; ++c) {
      differs |= std::abs(static_cast<int>(a[i + c]) - static_cast<int>(b[i + c])) > 8;
      drawn |= std::abs(static_cast<int>(a[i + c]) - static_cast<int>(bg[c])) > 8;
    }
    differing += differs;
    covered += drawn;
  }
  d.share = static_cast<double>(differing) / static_cast<double>(pixels);
  d.covered = static_cast<double>(covered) / static_cast<double>(pixels);
  return d;
}

class GpuRenderTest : public VisualTest {
 protected:
  static void SetUpTestSuite() { g_display = test_support::StartDisplay(1024, 768, g_noDisplay); }
  static void TearDownTestSuite() { g_display.reset(); }
  void SetUp() override {
    if (!g_display) GTEST_SKIP() << "no X server could start for the GPU frame: " << g_noDisplay;
    setenv("DISPLAY", g_display->name().c_str(), 1);
    platform::Window::Options o;
    o.screenWidth = kWidth;
    o.screenHeight = kHeight;
    o.hidden = true;
    o.vsync = false;
    std::string error;
    window_ = platform::Window::Open(o, error);
    ASSERT_TRUE(window_) << error;
    gpu_ = std::make_unique<engine::GpuRenderer>(window_->renderer());
    engine::Screen::SetResolution(kWidth, kHeight);
    engine::SceneObject* cam = world.CreateObject("camera");
    cam->SetTag("MainCamera");
    camera_ = cam->AddComponent<engine::Camera>();
    camera_->backgroundColor = background;
    canvas_ = MakeCanvas(kWidth, kHeight);
  }
  void TearDown() override {
    engine::RenderPipeline::ClearFeatures();
    gpu_.reset();
    window_.reset();
  }

  engine::SceneObject* Box(engine::Vec2 size, engine::Vec2 at, Color color) {
    engine::SceneObject* o = Element("box", size, &canvas_->transform());
    o->GetComponent<engine::RectTransform>()->SetAnchoredPosition(at);
    o->AddComponent<engine::Image>()->color = color;
    return o;
  }
  engine::Text* Label(const std::string& s, engine::Vec2 at, int fontSize) {
    engine::SceneObject* o = Element("label", {300, 60}, &canvas_->transform());
    o->GetComponent<engine::RectTransform>()->SetAnchoredPosition(at);
    auto* text = o->AddComponent<engine::Text>();
    text->text = s;
    text->fontSize = fontSize;
    text->alignment = engine::TextAnchor::MiddleCenter;
    text->color = {1, 0.9f, 0.4f, 1};
    return text;
  }
  // A texture whose red grows to the right and green upwards: a mirrored or
  // flipped copy cannot pass for it.
  engine::Image* Gradient(engine::Vec2 size, engine::Vec2 at) {
    texture_ = std::make_unique<Texture2D>(16, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) texture_->SetPixel(x, y, {x / 15.0f, 1 - y / 15.0f, 0.3f, 1});
    sprite_ = std::make_unique<engine::Sprite>(texture_.get(), 0, 0, 16, 16);
    engine::Image* image = Box(size, at, {1, 1, 1, 1})->GetComponent<engine::Image>();
    image->sprite = sprite_.get();
    return image;
  }
  // The scene drawn by both renderers.
  Difference Frames() {
    engine::UIRenderer::Render(world, cpu_, kWidth, kHeight);
    EXPECT_TRUE(gpu_->Render(world, kWidth, kHeight));
    EXPECT_TRUE(gpu_->ReadBack(gpuFrame_));
    return Compare(cpu_, gpuFrame_, background);
  }

  // The CPU frame through the whole pipeline (camera passes included) against the GPU frame.
  Difference PipelineFrames() {
    EXPECT_TRUE(engine::RenderPipeline::Render(world, cpu_, kWidth, kHeight));
    EXPECT_TRUE(gpu_->Render(world, kWidth, kHeight));
    EXPECT_TRUE(gpu_->ReadBack(gpuFrame_));
    return Compare(cpu_, gpuFrame_, background);
  }
  // The demo's loading screen: a sharp scene on a canvas of the main camera,
  // blurred by the pipeline's feature as resources/Rendering/RendererFeatures.json
  // sets it up, and a window on an overlay canvas drawn over the blur.
  std::shared_ptr<GaussianBlurRendererFeature> BlurredSceneBehindAWindow() {
    engine::Shader::SetGlobalFloat("_G_BLUR_SIZE_FACTOR", 1);
    auto blur = std::make_shared<GaussianBlurRendererFeature>();
    blur->shader = GaussianBlurRendererFeature::BlurShader();
    engine::RenderPipeline::AddFeature(blur);
    camera_->renderPostProcessing = true;
    canvas_->renderMode = engine::RenderMode::ScreenSpaceCamera;
    canvas_->worldCamera = camera_;
    Box({90, 200}, {-100, 0}, {1, 1, 1, 1});
    Box({40, 40}, {0, 60}, {0.9f, 0.1f, 0.1f, 1});
    Gradient({96, 64}, {100, 70});
    Label("Tembra", {0, -80}, 40);
    engine::Canvas* overlay = MakeCanvas(kWidth, kHeight);
    engine::SceneObject* window = Element("window", {120, 60}, &overlay->transform());
    window->GetComponent<engine::RectTransform>()->SetAnchoredPosition({60, -20});
    window->AddComponent<engine::Image>()->color = {0.95f, 0.85f, 0.3f, 1};
    return blur;
  }

  const Color background{0.1f, 0.12f, 0.3f, 1};
  engine::Camera* camera_ = nullptr;
  std::unique_ptr<platform::Window> window_;
  std::unique_ptr<engine::GpuRenderer> gpu_;
  engine::Canvas* canvas_ = nullptr;
  std::unique_ptr<Texture2D> texture_;
  std::unique_ptr<engine::Sprite> sprite_;
  Texture2D cpu_, gpuFrame_;
};

TEST_F(GpuRenderTest, SceneOfBoxesImageAndGlyphsMatchesTheCpuFrame) {
  Box({200, 150}, {-40, 20}, {0.2f, 0.6f, 0.9f, 1});
  Box({120, 90}, {60, -40}, {1, 0.3f, 0.2f, 0.5f});  // half transparent over the first
  Gradient({96, 64}, {100, 70});
  Label("Tembra 123", {0, -80}, 34);
  engine::Text* outlined = Label("Shop", {-70, 80}, 40);
  auto* outline = outlined->sceneObject()->AddComponent<UIOutline>();
  outline->OutlineWidth = 3;
  outline->OutlineColor = {0.5f, 0.1f, 0.05f, 1};
  outline->Start();
  const Difference d = Frames();
  EXPECT_GT(d.covered, 0.3) << "the scene must cover much of the frame for the comparison to mean anything";
  EXPECT_LE(d.share, 0.02) << "GPU and CPU frames differ on " << d.share * 100 << " % of pixels";
  EXPECT_EQ(gpu_->lastStats().graphics, 5);
}

// Outlines as the CPU program draws them: solid within the width at 60 (no
// copies of the glyph with gaps between them), nothing and the whole glyph at
// a negative width, and a colour of their own beside a plain text.
TEST_F(GpuRenderTest, OutlinedGlyphsMatchTheCpuFrameAtAWideAndANegativeWidth) {
  struct Case {
    const char* name;
    int width;
    int fontSize;
  };
  const Case cases[] = {{"width 60", 60, 40}, {"width -8", -8, 48}, {"width 3", 3, 40}, {"width 700", 700, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::SceneObject* box = Box({300, 40}, {0, -100}, {0.2f, 0.6f, 0.9f, 1});
    engine::Text* outlined = Label("Wg", {0, 10}, c.fontSize);
    auto* outline = outlined->sceneObject()->AddComponent<UIOutline>();
    outline->OutlineWidth = c.width;
    outline->OutlineColor = {0.9f, 0.2f, 0.6f, 1};
    outline->Start();
    const Difference d = Frames();
    EXPECT_GT(d.covered, c.width > 10 ? 0.2 : 0.01) << "the outline must cover the frame for the comparison to mean anything";
    EXPECT_LE(d.share, 0.02) << "GPU and CPU frames differ on " << d.share * 100 << " % of pixels";
    std::printf("%s: %.2f %% of pixels differ\n", c.name, d.share * 100);
    // The next case draws on an empty canvas.
    box->SetActive(false);
    outlined->sceneObject()->SetActive(false);
  }
}

// Baked outlined glyphs are kept: a warm frame computes none again, while a
// new outline colour is drawn in that colour, not from the old glyphs.
TEST_F(GpuRenderTest, OutlinedGlyphsAreBakedOnceAndAgainOnlyWhenTheOutlineChanges) {
  engine::Text* outlined = Label("Wg", {0, 10}, 40);
  auto* outline = outlined->sceneObject()->AddComponent<UIOutline>();
  outline->OutlineWidth = 20;
  outline->OutlineColor = {0.9f, 0.2f, 0.6f, 1};
  outline->Start();
  ASSERT_LE(Frames().share, 0.02);
  const uint64_t bakes = gpu_->outlineBakes();
  EXPECT_GT(bakes, 0u);
  ASSERT_LE(Frames().share, 0.02);
  EXPECT_EQ(gpu_->outlineBakes(), bakes) << "a warm frame baked its outlined glyphs again";
  outline->SetColor({0.1f, 0.9f, 0.3f, 1});
  const Difference d = Frames();
  EXPECT_LE(d.share, 0.02) << "GPU and CPU frames differ on " << d.share * 100 << " % of pixels after the colour changed";
  EXPECT_GT(gpu_->outlineBakes(), bakes);
}

// More outlined glyphs in one frame than the atlas holds: it starts over in
// the middle of the frame, and the glyphs drawn before keep what they showed.
TEST_F(GpuRenderTest, OutlinedGlyphsBeyondTheAtlasInOneFrameStillMatchTheCpuFrame) {
  for (int i = 0; i < 12; ++i) {
    engine::Text* text = Label("abcdefghijklmnopqrstuvwxyz", {0, -100.0f + static_cast<float>(i) * 18}, 30);
    auto* outline = text->sceneObject()->AddComponent<UIOutline>();
    outline->OutlineWidth = 60;
    outline->OutlineColor = {static_cast<float>(i) / 11.0f, 0.5f, 1 - static_cast<float>(i) / 11.0f, 1};
    outline->Start();
  }
  const Difference d = Frames();
  EXPECT_GT(d.covered, 0.5);
  EXPECT_LE(d.share, 0.02) << "GPU and CPU frames differ on " << d.share * 100 << " % of pixels";
  // Had the atlas held them all, the next frame would bake none.
  const uint64_t bakes = gpu_->outlineBakes();
  EXPECT_LE(Frames().share, 0.02);
  EXPECT_GT(gpu_->outlineBakes(), bakes) << "the frame must need more baked glyphs than the atlas holds";
}

TEST_F(GpuRenderTest, ChangedTexturePixelsReachTheGpuAndAnUnchangedTextureIsNotSentAgain) {
  Gradient({300, 220}, {0, 0});
  ASSERT_LE(Frames().share, 0.02);
  const uint64_t uploads = gpu_->uploads();
  ASSERT_LE(Frames().share, 0.02);
  EXPECT_EQ(gpu_->uploads(), uploads) << "an unchanged texture went to the GPU again";
  // The texture turns into its mirror image: a stale GPU copy would differ everywhere.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) texture_->SetPixel(x, y, {1 - x / 15.0f, y / 15.0f, 0.8f, 1});
  EXPECT_LE(Frames().share, 0.02);
  EXPECT_EQ(gpu_->uploads(), uploads + 1);
}

TEST_F(GpuRenderTest, FrameDrawnStraightIntoTheWindowMatchesTheCpuFrameToo) {
  Box({200, 150}, {-40, 20}, {0.2f, 0.6f, 0.9f, 1});
  Gradient({96, 64}, {100, 70});
  Label("Tembra 123", {0, -80}, 34);
  ASSERT_TRUE(window_->OutputIsScreenSized());
  ASSERT_TRUE(gpu_->RenderToOutput(world, kWidth, kHeight));
  EXPECT_EQ(gpu_->frame(), nullptr);
  ASSERT_TRUE(gpu_->ReadBack(gpuFrame_));
  engine::UIRenderer::Render(world, cpu_, kWidth, kHeight);
  const Difference d = Compare(cpu_, gpuFrame_, background);
  EXPECT_GT(d.covered, 0.3);
  EXPECT_LE(d.share, 0.02) << "GPU and CPU frames differ on " << d.share * 100 << " % of pixels";
}

// The blurred scene as the CPU draws it; and the blur is wide enough that the
// sharp scene could not pass for it.
TEST_F(GpuRenderTest, BlurredCameraFrameUnderASharpWindowMatchesTheCpuFrame) {
  const auto blur = BlurredSceneBehindAWindow();
  const Difference d = PipelineFrames();
  EXPECT_GT(d.covered, 0.3);
  EXPECT_LE(d.share, 0.02) << "GPU and CPU frames differ on " << d.share * 100 << " % of pixels";
  std::printf("blurred scene: %.2f %% of pixels differ\n", d.share * 100);
  EXPECT_EQ(gpu_->lastStats().pictures, 1);

  Texture2D sharp;
  engine::UIRenderer::Render(world, sharp, kWidth, kHeight);
  EXPECT_GT(Compare(sharp, gpuFrame_, background).share, 0.05) << "the GPU frame shows the scene unblurred";
}

// A warm frame shows the cached blur without blurring or uploading again; a
// new blur factor or a moved camera is blurred anew and shown.
TEST_F(GpuRenderTest, CachedBlurIsReusedAndRedoneWhenTheFactorOrTheCameraChanges) {
  const auto blur = BlurredSceneBehindAWindow();
  GaussianBlurPass& pass = *blur->m_ScriptablePass;
  ASSERT_TRUE(gpu_->Render(world, kWidth, kHeight));
  const int blurs = pass.blurCount();
  EXPECT_EQ(blurs, 1);
  const uint64_t uploads = gpu_->uploads();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(gpu_->Render(world, kWidth, kHeight));
  EXPECT_EQ(pass.blurCount(), blurs) << "a warm frame blurred again";
  EXPECT_EQ(gpu_->uploads(), uploads) << "a warm frame sent a texture to the GPU";
  ASSERT_TRUE(gpu_->ReadBack(gpuFrame_));
  engine::RenderPipeline::Render(world, cpu_, kWidth, kHeight);
  EXPECT_LE(Compare(cpu_, gpuFrame_, background).share, 0.02);

  struct Case {
    const char* name;
    void (*change)(engine::Camera&);
  };
  const Case cases[] = {
      {"factor 0.3", [](engine::Camera&) { engine::Shader::SetGlobalFloat("_G_BLUR_SIZE_FACTOR", 0.3f); }},
      {"factor 0", [](engine::Camera&) { engine::Shader::SetGlobalFloat("_G_BLUR_SIZE_FACTOR", 0); }},
      {"camera moved", [](engine::Camera& c) { c.transform().SetPosition({3, 0, -10}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Texture2D before(gpuFrame_.width(), gpuFrame_.height());
    before.pixels() = gpuFrame_.pixels();
    const int blursBefore = pass.blurCount();
    c.change(*camera_);
    ASSERT_TRUE(gpu_->Render(world, kWidth, kHeight));
    ASSERT_TRUE(gpu_->ReadBack(gpuFrame_));
    EXPECT_EQ(pass.blurCount(), blursBefore + 1);
    engine::RenderPipeline::Render(world, cpu_, kWidth, kHeight);
    EXPECT_EQ(pass.blurCount(), blursBefore + 1) << "the CPU frame after the GPU one should find the blur cached";
    EXPECT_LE(Compare(cpu_, gpuFrame_, background).share, 0.02);
    if (std::string(c.name) != "camera moved") {
      EXPECT_GT(Compare(before, gpuFrame_, background).share, 0.01) << "the GPU frame still shows the old blur";
    }
  }
}

// Post-processing off: the feature draws nothing and the scene stays sharp.
TEST_F(GpuRenderTest, WithoutPostProcessingTheBlurFeatureLeavesTheFrameSharp) {
  const auto blur = BlurredSceneBehindAWindow();
  camera_->renderPostProcessing = false;
  const Difference d = PipelineFrames();
  EXPECT_LE(d.share, 0.02) << "GPU and CPU frames differ on " << d.share * 100 << " % of pixels";
  EXPECT_EQ(gpu_->lastStats().pictures, 0);
  EXPECT_EQ(blur->m_ScriptablePass->blurCount(), 0);
}

TEST_F(GpuRenderTest, ResizedScreenGivesAFrameOfTheNewSize) {
  Box({100, 100}, {0, 0}, {1, 1, 1, 1});
  ASSERT_TRUE(gpu_->Render(world, 200, 100));
  ASSERT_TRUE(gpu_->ReadBack(gpuFrame_));
  EXPECT_EQ(gpuFrame_.width(), 200);
  EXPECT_EQ(gpuFrame_.height(), 100);
  engine::UIRenderer::Render(world, cpu_, 200, 100);
  EXPECT_LE(Compare(cpu_, gpuFrame_, background).share, 0.02);
}

}  // namespace
}  // namespace visual_test
