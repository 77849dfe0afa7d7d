// Glyph atlases: the glyphs of one font at one size and weight, rendered by
// FreeType into one RGBA texture (white, coverage in alpha) as they are first
// asked for, packed in shelves. Text meshes take their uv0 from here.
// Thread: main thread. Atlases live for the whole process (never destroyed):
// meshes and the renderer may refer to their textures until exit.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "engine/asset.h"
#include "engine/font.h"

namespace engine {

class FontAtlas {
 public:
  struct Glyph {
    Rect pixels;   // in the texture, y from the bottom
    int left = 0;  // bitmap placement from the pen and the baseline (Font::GlyphBitmap)
    int top = 0;
    bool visible = false;  // false: no bitmap (space) or no room left in the atlas
  };

  // The atlas of `font` at `pointSize`, plain or bold.
  static FontAtlas& For(const Font& font, int pointSize, bool bold);

  // The glyph, rendered into the atlas on first use.
  const Glyph& Get(char32_t c);
  Texture2D* texture() const { return texture_; }
  // uv of a point of the texture given in pixels.
  Vec2 UV(float x, float y) const;

 private:
  FontAtlas(const Font& font, int pointSize, bool bold);
  bool Place(int width, int height, int& x, int& y);

  const Font& font_;
  int pointSize_;
  bool bold_;
  Texture2D* texture_;
  std::unordered_map<char32_t, Glyph> glyphs_;
  Font::GlyphBitmap scratch_;
  int shelfX_ = 1, shelfY_ = 1, shelfHeight_ = 0;  // packing cursor, rows from the top
  bool fullLogged_ = false;
};

}  // namespace engine
