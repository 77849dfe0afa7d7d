// Fonts: font files (TrueType, OpenType, collections) measured with FreeType,
// and the data assets that stand beside them: the signed-distance-field font
// asset of rich texts and the text material.
// Thread: main thread. A Font owns its file's bytes and its FreeType face;
// measuring caches glyph advances per point size, so repeated layouts of the
// same characters do not go back to FreeType.
// Sizes are points at 72 dots per inch, so one point is one pixel.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/asset.h"
#include "engine/material.h"
#include "engine/math.h"

namespace engine {

enum class FontStyle { Normal = 0, Bold = 1, Italic = 2, BoldAndItalic = 3 };

inline bool IsBold(FontStyle style) { return style == FontStyle::Bold || style == FontStyle::BoldAndItalic; }

class Font : public Asset {
 public:
  // The first face of the file; null (and a log line naming `name`) when
  // FreeType cannot read it.
  static std::unique_ptr<Font> FromBytes(std::vector<uint8_t> bytes, std::string name);
  static std::unique_ptr<Font> FromFile(const std::string& path);
  // The engine's fallback for texts without a font: DejaVu Sans from the
  // system's fonts (installed by the set-up step); null when it is missing.
  static Font* Default();

  ~Font() override;

  struct LineMetrics {
    float ascender = 0;    // above the baseline
    float descender = 0;   // below the baseline, negative
    float lineHeight = 0;  // baseline to baseline
  };
  LineMetrics Metrics(int pointSize) const;
  // Horizontal advance of one character, from the font that draws it
  // (GlyphSource). Bold is FreeType's synthetic emboldening, which widens
  // each glyph.
  float Advance(char32_t c, int pointSize, bool bold) const;
  // Whether this font's own face has the character.
  bool HasGlyph(char32_t c) const;
  // The font that draws `c`: this one when it has the glyph, else the first
  // of the installed fallback fonts (DejaVu Sans, then WenQuanYi Micro Hei)
  // that has it, else this one, which draws its missing-glyph box.
  const Font& GlyphSource(char32_t c) const;
  // A glyph's coverage bitmap (rows top to bottom, one byte a pixel) and its
  // placement: `left` from the pen to the bitmap's left edge, `top` from the
  // baseline up to its top row, drawn by GlyphSource(c). False when FreeType
  // cannot render it.
  struct GlyphBitmap {
    int width = 0, height = 0, left = 0, top = 0;
    std::vector<uint8_t> coverage;
  };
  bool RenderGlyph(char32_t c, int pointSize, bool bold, GlyphBitmap& out) const;
  std::string familyName() const;
  // The installed fonts missing glyphs are drawn from, in the order tried;
  // those not installed are left out. Kept for the whole process.
  static const std::vector<const Font*>& Fallbacks();

 private:
  Font();
  float FaceAdvance(char32_t c, int pointSize, bool bold) const;
  bool FaceRenderGlyph(char32_t c, int pointSize, bool bold, GlyphBitmap& out) const;
  struct Face;
  struct SizeCache {
    LineMetrics metrics;
    std::unordered_map<char32_t, float> advances[2];  // plain, bold
  };
  SizeCache& Cache(int pointSize) const;
  std::unique_ptr<Face> face_;
  mutable std::map<int, SizeCache> sizes_;
  mutable int currentSize_ = 0;
};

// Rich texts draw from a signed-distance-field font asset: the source font
// whose metrics lay the text out, and the atlas settings a renderer would use.
// Data asset (JSON): {"sourceFont": "<key of the font file>", "samplingPointSize": 90, "atlasPadding": 9}.
class SdfFontAsset : public Asset {
 public:
  std::string sourceFontKey;
  Ref<Font> sourceFont;  // set by whoever loads the asset
  int samplingPointSize = 90;
  int atlasPadding = 9;

  // Null when the JSON is not an object or lacks "sourceFont".
  static std::unique_ptr<SdfFontAsset> FromJson(std::string_view json, std::string name);
};

}  // namespace engine
