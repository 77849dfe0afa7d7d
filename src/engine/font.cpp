/*
 * Loads fonts through FreeType, measures and renders their glyphs, and reads the JSON asset that
 * names a source font. FromFile reads the bytes and hands them to FromBytes, which opens the face.
 * Advance and RenderGlyph let GlyphSource choose between this font and the fallbacks, then call
 * FaceAdvance or FaceRenderGlyph on the chosen one. Those two go through Cache first, because a
 * face holds one current size and Cache both sets it and keeps the per-size results. Default and
 * Fallbacks load their fonts on first use and keep them.
 */
#include "engine/font.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <rapidjson/document.h>

#include "engine/debug.h"
#include "platform/json.h"

namespace engine {
namespace {

// One FreeType library for the process; faces are made and used on the main thread.
FT_Library Library() {
  // The lambda runs on the first call alone; a failed start is not tried again, and FromBytes then
  // returns null.
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) Debug::LogError("[Font] FreeType cannot start");
    return lib;
  }();
  return library;
}

// Unhinted outlines: advances scale smoothly with the size, as a layout expects.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

constexpr const char* kDefaultFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Latin, Greek, Cyrillic and symbols first, then Chinese, Japanese and Korean.
constexpr const char* kCjkFallbackPath = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

}  // namespace

struct Font::Face {
  std::vector<uint8_t> bytes;  // FreeType reads the face from these for its whole life
  FT_Face face = nullptr;
  // This body runs before `bytes` is freed, so FreeType closes the face while its data still
  // exists.
  ~Face() {
    if (face) FT_Done_Face(face);
  }
};

Font::Font() : face_(std::make_unique<Face>()) {}
// Defined here, where Face is complete, because unique_ptr needs the whole type to delete it.
Font::~Font() = default;

std::unique_ptr<Font> Font::FromBytes(std::vector<uint8_t> bytes, std::string name) {
  FT_Library lib = Library();
  if (!lib) return nullptr;
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<Font> font(new Font());
  // The bytes reach their final owner before FreeType is given a pointer into them.
  font->face_->bytes = std::move(bytes);
  const auto& data = font->face_->bytes;
  FT_Error error = FT_New_Memory_Face(lib, data.data(), static_cast<FT_Long>(data.size()), 0, &font->face_->face);
  // Fonts without outlines are refused too, since glyphs are loaded with FT_LOAD_NO_BITMAP.
  // Returning drops `font`, whose Face closes whatever was opened.
  if (error != 0 || !FT_IS_SCALABLE(font->face_->face)) {
    Debug::LogError("[Font] " + name + " is not a font file FreeType can read");
    return nullptr;
  }
  // FT_Get_Char_Index searches the selected charmap, and the callers below pass it Unicode code
  // points.
  FT_Select_Charmap(font->face_->face, FT_ENCODING_UNICODE);
  font->SetName(std::move(name));
  return font;
}

std::unique_ptr<Font> Font::FromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Debug::LogError("[Font] no font file " + path);
    return nullptr;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return FromBytes(std::move(bytes), path);
}

Font* Font::Default() {
  // Kept for the whole process and never destroyed, so no exit-time
  // destructor runs after the object registry is gone.
  static Font* font = FromFile(kDefaultFontPath).release();
  return font;
}

const std::vector<const Font*>& Font::Fallbacks() {
  static const std::vector<const Font*> fonts = [] {
    std::vector<const Font*> out;
    if (const Font* latin = Default()) out.push_back(latin);
    // Probing first keeps a system without this font from logging an error, as FromFile would.
    if (std::ifstream(kCjkFallbackPath).good())
      if (const Font* cjk = FromFile(kCjkFallbackPath).release()) out.push_back(cjk);
    return out;
  }();
  return fonts;
}

const Font& Font::GlyphSource(char32_t c) const {
  // Controls and spaces need no drawing: never worth a fallback.
  if (c < 0x20 || HasGlyph(c)) return *this;
  // HasGlyph looks at one face alone, so the search cannot recurse into the fallbacks' own
  // fallbacks.
  for (const Font* fallback : Fallbacks())
    if (fallback != this && fallback->HasGlyph(c)) return *fallback;
  return *this;
}

