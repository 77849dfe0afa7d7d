// Render textures and texture composition, the render pipeline's passes,
// and the cached Gaussian blur against a direct two-dimensional Gaussian.
#include <cmath>
#include <limits>
#include <vector>

#include "engine/application.h"
#include "engine/render/render_pipeline.h"
#include "engine/render/render_texture.h"
#include "engine/render/ui_renderer.h"
#include "visual/gaussian_blur.h"
#include "visual/texture_blender.h"
#include "visual_fixture.h"

namespace visual_test {
namespace {

using engine::Color;
using engine::RenderTexture;
using engine::Texture2D;

// A texture whose pixels are fn(x, y), rows from the top.
template <class Fn>
std::unique_ptr<Texture2D> Pattern(int w, int h, Fn fn) {
  auto t = std::make_unique<Texture2D>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t->SetPixel(x, y, fn(x, y));
  return t;
}

// Every channel of two equally sized textures within `tolerance` levels of 255.
int MaxDifference(const Texture2D& a, const Texture2D& b) {
  int worst = 0;
  for (size_t i = 0; i < a.pixels().size(); ++i) worst = std::max(worst, std::abs(a.pixels()[i] - b.pixels()[i]));
  return worst;
}

TEST(TextureBlenderTest, EachOverloadCopiesTheBaseAndDrawsTheOverlaysTopLeftFirst) {
  auto red = Pattern(4, 2, [](int, int) { return Color{1, 0, 0, 1}; });
  // Opaque blue in its top row only, transparent below.
  auto topBlue = Pattern(2, 2, [](int, int y) { return y == 0 ? Color{0, 0, 1, 1} : Color{0, 0, 0, 0}; });

  RenderTexture* made = TextureBlender::BlendTexture(red.get(), topBlue.get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->width(), 4);
  EXPECT_EQ(made->depth, 0);
  EXPECT_EQ(made->GetPixel(0, 0), (Color{0, 0, 1, 1}));  // the overlay's top row over the base's top row
  EXPECT_EQ(made->GetPixel(3, 1), (Color{1, 0, 0, 1}));
  EXPECT_EQ(RenderTexture::active(), nullptr);
  EXPECT_TRUE(engine::GL::current().identity);  // the matrix before the call is back

  // (texture, textures) with one texture: a copy, nothing drawn over it.
  const auto drawsBefore = engine::Graphics::stats().drawTextures;
  RenderTexture* copy = TextureBlender::BlendTexture(nullptr, std::vector<Texture2D*>{topBlue.get()});
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->pixels(), topBlue->pixels());
  EXPECT_EQ(engine::Graphics::stats().drawTextures, drawsBefore);

  // (texture, mainTexture, textures) without a main texture, and an empty list: the target untouched.
  EXPECT_EQ(TextureBlender::BlendTexture(copy, nullptr, std::vector<Texture2D*>{red.get()}), copy);
  EXPECT_EQ(TextureBlender::BlendTexture(copy, std::vector<Texture2D*>{}), copy);
  EXPECT_EQ(copy->pixels(), topBlue->pixels());

