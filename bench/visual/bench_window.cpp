// The window path: the benchmark screen (1080 x 2070, 200 images, 2,000
// glyphs) drawn by the GPU backend into a window and presented, each frame
// waited for to the end (a pixel read back), against the CPU renderer of the
// same frame in the same run; and the allocations of a warm window frame.
// Then the same with a camera under the pipeline's cached blur (as the
// demo's loading background behind a window) below the screen's canvases.
// Needs an X server: DISPLAY, or an Xvfb it starts itself (Mesa's software
// GL, llvmpipe, under Xvfb); without either it says so and measures nothing.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "../bench_timing.h"
#include "../lua/allocation_counter.h"
#include "engine/render/camera.h"
#include "engine/render/gpu_renderer.h"
#include "engine/render/render_pipeline.h"
#include "engine/render/ui_renderer.h"
#include "engine/world.h"
#include "platform/log.h"
#include "platform/window/window.h"
#include "render_scene.h"
#include "support/virtual_display.h"
#include "visual/gaussian_blur.h"

namespace {

constexpr int kRuns = 7;
constexpr int kFrames = 10;
constexpr int kWidth = 1080, kHeight = 2070;

void Row(const char* name, double ours, const char* baselineName, double baseline, const char* unit) {
  bench_timing::CostRow(56, name, ours, baselineName, baseline, unit);
}
void Value(const char* name, double value, const char* unit) { bench_timing::ValueRow(56, name, value, unit); }

}  // namespace

int main() {
  platform::Logger::SetConsoleEnabled(false);
  test_support::VirtualDisplay display;
  if (!std::getenv("DISPLAY")) {
    std::string why;
    if (!display.Start(1280, 1024, why)) {
      std::printf("window path: not measured (%s)\n", why.c_str());
      return 0;
    }
    setenv("DISPLAY", display.name().c_str(), 1);
  }
  platform::Window::Options o;
  o.screenWidth = kWidth;
  o.screenHeight = kHeight;
  o.hidden = true;
  o.vsync = false;  // the frame's own cost, not the display's rate
  std::string error;
  std::unique_ptr<platform::Window> window = platform::Window::Open(o, error);
  if (!window) {
    std::printf("window path: not measured (%s)\n", error.c_str());
    return 0;
  }
  std::printf("renderer: %s, %s\n", window->rendererName().c_str(),
              window->OutputIsScreenSized() ? "frames drawn into the window" : "frames through a frame texture");
  engine::Screen::SetResolution(kWidth, kHeight);
  engine::World world;
  bench_scene::BuildScreen(world);
  engine::GpuRenderer gpu(window->renderer());
  // As the window run draws it: straight into the window's output at scale 1.
  auto draw = [&] {
    if (window->OutputIsScreenSized()) {
      gpu.RenderToOutput(world, kWidth, kHeight);
    } else {
      gpu.Render(world, kWidth, kHeight);
    }
    window->Present(gpu.frame());
  };
  auto frame = [&] {
    draw();
    // Waits for the GPU to finish the frame: one pixel read back.
    uint32_t pixel = 0;
    const SDL_Rect one{0, 0, 1, 1};
    SDL_RenderReadPixels(window->renderer(), &one, SDL_PIXELFORMAT_RGBA32, &pixel, 4);
  };
  for (int i = 0; i < 5; ++i) frame();  // warm: meshes, atlases, textures on the GPU, batch storage
  std::printf("screen: %d graphics, %d triangles\n", gpu.lastStats().graphics, gpu.lastStats().triangles);
  const double ours = bench_timing::BestSecondsPerCall(kRuns, kFrames, [&] {
    for (int i = 0; i < kFrames; ++i) frame();
  });
  engine::Texture2D screen;
  engine::UIRenderer::Render(world, screen, kWidth, kHeight);
  const double cpu = bench_timing::BestSecondsPerCall(kRuns, 3, [&] {
    for (int i = 0; i < 3; ++i) engine::UIRenderer::Render(world, screen, kWidth, kHeight);
  });
  Row("window frame 1080x2070, 200 images, 2000 glyphs", ours * 1e3, "CPU renderer, same frame", cpu * 1e3, "ms");
  const long before = bench::CppAllocations();
  for (int i = 0; i < 50; ++i) draw();
  Value("window frame allocations, warm", static_cast<double>(bench::CppAllocations() - before) / 50, "allocs");

  engine::Shader::SetGlobalFloat("_G_BLUR_SIZE_FACTOR", 1);
  auto blur = std::make_shared<GaussianBlurRendererFeature>();
  blur->shader = GaussianBlurRendererFeature::BlurShader();
  engine::RenderPipeline::AddFeature(blur);
  engine::SceneObject* cameraObject = world.CreateObject("camera");
  cameraObject->SetTag("MainCamera");
  cameraObject->AddComponent<engine::Camera>()->renderPostProcessing = true;
  for (int i = 0; i < 5; ++i) frame();
  const double blurred = bench_timing::BestSecondsPerCall(kRuns, kFrames, [&] {
    for (int i = 0; i < kFrames; ++i) frame();
  });
  engine::RenderPipeline::Render(world, screen, kWidth, kHeight);
  const double cpuBlurred = bench_timing::BestSecondsPerCall(kRuns, 3, [&] {
    for (int i = 0; i < 3; ++i) engine::RenderPipeline::Render(world, screen, kWidth, kHeight);
  });
  Row("window frame over the cached blur", blurred * 1e3, "CPU pipeline, same frame", cpuBlurred * 1e3, "ms");
  const long beforeBlurred = bench::CppAllocations();
  for (int i = 0; i < 50; ++i) draw();
  Value("window frame over the cached blur allocations, warm", static_cast<double>(bench::CppAllocations() - beforeBlurred) / 50,
        "allocs");
  engine::RenderPipeline::ClearFeatures();
  return 0;
}