Font::SizeCache& Font::Cache(int pointSize) const {
  if (pointSize < 1) pointSize = 1;
  FT_Face face = face_->face;
  // currentSize_ starts at 0, which the clamp above rules out, so the first call sets the size.
  if (currentSize_ != pointSize) {
    // FreeType counts in 1/64 point: 12 points become 768, which at 72 dots per inch is 12 pixels.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(pointSize) * 64, 72, 72);
    currentSize_ = pointSize;
  }
  auto [it, added] = sizes_.try_emplace(pointSize);
  if (added) {
    const FT_Size_Metrics& m = face->size->metrics;
    it->second.metrics = {m.ascender / 64.0f, m.descender / 64.0f, m.height / 64.0f};
  }
  return it->second;
}

Font::LineMetrics Font::Metrics(int pointSize) const { return Cache(pointSize).metrics; }

float Font::Advance(char32_t c, int pointSize, bool bold) const {
  // This reference survives the nested Cache call in FaceAdvance, because std::map entries do not
  // move.
  SizeCache& cache = Cache(pointSize);
  auto& advances = cache.advances[bold ? 1 : 0];
  if (auto it = advances.find(c); it != advances.end()) return it->second;
  const float advance = GlyphSource(c).FaceAdvance(c, pointSize, bold);
  // Kept under the font that was asked, even when a fallback supplied the glyph; the 0 of a failed
  // load is kept too.
  advances.emplace(c, advance);
  return advance;
}

float Font::FaceAdvance(char32_t c, int pointSize, bool bold) const {
  Cache(pointSize);  // sets the face's size
  FT_Face face = face_->face;
  if (FT_Load_Glyph(face, FT_Get_Char_Index(face, c), kLoadFlags) != 0) return 0;
  if (bold) FT_GlyphSlot_Embolden(face->glyph);
  return face->glyph->advance.x / 64.0f;
}

bool Font::RenderGlyph(char32_t c, int pointSize, bool bold, GlyphBitmap& out) const {
  return GlyphSource(c).FaceRenderGlyph(c, pointSize, bold, out);
}

bool Font::FaceRenderGlyph(char32_t c, int pointSize, bool bold, GlyphBitmap& out) const {
  Cache(pointSize);  // sets the face's size
  FT_Face face = face_->face;
  if (FT_Load_Glyph(face, FT_Get_Char_Index(face, c), kLoadFlags) != 0) return false;
  // Emboldening changes the outline, so it must come before the glyph is rendered to pixels.
  if (bold) FT_GlyphSlot_Embolden(face->glyph);
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  out.width = static_cast<int>(bitmap.width);
  out.height = static_cast<int>(bitmap.rows);
  out.left = face->glyph->bitmap_left;
  out.top = face->glyph->bitmap_top;
  out.coverage.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  for (int y = 0; y < out.height; ++y) {
    // Rows are found through `pitch`, which can be larger than the width or negative; the copy in
    // `coverage` is packed without gaps.
    const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
    std::copy(row, row + out.width, out.coverage.begin() + static_cast<ptrdiff_t>(y) * out.width);
  }
  return true;
}

bool Font::HasGlyph(char32_t c) const { return FT_Get_Char_Index(face_->face, c) != 0; }

std::string Font::familyName() const { return face_->face->family_name ? face_->face->family_name : ""; }

std::unique_ptr<SdfFontAsset> SdfFontAsset::FromJson(std::string_view json, std::string name) {
  rapidjson::Document doc;
  if (!platform::ParseJson(json, doc) || !doc.IsObject() || !doc.HasMember("sourceFont") || !doc["sourceFont"].IsString()) {
    Debug::LogError("[Font] " + name + " is not a distance-field font asset");
    return nullptr;
  }
  auto asset = std::make_unique<SdfFontAsset>();
  asset->SetName(std::move(name));
  asset->sourceFontKey = doc["sourceFont"].GetString();
  // Both settings are optional: a missing or non-integer value leaves the member's default.
  if (doc.HasMember("samplingPointSize") && doc["samplingPointSize"].IsInt())
    asset->samplingPointSize = doc["samplingPointSize"].GetInt();
  if (doc.HasMember("atlasPadding") && doc["atlasPadding"].IsInt()) asset->atlasPadding = doc["atlasPadding"].GetInt();
  return asset;
}

}  // namespace engine
