// A window template from a packaged bundle (a root with an Image showing a
// sprite of the same catalog, 10 children of two or three components each),
// shown under a canvas and taken away again, 1,000 cycles a round:
//  - AddressableLoader::LoadPrefab by key + AddressableLoader::Destroy + the
//    end of the frame, the template held loaded by one reference (which keeps
//    the sprite its instances name loaded with it); once so, once with the
//    sprite held elsewhere too;
//  - AssetStore::Instantiate + ReleaseInstance + the end of the frame: the
//    store's share of a load, without the loader's task and tracking;
//  - SceneObjectPool::GetFromPool + showing the object under the canvas +
//    Recycle + the end of the frame, once the pool is warm;
// against the engine building the same Prefab object directly
// (engine::Instantiate, the sprite resolved to one decoded beforehand) +
// World::Destroy + the end of the frame: the instantiation itself without the
// loader's and the store's bookkeeping. Rounds of each kind alternate with
// the baseline's; the median round counts. Also the C++ heap allocations per
// warm GetFromPool + show + Recycle (goal 0) and per load cycle, with and
// without the sprite held.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_results.h"
#include "../lua/allocation_counter.h"
#include "content/addressable_loader.h"
#include "content/scene_object_pool.h"
#include "engine/catalog/asset_store.h"
#include "engine/catalog/catalog.h"
#include "engine/catalog/catalog_fixture.h"
#include "engine/component_registry.h"
#include "engine/frame_loop.h"
#include "engine/scene.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "platform/log.h"

namespace {

using Clock = std::chrono::steady_clock;
using engine::SceneObject;

constexpr int kCycles = 1000;
constexpr int kRounds = 7;
constexpr float kFrame = 1.0f / 60;
constexpr const char* kKey = "UI/Window.prefab.json";  // through the key rule, as scripts name it
constexpr const char* kFullKey = "Assets/UI/Window.prefab.json";
constexpr const char* kSpriteKey = "Assets/Art/panel.png";

std::string Png(int width, int height) {
  engine::Texture2D texture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) texture.SetPixel(x, y, {0.2f, 0.3f, 0.8f, 1});
  auto png = texture.EncodeToPNG();
  return std::string(png.begin(), png.end());
}

// A title, a close button, six rows, a slider and a footer.
std::string WindowTemplate() {
  auto child = [](const std::string& name, int y, const std::string& components) {
    return R"({"name": ")" + name + R"(", "position": [0, )" + std::to_string(y) +
           R"(, 0], "components": [{"type": "RectTransform", "fields": {"sizeDelta": [600, 80]}}, )" + components + "]}";
  };
  const std::string image = R"({"type": "Image", "fields": {"color": [1, 1, 1, 0.9]}})";
  std::string children = child("Title", 400, R"({"type": "Text", "fields": {"text": "Settings", "fontSize": 40}})");
  children += ", " + child("Close", 400, image + R"(, {"type": "Button"})");
  for (int row = 0; row < 6; ++row)
    children += ", " + child("Row" + std::to_string(row), 300 - row * 100, image + R"(, {"type": "Button"})");
  children += ", " + child("Volume", -320, R"({"type": "Slider", "fields": {"minValue": 0, "maxValue": 1}})");
  children += ", " + child("Footer", -420, R"({"type": "Text", "fields": {"text": "v1.0.0", "fontSize": 24}})");
  return R"({"name": "Window", "components": [{"type": "RectTransform", "fields": {"sizeDelta": [800, 1000]}}, )"
         R"({"type": "Image", "fields": {"sprite": {"asset": ")" +
         std::string(kSpriteKey) + R"("}}}], "children": [)" + children + "]}";
}

const char* kDescription = R"({"version": "1.0.0", "groups": [
  {"name": "ui", "type": "prefab", "assets": [
    {"key": "Assets/UI/Window.prefab.json", "file": "ui/Window.prefab.json"},
    {"key": "Assets/Art/panel.png", "file": "art/panel.png", "type": "sprite"}]}]})";

// Seconds per cycle of each round of `kCycles` cycles.
struct Rounds {
  std::vector<double> seconds;
  double Median() const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

void TimeRound(Rounds& rounds, const std::function<void()>& cycle) {
  const auto start = Clock::now();
  for (int i = 0; i < kCycles; ++i) cycle();
  rounds.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count() / kCycles);
}

