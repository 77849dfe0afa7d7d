// The screen the render benchmarks draw: a 1080 x 2070 canvas of 200 sprite
// images (a third of them translucent) and 20 lines of 100 glyphs, half of
// them outlined: 2,000 glyphs.
#pragma once

#include <memory>
#include <string>

#include "engine/asset.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "visual/ui_outline.h"

namespace bench_scene {

// `glyphs` visible characters in words of five.
inline std::string Words(int glyphs) {
  std::string out;
  for (int i = 0; i < glyphs; ++i) {
    // Stepping by 7, which shares no factor with 26, visits every letter before one repeats, so
    // the text starts "ahovc" and is the same on each run.
    out += static_cast<char>('a' + (i * 7) % 26);
    // Spaces come on top of the count: 100 glyphs give a string of 120 characters, the last one a
    // space.
    if (i % 5 == 4) out += ' ';
  }
  return out;
}

inline engine::Text* OutlinedText(engine::World& world, engine::Transform* parent, int glyphs, engine::Vec2 box, int size) {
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

inline void BuildScreen(engine::World& world) {
  engine::SceneObject* root = world.CreateObject("Canvas");
  root->AddComponent<engine::Canvas>();
  root->AddComponent<engine::RectTransform>();
  auto* texture = engine::Resources::Adopt(std::make_unique<engine::Texture2D>(64, 64));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) texture->SetPixel(x, y, {x / 63.0f, y / 63.0f, 0.5f, (x + y) % 7 == 0 ? 0.5f : 1.0f});
  auto* sprite = engine::Resources::Adopt(std::make_unique<engine::Sprite>(texture, 0.0f, 0.0f, 64.0f, 64.0f));
  for (int i = 0; i < 200; ++i) {
    engine::SceneObject* o = world.CreateObject("image", &root->transform());
    auto* rect = o->AddComponent<engine::RectTransform>();
    rect->sizeDelta = {120, 120};
    // Positions are scattered but fixed, so runs are comparable. Image 6 gets x = 1038 % 1000 -
    // 500 = -462 and y = 1866 - 975 = 891.
    rect->SetAnchoredPosition({static_cast<float>((i * 173) % 1000) - 500, static_cast<float>((i * 311) % 1950) - 975});
    auto* image = o->AddComponent<engine::Image>();
    image->sprite = sprite;
    // Multiples of 3 are tinted translucent, 67 of the 200 images.
    image->color = {1, 1, 1, i % 3 == 0 ? 0.7f : 1.0f};
  }
  for (int i = 0; i < 20; ++i) {
    engine::Text* text = OutlinedText(world, &root->transform(), 100, {1000, 90}, 28);
    // Lines step down by 95 under boxes 90 high, leaving gaps of 5; the first sits at 950, the
    // last at -855.
    text->transform().SetLocalPosition({0, 950 - 95.0f * static_cast<float>(i), 0});
    if (i % 2) {  // half of them plain
      // Odd lines lose both the outline component and the text's material, since OutlinedText has
      // already run Start on the outline.
      text->sceneObject()->GetComponent<UIOutline>()->SetEnabled(false);
      text->SetMaterial(nullptr);
    }
  }
}

}  // namespace bench_scene
