// GetText of a text with two placeholders (per call and allocations per
// call) against the least a lookup can do: a hash-map find of a key already
// normalised and one format; and LocalizationComponent's fit of a
// 200-character CJK text in its box (grow and shrink by whole points from
// the text's size) against the naive search that lays the string out once at
// every size from min to max, both on WenQuanYi Micro Hei with warm glyph caches.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "../bench_results.h"
#include "../bench_timing.h"
#include "../lua/allocation_counter.h"
#include "engine/font.h"
#include "engine/world.h"
#include "localization/game_text_model.h"
#include "localization/localization_component.h"
#include "platform/log.h"
#include "platform/settings.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 7;

void Row(const char* name, double ours, const char* baselineName, double baseline, const char* unit) {
  bench_timing::CostRow(44, name, ours, baselineName, baseline, unit);
}

std::string CjkText(int characters) {
  const std::u32string pool = U"海辺のカフェで潮風を感じながらコーヒーを飲む午後は特別な時間です語言設定한국어바다";
  std::string out;
  for (int i = 0; i < characters; ++i) {
    char32_t c = pool[i % pool.size()];
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

void BenchGetText() {
  engine::World world;
  auto* texts = world.CreateObject("Texts")->AddComponent<GameTextModel>();
  texts->LoadText(std::string(R"({"Shop_Purchase":"{0} bought {1} cups of coffee","other":"x"})"));
  constexpr int kCalls = 200'000;
  size_t sink = 0;
  const double ours = bench_timing::BestSecondsPerCall(kRuns, kCalls, [&] {
    for (int i = 0; i < kCalls; ++i) sink += texts->Text("Shop_Purchase", "Ann", i).size();
  });
  std::unordered_map<std::string, std::string> plain(texts->m_text.begin(), texts->m_text.end());
  const std::string key = "shop_purchase";
  const double baseline = bench_timing::BestSecondsPerCall(kRuns, kCalls, [&] {
    for (int i = 0; i < kCalls; ++i) sink += engine::Format(plain.find(key)->second, "Ann", i).size();
  });
  Row("GetText, two arguments (per call)", ours * 1e9, "map find + Format (per call)", baseline * 1e9, "ns");
  const long before = bench::CppAllocations();
  for (int i = 0; i < 1000; ++i) sink += texts->Text("Shop_Purchase", "Ann", i).size();
  const double allocations = (bench::CppAllocations() - before) / 1000.0;
  const long baseBefore = bench::CppAllocations();
  for (int i = 0; i < 1000; ++i) sink += engine::Format(plain.find(key)->second, "Ann", i).size();
  const double baseAllocations = (bench::CppAllocations() - baseBefore) / 1000.0;
  Row("GetText, two arguments (allocations per call)", allocations, "map find + Format (allocations)", baseAllocations,
      "allocs");
  if (sink == 0) std::puts("");
}

void BenchBestFit() {
  engine::World world;
  std::unique_ptr<engine::Font> font = engine::Font::FromFile("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
  if (!font) {
    std::puts("bench_localization: fonts-wqy-microhei is not installed; fitting not measured");
    return;
  }
  engine::SceneObject* o = world.CreateObject("Label");
  o->AddComponent<engine::RectTransform>()->sizeDelta = {360, 240};
  auto* text = o->AddComponent<engine::Text>();
  text->font = font.get();
  text->resizeTextMinSize = 10;
  text->resizeTextMaxSize = 40;
  auto* fit = o->AddComponent<LocalizationComponent>();
  fit->m_text = text;
  const std::string strings[2] = {CjkText(200), CjkText(199) + "。"};
  constexpr int kFits = 200;
  int fitted = 0;
  const double ours = bench_timing::BestSecondsPerCall(kRuns, kFits, [&] {
    for (int i = 0; i < kFits; ++i) {
      text->text = strings[i % 2];  // a changed string: the next frame refits
      text->fontSize = 24;
      fit->m_bBestFit = true;
      fit->Update();
      fitted = text->fontSize;
    }
  });
  const double naive = bench_timing::BestSecondsPerCall(kRuns, kFits, [&] {
    for (int i = 0; i < kFits; ++i) {
      text->text = strings[i % 2];
      int best = text->resizeTextMinSize;
      for (int size = text->resizeTextMinSize; size <= text->resizeTextMaxSize; ++size)
        if (text->Layout(size).preferredHeight <= 240) best = size;
      fitted = std::max(fitted, best);
    }
  });
  Row("BestFit, 200 CJK characters (per fit)", ours * 1e6, "layout at every size 10-40 (per fit)", naive * 1e6, "us");
  std::printf("fitted size %d pt in a 360 x 240 box\n", text->fontSize);
}

}  // namespace

int main() {
  platform::Settings::Install(platform::Settings::FromJson("{}"));
  platform::Logger::SetConsoleEnabled(false);
  BenchGetText();
  BenchBestFit();
  return 0;
}
