// Culling groups: 10,000 bounding spheres tested against a camera once per
// frame (time per frame and allocations once warm) against the bare frustum
// test of the same spheres. The cached blur of a 1080 × 2070 camera target at
// down-sample 2 and 3 iterations: a cold frame (the blur itself) and a cached
// frame (the picture copied back), against one plain copy of the target; and
// cold frames at factors of 10, 100 and 10,000 against the cold frame at 1, a
// wide blur costing about what a narrow one does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../bench_results.h"
#include "../bench_timing.h"
#include "../lua/allocation_counter.h"
#include "engine/culling_group.h"
#include "engine/render/camera.h"
#include "engine/render/frustum.h"
#include "engine/shader.h"
#include "engine/world.h"
#include "platform/log.h"
#include "visual/gaussian_blur.h"

namespace {

using Clock = std::chrono::steady_clock;
// Every timing below goes through BestSeconds with this count, so our figures and their baselines
// are measured alike.
constexpr int kRuns = 7;

template <class Run>
double BestSeconds(Run&& run) {
  return bench_timing::BestSeconds(kRuns, run);
}

void Row(const char* name, double ours, const char* baselineName, double baseline, const char* unit) {
  bench_timing::CostRow(52, name, ours, baselineName, baseline, unit);
}

void Value(const char* name, double value, const char* unit) { bench_timing::ValueRow(52, name, value, unit); }

// The camera is a component of an object in the given world, so the pointer is for use only while
// that world lives. Both benchmarks keep the world in scope for as long as they use the camera.
engine::Camera* MainCamera(engine::World& world) {
  engine::SceneObject* o = world.CreateObject("Main Camera");
  o->SetTag("MainCamera");
  auto* camera = o->AddComponent<engine::Camera>();
  camera->orthographicSize = 50;
  camera->renderPostProcessing = true;
  o->transform().SetPosition({0, 0, -10});
  return camera;
}

void BenchCulling() {
  engine::World world;
  engine::Camera* camera = MainCamera(world);
  constexpr int kSpheres = 10000, kFrames = 50;
  std::vector<engine::BoundingSphere> spheres(kSpheres);
  // Lays the spheres out as 50 rows of 200: x runs from -100 to 99 in steps of 1, y from -50 to 48
  // in steps of 2. Sphere 4321 has 4321 % 200 = 121 and 4321 / 200 = 21, so it sits at (21, -8).
  for (int i = 0; i < kSpheres; ++i) spheres[static_cast<size_t>(i)] = {{static_cast<float>(i % 200) - 100, static_cast<float>(i / 200) * 2 - 50, 0}, 0.5f};
  engine::CullingGroup group;
  group.targetCamera = camera;
  group.SetBoundingSpheres(spheres);
  group.SetBoundingSphereCount(kSpheres);
  int changes = 0;
  group.onStateChanged = [&](const engine::CullingGroupEvent&) { ++changes; };
  engine::CullingGroup::CullAll();  // warm: the first cull reports the visible ones
  // Each frame the camera moves, so some spheres change state.
  int frame = 0;
  // The frame counter lives outside the lambda, so the camera's path goes on from one batch to the
  // next. It repeats every 20 frames with x from -10 to 9; a batch of 50 frames therefore starts
  // at x = -10 or x = 0 in turn.
  auto cull = [&] {
    for (int f = 0; f < kFrames; ++f, ++frame) {
      camera->transform().SetPosition({static_cast<float>(frame % 20) - 10, 0, -10});
      engine::CullingGroup::CullAll();
    }
  };
  // Counted over one batch of its own, after the warm cull and before the timed runs, so
  // first-time growth is left out.
  const long allocationsBefore = bench::CppAllocations();
  cull();
  const double allocations = static_cast<double>(bench::CppAllocations() - allocationsBefore) / kFrames;
  // Seconds for a batch become microseconds per frame: 0.005 s over 50 frames is 100 us.
  const double ours = BestSeconds(cull) / kFrames * 1e6;
  int visible = 0;
  // Moves the camera just as the culling loop does, so the cost of the move is in both figures.
  // The hits are summed and printed so that the tests have a result that is used; the sum covers
  // all runs, not one frame.
  auto bare = [&] {
    for (int f = 0; f < kFrames; ++f, ++frame) {
      camera->transform().SetPosition({static_cast<float>(frame % 20) - 10, 0, -10});
      const engine::Frustum frustum = engine::Frustum::Of(*camera);
      for (const auto& s : spheres) visible += frustum.IntersectsSphere(s.position, s.radius);
    }
  };
  const double baseline = BestSeconds(bare) / kFrames * 1e6;
  std::printf("(%d changes, %d visible tests)\n", changes, visible);
  Row("culling 10,000 spheres per frame", ours, "bare frustum test of the spheres", baseline, "us");
  Value("culling allocations per frame", allocations, "allocs");
}

void BenchBlur() {
  engine::World world;
  engine::Camera* camera = MainCamera(world);
  engine::Shader::SetGlobalFloat("_G_BLUR_SIZE_FACTOR", 1);
  GaussianBlurRendererFeature feature;
  feature.iterations = 3;
  feature.downSample = 2;
  feature.shader = GaussianBlurRendererFeature::BlurShader();
  feature.Create();
  engine::Texture2D target(1080, 2070);
  for (size_t i = 0; i < target.pixels().size(); ++i) target.pixels()[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  auto frame = [&] {
    engine::ScriptableRenderer renderer;
    engine::RenderingData data;
    data.cameraData = {camera, &renderer, true, target.width(), target.height()};
    feature.AddRenderPasses(renderer, data);
    engine::ScriptableRenderContext context(target);
    renderer.passes()[0]->Execute(context, data);
    engine::CommandBuffer* cleanup = engine::CommandBufferPool::Get("cleanup");
    renderer.passes()[0]->FrameCleanup(cleanup);
    context.ExecuteCommandBuffer(*cleanup);
    engine::CommandBufferPool::Release(cleanup);
  };
  float y = 0;
  const double cold = BestSeconds([&] {
    camera->transform().SetPosition({0, y += 0.01f, -10});  // a moved camera blurs again
    frame();
  }) * 1e3;
  const double cached = BestSeconds(frame) * 1e3;
  engine::Texture2D copy(1080, 2070);
  const double baseline = BestSeconds([&] { engine::Graphics::Blit(&target, &copy); }) * 1e3;
  Row("blur 1080x2070, down-sample 2, 3 iterations: cold", cold, "one copy of the target", baseline, "ms");
  Row("blur 1080x2070, down-sample 2, 3 iterations: cached", cached, "one copy of the target", baseline, "ms");
  for (float factor : {10.0f, 100.0f, 10000.0f}) {
    engine::Shader::SetGlobalFloat("_G_BLUR_SIZE_FACTOR", factor);
    const double wide = BestSeconds([&] {
      camera->transform().SetPosition({0, y += 0.01f, -10});
      frame();
    }) * 1e3;
    const std::string name = "blur cold at a factor of " + std::to_string(static_cast<int>(factor));
    Row(name.c_str(), wide, "cold at a factor of 1", cold, "ms");
  }
}

}  // namespace

int main() {
  platform::Logger::SetConsoleEnabled(false);
  BenchCulling();
  BenchBlur();
  return 0;
}
