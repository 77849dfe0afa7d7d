// UIOutline's mesh modification of a 1,000-glyph text mesh (time per rebuild
// and allocations once warm) against the builder round trip it rides on (the
// same stream read out and written back unchanged); the whole rebuild of the
// outlined text (layout, glyph quads, outline). And the CPU renderer drawing
// a 1080 × 2070 screen of 200 sprite images and 2,000 outlined and plain
// glyphs (milliseconds per frame) against clearing the same screen.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "../bench_results.h"
#include "../bench_timing.h"
#include "../lua/allocation_counter.h"
#include "render_scene.h"
#include "engine/render/ui_renderer.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "platform/log.h"
#include "visual/ui_outline.h"

namespace {

using Clock = std::chrono::steady_clock;
// Times the text outline effect and the CPU user interface renderer, and counts heap allocations
// for the outline work. The first part captures a text's mesh without its outline, feeds that same
// mesh to the outline again and again, then times full rebuilds of the text. The second part
// builds a screen of sprites and text rows and renders it repeatedly into one texture, with an
// empty world as the baseline. In both, work is done once or more before the figures that should
// exclude first-time setup.
constexpr int kRuns = 7;

void Row(const char* name, double ours, const char* baselineName, double baseline, const char* unit) {
  bench_timing::CostRow(48, name, ours, baselineName, baseline, unit);
}

void Value(const char* name, double value, const char* unit) { bench_timing::ValueRow(48, name, value, unit); }

using bench_scene::OutlinedText;

void BenchOutline() {
  engine::World world;
  engine::Text* text = OutlinedText(world, nullptr, 1000, {1000, 2000}, 24);
  // The outline is off while the mesh is taken, so plain holds the bare quads. It is a copy, so
  // the later rebuilds of the text don't alter it.
  text->sceneObject()->GetComponent<UIOutline>()->SetEnabled(false);
  const engine::Mesh plain = text->GetMesh();  // the text's own quads
  std::printf("text mesh: %zu vertices, %zu indices\n", plain.vertices.size(), plain.indices.size());
  auto* outline = text->sceneObject()->GetComponent<UIOutline>();
  outline->SetEnabled(true);

  engine::VertexHelper vh;
  // ModifyMesh writes its result back into vh, so vh must be refilled before each call or the next
  // outline would be built on an already outlined mesh. Both timed loops include the refill, so
  // its cost is in both figures.
  auto refill = [&] {
    vh.Clear();
    for (const engine::UIVertex& v : plain.vertices) vh.AddVert(v);
    for (size_t i = 0; i < plain.indices.size(); i += 3)
      vh.AddTriangle(static_cast<int>(plain.indices[i]), static_cast<int>(plain.indices[i + 1]), static_cast<int>(plain.indices[i + 2]));
  };
  // Kept outside the loop so that its capacity carries over from call to call.
  std::vector<engine::UIVertex> stream;
  constexpr int kCalls = 2000;
  const double ours = bench_timing::BestSecondsPerCall(kRuns, kCalls, [&] {
    for (int i = 0; i < kCalls; ++i) {
      refill();
      outline->ModifyMesh(vh);
    }
  });
  const double baseline = bench_timing::BestSecondsPerCall(kRuns, kCalls, [&] {
    for (int i = 0; i < kCalls; ++i) {
      refill();
      vh.GetUIVertexStream(stream);
      vh.Clear();
      vh.AddUIVertexTriangleStream(stream);
    }
  });
  Row("UIOutline.ModifyMesh, 1000 glyphs", ours * 1e6, "the builder round trip alone", baseline * 1e6, "us");
  // Counted after the timed runs, when the buffers have already grown. The average is over 100
  // rebuilds, so a single stray allocation shows as 0.01.
  const long before = bench::CppAllocations();
  for (int i = 0; i < 100; ++i) {
    refill();
    outline->ModifyMesh(vh);
  }
  Value("UIOutline.ModifyMesh allocations per rebuild", static_cast<double>(bench::CppAllocations() - before) / 100, "allocs");

  // Builds the mesh once with the outline enabled again, ahead of the timed rebuilds.
  text->GetMesh();
  const double rebuild = bench_timing::BestSecondsPerCall(kRuns, 200, [&] {
    for (int i = 0; i < 200; ++i) text->Rebuild();
  });
  const long rebuildBefore = bench::CppAllocations();
  for (int i = 0; i < 50; ++i) text->Rebuild();
  Value("outlined text rebuild (layout, quads, outline)", rebuild * 1e6, "us");
  Value("outlined text rebuild allocations", static_cast<double>(bench::CppAllocations() - rebuildBefore) / 50, "allocs");
}

void BenchRender() {
  engine::World world;
  bench_scene::BuildScreen(world);
  engine::Texture2D screen;
  engine::UIRenderer::Stats stats = engine::UIRenderer::Render(world, screen, 1080, 2070);  // warm: meshes and atlases
  std::printf("screen: %d graphics, %d triangles\n", stats.graphics, stats.triangles);
  constexpr int kFrames = 5;
  const double ours = bench_timing::BestSecondsPerCall(kRuns, kFrames, [&] {
    for (int i = 0; i < kFrames; ++i) engine::UIRenderer::Render(world, screen, 1080, 2070);
  });
  engine::World empty;
  const double clear = bench_timing::BestSecondsPerCall(kRuns, kFrames, [&] {
    for (int i = 0; i < kFrames; ++i) engine::UIRenderer::Render(empty, screen, 1080, 2070);
  });
  Row("CPU render 1080x2070, 200 images, 2000 glyphs", ours * 1e3, "clearing the screen", clear * 1e3, "ms");
}

}  // namespace

int main() {
  // Keeps console logging out of the timings and the printed results.
  platform::Logger::SetConsoleEnabled(false);
  BenchOutline();
  BenchRender();
  return 0;
}
