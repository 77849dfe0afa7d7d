/*
 * Hands out one atlas per font, size and weight, and fills it glyph by glyph. For finds or creates
 * the atlas; Get looks in the glyph cache first, and on a miss renders into the scratch bitmap,
 * asks Place for a spot, copies the coverage into alpha and stores the result. The packing cursor
 * only moves forward, so space is not reclaimed.
 */
#include "engine/render/font_atlas.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "engine/debug.h"

namespace engine {
namespace {

// Room for a few hundred glyphs at the size, within 2048 pixels a side.
int SideFor(int pointSize) {
  // Doubles until 24 times the point size fits: size 40 needs 960 and gets 1024, while size 100
  // stops at the 2048 limit.
  int side = 256;
  while (side < pointSize * 24 && side < 2048) side *= 2;
  return side;
}

}  // namespace

FontAtlas& FontAtlas::For(const Font& font, int pointSize, bool bold) {
  static auto* atlases = new std::map<std::tuple<uint64_t, int, bool>, FontAtlas*>();
  // Clamped before the key is built, so sizes 0 and 1 share one atlas.
  pointSize = std::max(1, pointSize);
  auto key = std::make_tuple(font.InstanceId(), pointSize, bold);
  auto it = atlases->find(key);
  if (it == atlases->end()) it = atlases->emplace(key, new FontAtlas(font, pointSize, bold)).first;
  return *it->second;
}

FontAtlas::FontAtlas(const Font& font, int pointSize, bool bold)
    : font_(font), pointSize_(pointSize), bold_(bold), texture_(new Texture2D(SideFor(pointSize), SideFor(pointSize))) {
  texture_->SetName(font.name() + " atlas " + std::to_string(pointSize));
  // Transparent white, so bilinear sampling at a glyph's edge fades alpha only.
  auto& px = texture_->pixels();
  for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = 255;
}

bool FontAtlas::Place(int width, int height, int& x, int& y) {
  const int side = texture_->width();
  // The extra pixel keeps a gap between neighbours, so that filtering at a glyph's edge does not
  // pick up the next one. A full shelf starts a new one below its tallest glyph.
  if (shelfX_ + width + 1 > side) {
    shelfX_ = 1;
    shelfY_ += shelfHeight_ + 1;
    shelfHeight_ = 0;
  }
  if (width + 2 > side || shelfY_ + height + 1 > side) return false;
  x = shelfX_;
  y = shelfY_;
  shelfX_ += width + 1;
  shelfHeight_ = std::max(shelfHeight_, height);
  return true;
}

const FontAtlas::Glyph& FontAtlas::Get(char32_t c) {
  if (auto it = glyphs_.find(c); it != glyphs_.end()) return it->second;
  Glyph glyph;
  if (font_.RenderGlyph(c, pointSize_, bold_, scratch_) && scratch_.width > 0 && scratch_.height > 0) {
    int x = 0, top = 0;
    if (Place(scratch_.width, scratch_.height, x, top)) {
      auto& px = texture_->pixels();
      const int side = texture_->width();
      for (int row = 0; row < scratch_.height; ++row)
        for (int col = 0; col < scratch_.width; ++col)
          px[(static_cast<size_t>(top + row) * side + x + col) * 4 + 3] = scratch_.coverage[static_cast<size_t>(row) * scratch_.width + col];
      // Packing counts rows from the top but the rectangle's y counts from the bottom: side 256,
      // top 1 and height 20 give y 235.
      glyph.pixels = {static_cast<float>(x), static_cast<float>(side - top - scratch_.height), static_cast<float>(scratch_.width),
                      static_cast<float>(scratch_.height)};
      glyph.left = scratch_.left;
      glyph.top = scratch_.top;
      glyph.visible = true;
    } else if (!fullLogged_) {
      // One warning per atlas, however many further glyphs find no room.
      fullLogged_ = true;
      Debug::LogWarning("[Font] the glyph atlas of " + font_.name() + " at " + std::to_string(pointSize_) + " is full");
    }
  }
  // Failures and blank glyphs are stored as well, so they are not rendered again. The returned
  // reference survives later insertions, because unordered_map does not move its elements when it
  // rehashes.
  return glyphs_.emplace(c, glyph).first->second;
}

Vec2 FontAtlas::UV(float x, float y) const {
  return {x / static_cast<float>(texture_->width()), y / static_cast<float>(texture_->height())};
}

}  // namespace engine