void Row(const std::string& name, double ours, const std::string& baselineName, double baseline, const char* unit) {
  std::printf("%-52s %9.2f %-6s %-44s %9.2f %-6s ratio %.2fx\n", name.c_str(), ours, unit, baselineName.c_str(),
              baseline, unit, ours > 0 ? baseline / ours : 0.0);
  bench_results::RecordCost(name, ours, baselineName, baseline, unit);
}

void Value(const std::string& name, double value, const char* unit, const char* goal) {
  std::printf("%-52s %9.2f %-6s %s\n", name.c_str(), value, unit, goal);
  bench_results::RecordValue(name, value, unit);
}

void Require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(what);
}

int Run() {
  engine::RegisterEngineComponents();
  RegisterObjectPoolComponents();
  tembra::test::ContentFixture content;
  content.WriteSource("ui/Window.prefab.json", WindowTemplate());
  content.WriteSource("art/panel.png", Png(64, 64));
  content.Build(true, kDescription);
  engine::catalog::Catalog catalog(content.Config());
  Require(catalog.Initialize().Succeeded(), "the packaged catalog did not open");
  engine::catalog::Catalog::SetInstance(&catalog);
  AddressableLoader::Reset();
  engine::catalog::AssetStore& store = catalog.Assets();

  engine::World world;
  engine::FrameLoop loop{world};
  SceneObject* canvas = world.CreateObject("Canvas");
  canvas->AddComponent<engine::Canvas>();

  // The held reference that keeps the template cached between cycles.
  auto held = store.LoadAsset<engine::Prefab>(kFullKey);
  Require(held.Succeeded(), "the template did not load");
  engine::Prefab* prefab = held.Result();
  // The baseline's sprite is decoded once from the same file, outside the store.
  auto texture = std::make_unique<engine::Texture2D>();
  const std::string png = Png(64, 64);
  Require(texture->LoadImage(std::vector<uint8_t>(png.begin(), png.end())), "the sprite did not decode");
  engine::Texture2D* tex = engine::Resources::Adopt(std::move(texture));
  engine::Sprite* sprite = engine::Resources::Adopt(std::make_unique<engine::Sprite>(
      tex, 0.0f, 0.0f, static_cast<float>(tex->width()), static_cast<float>(tex->height())));
  engine::BuildOptions direct;
  direct.strict = true;
  direct.resolveAsset = [&](std::string_view key, std::type_index) -> engine::Asset* {
    return key == kSpriteKey ? sprite : nullptr;
  };

  auto instantiateCycle = [&] {
    SceneObject* o = engine::Instantiate(*prefab, {}, {}, &canvas->transform(), direct);
    Require(o != nullptr, "engine::Instantiate failed");
    world.Destroy(o);
    loop.RunFrame(kFrame);
  };
  auto loaderCycle = [&] {
    auto load = AddressableLoader::LoadPrefab(kKey, {}, &canvas->transform(), {}, {});
    Require(load.IsCompleted(), "a load of a cached template did not finish within the call");
    SceneObject* o = load.Result();
    Require(o != nullptr, "AddressableLoader::LoadPrefab yielded null");
    AddressableLoader::Destroy(o);
    loop.RunFrame(kFrame);
  };
  // The store's own share of a load: its instantiation and release, without the loader.
  auto storeCycle = [&] {
    auto op = store.Instantiate(kFullKey, {}, {}, &canvas->transform());
    Require(op.Succeeded(), "AssetStore::Instantiate failed");
    Require(store.ReleaseInstance(op.Result()), "AssetStore::ReleaseInstance refused its instance");
    loop.RunFrame(kFrame);
  };
  // The sprite held elsewhere too (another window shows it): only the template is built.
  auto withSpriteHeld = [&](const std::function<void()>& run) {
    auto shown = store.LoadAsset<engine::Sprite>(kSpriteKey);
    Require(shown.Succeeded(), "the sprite did not load");
    run();
    store.Release(shown.Result());
  };
  auto allocationsPer = [](const std::function<void()>& cycle) {
    const long before = bench::CppAllocations();
    for (int i = 0; i < kCycles; ++i) cycle();
    return static_cast<double>(bench::CppAllocations() - before) / kCycles;
  };

  // The loader while nothing but the held reference keeps the template's assets.
  // Warm-up first: every vector and map the cycles touch has its capacity.
  for (int i = 0; i < 50; ++i) {
    instantiateCycle();
    loaderCycle();
    withSpriteHeld(loaderCycle);
  }
  Rounds instantiate, loader, loaderSpriteHeld, storeOnly, pooled;
  for (int r = 0; r < kRounds; ++r) {
    TimeRound(instantiate, instantiateCycle);
    TimeRound(loader, loaderCycle);
    TimeRound(storeOnly, storeCycle);
    withSpriteHeld([&] { TimeRound(loaderSpriteHeld, loaderCycle); });
  }
  const double loaderAllocations = allocationsPer(loaderCycle);
  const double storeAllocations = allocationsPer(storeCycle);
  double loaderSpriteHeldAllocations = 0;
  withSpriteHeld([&] { loaderSpriteHeldAllocations = allocationsPer(loaderCycle); });
  const double instantiateAllocations = allocationsPer(instantiateCycle);
  // The held template keeps its sprite loaded: two assets, one reference.
  Require(store.References(prefab) == 1 && store.LoadedCount() == 2, "the loader's cycles leaked references");

  // The pool: its first object comes through its own load (and holds the
  // template's assets from then on); every cycle after that is warm.
  auto* pool = world.CreateObject("SceneObjectPool")->AddComponent<SceneObjectPool>();
  pool->Init();
  const AssetReference ref{kFullKey};
  {
    platform::Logger::SetConsoleEnabled(false);  // a load by reference logs a line
    auto first = pool->LoadPrefab(kKey, ref, &canvas->transform(), {});
    platform::Logger::SetConsoleEnabled(true);
    Require(first.IsCompleted() && first.Result(), "the pool's first load failed");
    pool->Recycle(first.Result());
  }
  // Out of the pool and into service under the canvas (as the pool's LoadPrefab
  // does), then back: the object's activation changes both ways.
  auto poolCalls = [&] {
    SceneObject* o = pool->GetFromPool(ref);
    Require(o != nullptr, "the pool had nothing to give");
    o->transform().SetParent(&canvas->transform(), false);
    pool->Recycle(o);
  };
  auto poolCycle = [&] {
    poolCalls();
    loop.RunFrame(kFrame);
  };
  for (int i = 0; i < 50; ++i) poolCycle();
  for (int r = 0; r < kRounds; ++r) {
    TimeRound(instantiate, instantiateCycle);
    TimeRound(pooled, poolCycle);
  }
  const double poolAllocations = allocationsPer(poolCalls);
  Require(store.References(prefab) == 2 && store.LoadedCount() == 2, "the pool's cycles leaked references");

  std::printf("window template: %zu bytes of JSON, 11 objects; %d cycles a round, median of %d rounds\n",
              prefab->json().size(), kCycles, kRounds);
  const std::string baseline = "engine::Instantiate + World::Destroy + frame";
  Row("LoadPrefab + Destroy + frame (cached template)", loader.Median() * 1e6, baseline, instantiate.Median() * 1e6, "us");
  Row("LoadPrefab + Destroy + frame (sprite held too)", loaderSpriteHeld.Median() * 1e6, baseline,
      instantiate.Median() * 1e6, "us");
  Row("AssetStore::Instantiate + ReleaseInstance + frame", storeOnly.Median() * 1e6, baseline, instantiate.Median() * 1e6,
      "us");
  Row("GetFromPool + show + Recycle + frame (warm pool)", pooled.Median() * 1e6, baseline, instantiate.Median() * 1e6, "us");
  Value("allocations per GetFromPool + show + Recycle", poolAllocations, "allocs", "(goal 0)");
  Row("allocations per LoadPrefab + Destroy + frame", loaderAllocations, "per engine::Instantiate cycle",
      instantiateAllocations, "allocs");
  Row("allocations per AssetStore::Instantiate + ReleaseInstance + frame", storeAllocations,
      "per engine::Instantiate cycle", instantiateAllocations, "allocs");
  Row("allocations per LoadPrefab + Destroy + frame (sprite held too)", loaderSpriteHeldAllocations,
      "per engine::Instantiate cycle", instantiateAllocations, "allocs");

  AddressableLoader::Reset();
  pool->Clear();
  world.DestroyAll();
  engine::catalog::Catalog::SetInstance(nullptr);
  return 0;
}

}  // namespace

int main() {
  try {
    return Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_asset_loader: %s\n", e.what());
    return 1;
  }
}
