// Lays a UTF-8 string out in a box of a given width with one font at one
// size: greedy word wrapping at spaces, line breaks at "\n", and breaks
// between any two characters of Chinese, Japanese and Korean scripts where
// the line-start and line-end rules allow (CanBreakBetween). A word
// wider than the box is broken between its characters. Spaces at the end of
// a line hang outside the box. Invalid UTF-8 bytes are laid out as U+FFFD.
// Thread: any thread that owns the font (the main thread in the engine).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "engine/font.h"

namespace engine {

struct TextLayoutSettings {
  int fontSize = 32;
  FontStyle style = FontStyle::Normal;
  float width = 0;        // the box's width; 0 or less: no wrapping
  float lineSpacing = 1;  // multiple of the font's line height
  float characterSpacing = 0;  // added after each character, in points
};

struct TextLine {
  size_t begin = 0;  // byte offsets into the string
  size_t end = 0;
  float width = 0;   // without trailing spaces
};

struct TextLayout {
  std::vector<TextLine> lines;
  float width = 0;            // widest line
  float preferredHeight = 0;  // line count × line height × line spacing
};

TextLayout LayoutText(const Font& font, std::string_view text, const TextLayoutSettings& settings);

// Whether a character may have a line break on either side of it.
bool BreaksAnywhere(char32_t c);
// Whether a line may break between two characters under the usual CJK rules:
// closing punctuation, small kana and prolonged-sound marks ("。", "」",
// "ッ", "ー") never begin a line and opening brackets ("「", "（") never end one.
bool CanBreakBetween(char32_t before, char32_t after);

// Decodes UTF-8 into code points with the byte offset of each; one more
// offset at the end gives the string's length.
void DecodeUtf8(std::string_view text, std::vector<char32_t>& codePoints, std::vector<size_t>& offsets);

}  // namespace engine
