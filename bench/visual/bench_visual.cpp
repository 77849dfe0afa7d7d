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

// `glyphs` visible characters in words of five.
std::string Words(int glyphs) {
  std::string out;
  for (int i = 0; i < glyphs; ++i) {
    out += static_cast<char>('a' + (i * 7) % 26);
    // Spaces come on top of the glyph count: five glyphs give "ahovc " and 1000 give 1200
    // characters.
    if (i % 5 == 4) out += ' ';
  }
  return out;
}

// Builds a text object with its outline attached. The width is set before Start, which is called
// by hand here. Callers that want plain text switch the outline off afterwards.
engine::Text* OutlinedText(engine::World& world, engine::Transform* parent, int glyphs, engine::Vec2 box, int size) {
  engine::SceneObject* o = world.CreateObject("text", parent);
  o->AddComponent<engine::RectTransform>()->sizeDelta = box;
  auto* text = o->AddComponent<engine::Text>();
  text->text = Words(glyphs);
  text->fontSize = size;
  auto* outline = o->AddComponent<UIOutline>();
  outline->OutlineWidth = 2;
  outline->Start();
  return text;
}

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
  engine::SceneObject* root = world.CreateObject("Canvas");
  auto* canvas = root->AddComponent<engine::Canvas>();
  root->AddComponent<engine::RectTransform>();
  auto* texture = engine::Resources::Adopt(std::make_unique<engine::Texture2D>(64, 64));
  // Pixels where x + y is a multiple of 7 are half transparent and the rest opaque, so the sprite
  // has both kinds of alpha to draw.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) texture->SetPixel(x, y, {x / 63.0f, y / 63.0f, 0.5f, (x + y) % 7 == 0 ? 0.5f : 1.0f});
  auto* sprite = engine::Resources::Adopt(std::make_unique<engine::Sprite>(texture, 0.0f, 0.0f, 64.0f, 64.0f));
  for (int i = 0; i < 200; ++i) {
    engine::SceneObject* o = world.CreateObject("image", &root->transform());
    auto* rect = o->AddComponent<engine::RectTransform>();
    rect->sizeDelta = {120, 120};
    // Scatters the images the same way on every run: x falls in -500 to 499 and y in -975 to 974.
    // Image 10 lands at 730 - 500 = 230 and 1160 - 975 = 185.
    rect->SetAnchoredPosition({static_cast<float>((i * 173) % 1000) - 500, static_cast<float>((i * 311) % 1950) - 975});
    auto* image = o->AddComponent<engine::Image>();
    image->sprite = sprite;
    image->color = {1, 1, 1, i % 3 == 0 ? 0.7f : 1.0f};
  }
  // Twenty rows of 100 glyphs make the 2,000. Rows are 90 high and 95 apart, running from y = 950
  // down to 950 - 95 * 19 = -855.
  for (int i = 0; i < 20; ++i) {
    engine::Text* text = OutlinedText(world, &root->transform(), 100, {1000, 90}, 28);
    text->transform().SetLocalPosition({0, 950 - 95.0f * static_cast<float>(i), 0});
    if (i % 2) {  // half of them plain
      text->sceneObject()->GetComponent<UIOutline>()->SetEnabled(false);
      // The outline is already started by now, so the material is cleared as well as the component
      // disabled.
      text->SetMaterial(nullptr);
    }
  }
  (void)canvas;
  engine::Texture2D screen;
  engine::UIRenderer::Stats stats = engine::UIRenderer::Render(world, screen, 1080, 2070);  // warm: meshes and atlases
  std::printf("screen: %d graphics, %d triangles\n", stats.graphics, stats.triangles);
  constexpr int kFrames = 5;
  const double ours = bench_timing::BestSecondsPerCall(kRuns, kFrames, [&] {
    for (int i = 0; i < kFrames; ++i) engine::UIRenderer::Render(world, screen, 1080, 2070);
  });
  // With nothing in the world, the same call at the same size leaves mainly the cost of clearing
  // the screen.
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
