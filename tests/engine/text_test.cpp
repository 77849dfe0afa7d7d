// Fonts measured with FreeType and text laid out in boxes, on the system's
// DejaVu Sans and WenQuanYi Micro Hei (installed by the set-up step).
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/font.h"
#include "engine/text_layout.h"
#include "engine/ui.h"
#include "engine/world.h"

namespace {

using engine::Font;
using engine::FontStyle;
using engine::LayoutText;
using engine::TextLayoutSettings;

constexpr const char* kLatinFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kCjkFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// FreeType's own answer for one line: the sum of unhinted advances and the
// size's line height, measured on a face of our own.
struct FreeTypeLine {
  float width = 0;
  float lineHeight = 0;
};

FreeTypeLine MeasureWithFreeType(const char* path, const std::u32string& text, int size, bool bold) {
  FT_Library lib;
  FT_Face face;
  FreeTypeLine line;
  if (FT_Init_FreeType(&lib) != 0) return line;
  if (FT_New_Face(lib, path, 0, &face) == 0) {
    FT_Set_Char_Size(face, 0, size * 64, 72, 72);
    for (char32_t c : text) {
      FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
      if (bold) FT_GlyphSlot_Embolden(face->glyph);
      line.width += face->glyph->advance.x / 64.0f;
    }
    line.lineHeight = face->size->metrics.height / 64.0f;
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return line;
}

class TextLayoutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    latin_ = Font::FromFile(kLatinFont).release();
    cjk_ = Font::FromFile(kCjkFont).release();
  }
  void SetUp() override {
    ASSERT_NE(latin_, nullptr) << "fonts-dejavu-core is not installed";
    ASSERT_NE(cjk_, nullptr) << "fonts-wqy-microhei is not installed";
  }
  static inline Font* latin_ = nullptr;
  static inline Font* cjk_ = nullptr;
};

TEST_F(TextLayoutTest, OneLineMatchesFreeTypeMetrics) {
  struct Case {
    const Font* font;
    const char* path;
    std::string utf8;
    std::u32string text;
    int size;
    bool bold;
  };
  const Case cases[] = {
      {latin_, kLatinFont, "Hello, world", U"Hello, world", 24, false},
      {latin_, kLatinFont, "Hello, world", U"Hello, world", 24, true},
      {cjk_, kCjkFont, "开始游戏", U"开始游戏", 31, false},
      {cjk_, kCjkFont, "ゲーム開始", U"ゲーム開始", 17, true},
  };
  for (const Case& c : cases) {
    TextLayoutSettings settings;
    settings.fontSize = c.size;
    settings.style = c.bold ? FontStyle::Bold : FontStyle::Normal;
    const auto layout = LayoutText(*c.font, c.utf8, settings);
    const FreeTypeLine expected = MeasureWithFreeType(c.path, c.text, c.size, c.bold);
    ASSERT_EQ(layout.lines.size(), 1u) << c.utf8;
    EXPECT_FLOAT_EQ(layout.width, expected.width) << c.utf8 << " bold " << c.bold;
    EXPECT_FLOAT_EQ(layout.preferredHeight, expected.lineHeight) << c.utf8;
    EXPECT_GT(expected.lineHeight, static_cast<float>(c.size));
  }
}

TEST_F(TextLayoutTest, BoldIsWiderThanPlain) {
  TextLayoutSettings plain, bold;
  plain.fontSize = bold.fontSize = 20;
  bold.style = FontStyle::Bold;
  EXPECT_GT(LayoutText(*latin_, "Settings", bold).width, LayoutText(*latin_, "Settings", plain).width);
}

TEST_F(TextLayoutTest, WrapsLatinAtSpacesOnly) {
  TextLayoutSettings settings;
  settings.fontSize = 20;
  const std::string text = "alpha beta gamma delta";
  settings.width =
      std::max(LayoutText(*latin_, "alpha beta", settings).width, LayoutText(*latin_, "gamma delta", settings).width) + 1;
  const auto layout = LayoutText(*latin_, text, settings);
  ASSERT_EQ(layout.lines.size(), 2u);
  EXPECT_EQ(text.substr(layout.lines[0].begin, layout.lines[0].end - layout.lines[0].begin), "alpha beta ");
  EXPECT_EQ(text.substr(layout.lines[1].begin), "gamma delta");
  EXPECT_FLOAT_EQ(layout.preferredHeight, 2 * latin_->Metrics(20).lineHeight);
  for (const auto& line : layout.lines) EXPECT_LE(line.width, settings.width);
}