  // (texture, src, dest) into a given target, and each overlay in order.
  TextureBlender::BlendTexture(made, red.get(), nullptr);
  EXPECT_EQ(made->GetPixel(0, 0), (Color{1, 0, 0, 1}));
  auto green = Pattern(1, 1, [](int, int) { return Color{0, 1, 0, 0.5f}; });
  TextureBlender::BlendTexture(made, red.get(), std::vector<Texture2D*>{topBlue.get(), green.get()});
  const Color c = made->GetPixel(0, 0);
  EXPECT_NEAR(c.b, 0.5f, 0.01f);
  EXPECT_NEAR(c.g, 0.5f, 0.01f);
  engine::Resources::Destroy(made);
  engine::Resources::Destroy(copy);
}

TEST(RenderTextureTest, TemporariesAreReusedBySizeAndAHalvingAveragesBlocks) {
  RenderTexture* a = RenderTexture::GetTemporary(8, 8);
  const int inUse = RenderTexture::temporariesInUse();
  RenderTexture::ReleaseTemporary(a);
  EXPECT_EQ(RenderTexture::temporariesInUse(), inUse - 1);
  EXPECT_EQ(RenderTexture::GetTemporary(8, 8), a);
  RenderTexture::ReleaseTemporary(a);

  auto checker = Pattern(4, 2, [](int x, int) { return x % 2 ? Color{1, 1, 1, 1} : Color{0, 0, 0, 1}; });
  Texture2D half(2, 1);
  engine::Graphics::Blit(checker.get(), &half);
  EXPECT_NEAR(half.GetPixel(0, 0).r, 0.5f, 0.01f);
  EXPECT_NEAR(half.GetPixel(1, 0).g, 0.5f, 0.01f);
}

// The direct two-dimensional Gaussian of standard deviation sigma, edges clamped, in floating point.
std::unique_ptr<Texture2D> DirectGaussian(const Texture2D& src, double sigma) {
  const int w = src.width(), h = src.height(), r = static_cast<int>(std::ceil(4 * sigma));
  auto out = std::make_unique<Texture2D>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double acc[4] = {0, 0, 0, 0}, total = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          const double wgt = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
          const Color c = src.GetPixel(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1));
          acc[0] += c.r * wgt;
          acc[1] += c.g * wgt;
          acc[2] += c.b * wgt;
          acc[3] += c.a * wgt;
          total += wgt;
        }
      out->SetPixel(x, y, {static_cast<float>(acc[0] / total), static_cast<float>(acc[1] / total),
                           static_cast<float>(acc[2] / total), static_cast<float>(acc[3] / total)});
    }
  return out;
}

class BlurTest : public VisualTest {
 protected:
  BlurTest() {
    engine::SceneObject* o = world.CreateObject("Main Camera");
    o->SetTag("MainCamera");
    camera = o->AddComponent<engine::Camera>();
    camera->renderPostProcessing = true;
    engine::Shader::SetGlobalFloat("_G_BLUR_SIZE_FACTOR", 1);
  }
  ~BlurTest() override { engine::RenderPipeline::ClearFeatures(); }

  std::shared_ptr<GaussianBlurRendererFeature> Install(int iterations, int downSample, engine::Shader* shader) {
    auto f = std::make_shared<GaussianBlurRendererFeature>();
    f->iterations = iterations;
    f->downSample = downSample;
    f->shader = shader;
    engine::RenderPipeline::AddFeature(f);
    return f;
  }
  // Runs the feature's pass on `target` as one camera frame would.
  void RunPass(GaussianBlurRendererFeature& f, Texture2D& target) {
    engine::ScriptableRenderer renderer;
    engine::RenderingData data;
    data.cameraData = {camera, &renderer, camera->renderPostProcessing, target.width(), target.height()};
    f.AddRenderPasses(renderer, data);
    ASSERT_EQ(renderer.passes().size(), 1u);
    engine::ScriptableRenderContext context(target);
    renderer.passes()[0]->Execute(context, data);
    engine::CommandBuffer* cleanup = engine::CommandBufferPool::Get("cleanup");
    renderer.passes()[0]->FrameCleanup(cleanup);
    context.ExecuteCommandBuffer(*cleanup);
    engine::CommandBufferPool::Release(cleanup);
  }

  engine::Camera* camera = nullptr;
};

// A sharp pattern: a bright square and a diagonal edge.
std::unique_ptr<Texture2D> Sharp(int w, int h) {
  return Pattern(w, h, [](int x, int y) {
    const bool square = x >= 10 && x < 20 && y >= 8 && y < 18;
    const float edge = x + y > 40 ? 0.8f : 0.1f;
    return square ? Color{1, 0.9f, 0.2f, 1} : Color{edge, 0.3f, 1 - edge, 1};
  });
}