TEST_F(TextLayoutTest, BreaksCjkBetweenAnyTwoCharacters) {
  TextLayoutSettings settings;
  settings.fontSize = 20;
  const float glyph = cjk_->Advance(U'语', 20, false);
  settings.width = glyph * 3.5f;
  // Seven ideographs with no spaces: three a line, then one.
  const std::string text = "语言设置已经更";
  const auto layout = LayoutText(*cjk_, text, settings);
  ASSERT_EQ(layout.lines.size(), 3u);
  EXPECT_EQ(layout.lines[0].end - layout.lines[0].begin, 9u);  // three 3-byte characters
  EXPECT_EQ(layout.lines[2].end - layout.lines[2].begin, 3u);
}

// Closing punctuation never begins a line and an opening bracket never ends
// one: the break moves back a character and takes its neighbour along.
TEST_F(TextLayoutTest, CjkLinesKeepClosingMarksOffTheStartAndOpeningOnesOffTheEnd) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"语言设。置已", {"语言", "设。置", "已"}},            // "。" would start line 2
      {"语言设置，已经", {"语言设", "置，已", "经"}},        // so would "，"
      {"语言「设置」", {"语言", "「设", "置」"}},            // "「" would end line 1, "」" start line 2
      {"ゲームッー開始", {"ゲー", "ムッー", "開始"}},        // small kana and long vowel marks stay behind
      {"语言设置已经", {"语言设", "置已经"}},                // no marks: three to a line as before
  };
  TextLayoutSettings settings;
  settings.fontSize = 20;
  settings.width = cjk_->Advance(U'语', 20, false) * 3.5f;
  for (const Case& c : cases) {
    const auto layout = LayoutText(*cjk_, c.text, settings);
    std::vector<std::string> lines;
    for (const auto& line : layout.lines) lines.push_back(c.text.substr(line.begin, line.end - line.begin));
    EXPECT_EQ(lines, c.lines) << c.text;
    for (const auto& line : layout.lines) EXPECT_LE(line.width, settings.width) << c.text;
  }
}

TEST(LineBreakRulesTest, PairsThatMayAndMayNotBreak) {
  struct Case {
    char32_t before, after;
    bool breaks;
  };
  const Case cases[] = {
      {U'字', U'字', true},  {U'字', U'。', false}, {U'字', U'、', false}, {U'字', U'！', false},
      {U'字', U'」', false}, {U'字', U'ょ', false}, {U'字', U'ー', false}, {U'「', U'字', false},
      {U'（', U'字', false}, {U'。', U'字', true},  {U'」', U'「', true},  {U'字', U'「', true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine::CanBreakBetween(c.before, c.after), c.breaks) << static_cast<uint32_t>(c.before) << " "
                                                                    << static_cast<uint32_t>(c.after);
}

TEST_F(TextLayoutTest, LongWordAndNewlinesAndBadBytes) {
  TextLayoutSettings settings;
  settings.fontSize = 20;
  settings.width = latin_->Advance(U'W', 20, false) * 2.5f;
  EXPECT_EQ(LayoutText(*latin_, "WWWWW", settings).lines.size(), 3u);  // broken between its letters
  settings.width = 0;
  EXPECT_EQ(LayoutText(*latin_, "one\ntwo\n", settings).lines.size(), 3u);
  EXPECT_EQ(LayoutText(*latin_, "", settings).lines.size(), 0u);
  const auto bad = LayoutText(*latin_, std::string("a\xff\xfe" "b"), settings);
  ASSERT_EQ(bad.lines.size(), 1u);
  EXPECT_FLOAT_EQ(bad.width, latin_->Advance(U'a', 20, false) + 2 * latin_->Advance(0xFFFD, 20, false) +
                                 latin_->Advance(U'b', 20, false));
}

// A glyph the chosen font lacks is measured and drawn by the first installed
// font that has it; one no installed font has stays the chosen font's box.
TEST_F(TextLayoutTest, MissingGlyphsFallBackThroughTheInstalledFonts) {
  struct Case {
    const char* what;
    const Font* font;
    char32_t c;
    const char* drawnBy;  // family name of the font that draws it
  };
  const Case cases[] = {
      {"Latin in the Latin font", latin_, U'A', "DejaVu Sans"},
      {"Japanese in the Latin font", latin_, U'語', "WenQuanYi Micro Hei"},
      {"Korean in the Latin font", latin_, U'한', "WenQuanYi Micro Hei"},
      {"Traditional Chinese in the Latin font", latin_, U'體', "WenQuanYi Micro Hei"},
      {"a symbol only DejaVu has, in the CJK font", cjk_, U'\u2624', "DejaVu Sans"},
      {"private use, in no font", latin_, U'\uE123', "DejaVu Sans"},
  };
  for (const Case& c : cases) {
    const Font& source = c.font->GlyphSource(c.c);
    EXPECT_EQ(source.familyName(), c.drawnBy) << c.what;
    EXPECT_EQ(source.HasGlyph(c.c), std::string(c.what).find("no font") == std::string::npos) << c.what;
  }
  // Measured as the fallback font measures it, not as the chosen font's box.
  const FreeTypeLine line = MeasureWithFreeType(kCjkFont, U"日本語", 24, false);
  EXPECT_FLOAT_EQ(LayoutText(*latin_, "日本語", TextLayoutSettings{24}).width, line.width);
}

TEST_F(TextLayoutTest, FallbackGlyphsAreDrawnAsTheirOwnShapesNotBoxes) {
  // Boxes would be three identical bitmaps; the real glyphs differ and match
  // what the CJK font itself draws.
  Font::GlyphBitmap shown[3], own;
  const char32_t text[3] = {U'日', U'本', U'語'};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(latin_->RenderGlyph(text[i], 40, false, shown[i]));
    ASSERT_TRUE(cjk_->RenderGlyph(text[i], 40, false, own));
    EXPECT_EQ(shown[i].coverage, own.coverage);
    EXPECT_EQ(shown[i].left, own.left);
    EXPECT_EQ(shown[i].top, own.top);
  }
  EXPECT_NE(shown[0].coverage, shown[1].coverage);
  EXPECT_NE(shown[1].coverage, shown[2].coverage);
}