TEST_F(BlurTest, OneIterationMatchesADirectGaussianAndIterationsAddTheirVariances) {
  struct Case {
    int iterations;
    double sigma;  // of the direct Gaussian: sizes 1, 1.6, 2.2 add as squares
  };
  const Case cases[] = {{1, 1.0}, {3, std::sqrt(1.0 + 1.6 * 1.6 + 2.2 * 2.2)}};
  for (const Case& c : cases) {
    auto f = Install(c.iterations, 1, GaussianBlurRendererFeature::BlurShader());
    auto target = Sharp(40, 30);
    const auto expected = DirectGaussian(*target, c.sigma);
    RunPass(*f, *target);
    // Each pass rounds to 8 bits and samples its Gaussian out to 3 sigma: six passes drift a little more.
    EXPECT_LE(MaxDifference(*target, *expected), c.iterations == 1 ? 2 : 8) << c.iterations << " iterations";
    EXPECT_EQ(f->m_ScriptablePass->bufferTex0->name(), "GaussianBlurTexture");
    engine::RenderPipeline::ClearFeatures();
  }
  EXPECT_EQ(engine::CommandBufferPool::inUse(), 0);
  EXPECT_EQ(RenderTexture::temporariesInUse(), 0);
}

TEST_F(BlurTest, AStillCameraAndUnchangedFactorShowTheCachedPictureWithoutBlurringAgain) {
  auto f = Install(3, 2, GaussianBlurRendererFeature::BlurShader());
  GaussianBlurPass& pass = *f->m_ScriptablePass;
  auto target = Sharp(40, 30);
  RunPass(*f, *target);
  ASSERT_EQ(pass.blurCount(), 1);
  EXPECT_EQ(pass.bufferTex0->width(), 20);
  const engine::PixelBuffer blurred = target->pixels();
  const auto materialBlits = engine::Graphics::stats().materialBlits;

  // The scene behind changed, but nothing asks for a new blur: the cached picture shows.
  auto other = Pattern(40, 30, [](int, int) { return Color{0, 0, 0, 1}; });
  RunPass(*f, *other);
  EXPECT_EQ(pass.blurCount(), 1);
  EXPECT_EQ(engine::Graphics::stats().materialBlits, materialBlits);
  EXPECT_EQ(other->pixels(), blurred);

  // A new factor, a moved camera and a new projection each blur again.
  auto redo = [&](auto change, int expected) {
    change();
    auto fresh = Sharp(40, 30);
    RunPass(*f, *fresh);
    EXPECT_EQ(pass.blurCount(), expected);
  };
  redo([] { engine::Shader::SetGlobalFloat("_G_BLUR_SIZE_FACTOR", 0.5f); }, 2);
  redo([&] { camera->transform().SetPosition({0, 0.01f, 0}); }, 3);
  redo([&] { camera->orthographicSize = 6; }, 4);
  redo([] {}, 4);

  // Post-processing off: the pass does nothing.
  camera->renderPostProcessing = false;
  auto untouched = Sharp(40, 30);
  const engine::PixelBuffer before = untouched->pixels();
  RunPass(*f, *untouched);
  EXPECT_EQ(untouched->pixels(), before);
}

// Wide blurs run as running box sums: still a Gaussian to within a few levels.
TEST_F(BlurTest, AWideBlurStaysCloseToADirectGaussian) {
  for (float factor : {5.0f, 9.0f}) {
    SCOPED_TRACE(factor);
    engine::Shader::SetGlobalFloat("_G_BLUR_SIZE_FACTOR", factor);
    auto f = Install(1, 1, GaussianBlurRendererFeature::BlurShader());
    auto target = Sharp(90, 70);
    const auto expected = DirectGaussian(*target, factor);
    RunPass(*f, *target);
    EXPECT_LE(MaxDifference(*target, *expected), 4);
    engine::RenderPipeline::ClearFeatures();
  }
}