TEST(FontTest, BadBytesAndMissingFileGiveNoFont) {
  EXPECT_EQ(Font::FromBytes({1, 2, 3, 4}, "junk"), nullptr);
  EXPECT_EQ(Font::FromFile("/nonexistent/font.ttf"), nullptr);
}

TEST(FontTest, DataAssetsParseAndRefuseJunk) {
  auto sdf = engine::SdfFontAsset::FromJson(R"({"sourceFont":"Assets/Fonts/a.ttf","samplingPointSize":60})", "a");
  ASSERT_NE(sdf, nullptr);
  EXPECT_EQ(sdf->sourceFontKey, "Assets/Fonts/a.ttf");
  EXPECT_EQ(sdf->samplingPointSize, 60);
  EXPECT_EQ(engine::SdfFontAsset::FromJson("[1]", "b"), nullptr);
  auto mat = engine::Material::FromJson(R"({"shader":"Text/SDF","floats":{"_Outline":0.25},"colors":{"_Face":[1,0,0,1]}})", "m");
  ASSERT_NE(mat, nullptr);
  EXPECT_FLOAT_EQ(mat->floats.at("_Outline"), 0.25f);
  EXPECT_FLOAT_EQ(mat->colors.at("_Face").g, 0.0f);
  EXPECT_EQ(engine::Material::FromJson("{}", "n"), nullptr);
}

}  // namespace

namespace {

// The engine's best fit picks the largest size from min to max whose layout
// fits the box's height, checked against layouts at the neighbouring sizes.
TEST_F(TextLayoutTest, EngineBestFitChoosesLargestFittingSize) {
  engine::World world;
  engine::SceneObject* o = world.CreateObject("label");
  auto* rect = o->AddComponent<engine::RectTransform>();
  auto* text = o->AddComponent<engine::Text>();
  text->font = cjk_;
  text->text = "这是一段很长的中文文本，用来检查字体大小是否会自动缩小到合适的尺寸。";
  rect->sizeDelta = {200, 90};
  text->resizeTextForBestFit = true;
  text->resizeTextMinSize = 8;
  text->resizeTextMaxSize = 60;
  const int chosen = text->shownFontSize();
  EXPECT_GT(chosen, 8);
  EXPECT_LT(chosen, 60);
  EXPECT_LE(text->Layout(chosen).preferredHeight, 90.0f);
  EXPECT_GT(text->Layout(chosen + 1).preferredHeight, 90.0f);
  text->resizeTextForBestFit = false;
  EXPECT_EQ(text->shownFontSize(), text->fontSize);
}

}  // namespace