// A factor from a script may be anything. A kernel wider than the texture
// adds nothing, so every factor past that shows one and the same picture;
// NaN and negative factors blur nothing.
TEST_F(BlurTest, FactorsPastTheTextureSizeShowTheSamePictureAndNonsenseBlursNothing) {
  auto blurred = [&](float factor) {
    engine::Shader::SetGlobalFloat("_G_BLUR_SIZE_FACTOR", factor);
    auto f = Install(3, 2, GaussianBlurRendererFeature::BlurShader());
    auto target = Sharp(40, 30);
    RunPass(*f, *target);
    engine::RenderPipeline::ClearFeatures();
    return target;
  };
  const auto atTheEdge = blurred(20);
  for (float factor : {1e4f, 1e30f, std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(factor);
    EXPECT_EQ(MaxDifference(*blurred(factor), *atTheEdge), 0);
  }
  // And it is wider than a factor of 1 gives: the far corners come closer.
  auto spread = [](const Texture2D& t) { return std::abs(t.GetPixel(0, 0).r - t.GetPixel(39, 29).r); };
  EXPECT_LT(spread(*atTheEdge), spread(*blurred(1)));

  // No blur: the half-size copy scaled back, the same as a factor of 0.
  const auto none = blurred(0);
  for (float factor : {-5.0f, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(factor);
    EXPECT_EQ(MaxDifference(*blurred(factor), *none), 0);
  }
  EXPECT_GT(MaxDifference(*none, *atTheEdge), 40);
}

// A blit program that quits, as SIGINT and SIGTERM do, on its first call.
int g_quittingBlits = 0;
void QuitOnFirstBlit(const Texture2D& source, Texture2D& dest, const engine::Material&, int) {
  if (g_quittingBlits++ == 0) engine::Application::Quit();
  engine::Graphics::CopyTexture(&source, &dest);
}

// A quit asked while a frame is drawn ends the drawing at the next pass
// instead of after every pass; a quit from before the frame does not.
TEST_F(BlurTest, AQuitAskedWhileDrawingEndsTheFrameBetweenPasses) {
  engine::Graphics::RegisterBlitProgram("Hidden/QuitOnFirstBlit", &QuitOnFirstBlit);
  auto f = Install(3, 1, engine::Shader::Find("Hidden/QuitOnFirstBlit"));
  Texture2D screen;
  EXPECT_FALSE(engine::RenderPipeline::Render(world, screen, 40, 30));
  EXPECT_EQ(g_quittingBlits, 1);  // six blits asked for, one drawn
  EXPECT_EQ(engine::CommandBufferPool::inUse(), 0);
  EXPECT_EQ(RenderTexture::temporariesInUse(), 0);

  // The frame loop already ended on that quit: the last picture is still drawn
  // whole, and blurred afresh rather than taken from the cut-short one.
  EXPECT_TRUE(engine::RenderPipeline::Render(world, screen, 40, 30));
  EXPECT_EQ(g_quittingBlits, 1 + 6);
  EXPECT_EQ(f->m_ScriptablePass->blurCount(), 2);
  engine::Application::ResetQuit();
}

TEST_F(BlurTest, WithoutAShaderThePassSaysTheMaterialIsMissing) {
  auto f = Install(3, 2, nullptr);
  auto target = Sharp(8, 8);
  RunPass(*f, *target);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "材质没找到！");
}

TEST_F(BlurTest, ThePipelineBlursTheCameraCanvasesAndDrawsOverlaysSharpOverThem) {
  Install(1, 1, GaussianBlurRendererFeature::BlurShader());
  // A camera canvas with a white square, an overlay with a red one elsewhere.
  auto square = [&](engine::RenderMode mode, engine::Vec2 at, Color color) {
    engine::SceneObject* root = world.CreateObject("canvas");
    root->AddComponent<engine::RectTransform>();
    auto* canvas = root->AddComponent<engine::Canvas>();
    canvas->renderMode = mode;
    if (mode == engine::RenderMode::ScreenSpaceCamera) canvas->worldCamera = camera;
    engine::SceneObject* o = Element("square", {20, 20}, &root->transform());
    o->GetComponent<engine::RectTransform>()->SetAnchoredPosition(at);
    o->AddComponent<engine::Image>()->color = color;
  };
  square(engine::RenderMode::ScreenSpaceCamera, {-30, 0}, {1, 1, 1, 1});
  square(engine::RenderMode::ScreenSpaceOverlay, {30, 0}, {1, 0, 0, 1});
  engine::Screen::SetResolution(120, 80);
  Texture2D screen;
  engine::RenderPipeline::Render(world, screen, 120, 80);
  engine::Screen::SetResolution(1080, 2070);
  // The overlay's square keeps its hard edge; the camera's square is soft at its edge.
  EXPECT_EQ(screen.GetPixel(81, 40), (Color{1, 0, 0, 1}));
  EXPECT_GT(screen.GetPixel(30, 40).r, 0.95f);
  EXPECT_GT(screen.GetPixel(19, 40).r, 0.3f);  // the clear colour's red is 0.19
  EXPECT_LT(screen.GetPixel(20, 40).r, 0.85f);
}

}  // namespace
}  // namespace visual_test
