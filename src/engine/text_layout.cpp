#include "engine/text_layout.h"

#include <algorithm>

namespace engine {
namespace {

bool IsSpace(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }

// Where a line with no allowed break must be cut before `i`: just before it,
// or one character earlier when that keeps a closing mark off the next line's
// start or an opening one off this line's end.
size_t ForcedBreak(const std::vector<char32_t>& cps, size_t lineStart, size_t i);

// Widths up to the line's last non-space character.
float TrimmedWidth(const std::vector<float>& x, const std::vector<char32_t>& cps, size_t begin, size_t end) {
  while (end > begin && IsSpace(cps[end - 1])) --end;
  return x[end] - x[begin];
}

// Closing punctuation, small kana and marks that never begin a line.
bool NoLineStart(char32_t c) {
  static constexpr std::u32string_view kSet =
      U"!%),.:;?]}¢°’”‰′″℃、。〃々〉》」』】〕〗〙〛〜〞ーゝゞァィゥェォッャュョヮヵヶぁぃぅぇぉっゃゅょゎ゛゜ヽヾ・"
      U"！％），．：；？］｝｡｣､･ｰ～";
  return kSet.find(c) != std::u32string_view::npos;
}

// Opening brackets and quotes that never end a line.
bool NoLineEnd(char32_t c) {
  static constexpr std::u32string_view kSet = U"([{£¥‘“〈《「『【〔〖〘〚〝（［｛｢￡￥";
  return kSet.find(c) != std::u32string_view::npos;
}

}  // namespace

bool CanBreakBetween(char32_t before, char32_t after) { return !NoLineStart(after) && !NoLineEnd(before); }

namespace {
size_t ForcedBreak(const std::vector<char32_t>& cps, size_t lineStart, size_t i) {
  if (i > lineStart + 1 && !CanBreakBetween(cps[i - 1], cps[i]) && CanBreakBetween(cps[i - 2], cps[i - 1])) return i - 1;
  return i;
}
}  // namespace

bool BreaksAnywhere(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF)      // radicals
         || (c >= 0x3000 && c <= 0x303F)   // CJK punctuation
         || (c >= 0x3040 && c <= 0x30FF)   // kana
         || (c >= 0x3100 && c <= 0x31FF)   // bopomofo, kana extensions
         || (c >= 0x3200 && c <= 0x4DBF)   // enclosed, compatibility, extension A
         || (c >= 0x4E00 && c <= 0x9FFF)   // unified ideographs
         || (c >= 0xA960 && c <= 0xA97F)   // Hangul jamo extension
         || (c >= 0xAC00 && c <= 0xD7FF)   // Hangul syllables
         || (c >= 0xF900 && c <= 0xFAFF)   // compatibility ideographs
         || (c >= 0xFF00 && c <= 0xFFEF)   // full-width forms
         || (c >= 0x1100 && c <= 0x11FF)   // Hangul jamo
         || (c >= 0x20000 && c <= 0x3FFFF);
}

void DecodeUtf8(std::string_view text, std::vector<char32_t>& codePoints, std::vector<size_t>& offsets) {
  codePoints.clear();
  offsets.clear();
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The leading bits give the length; a stray continuation byte gives 0 and counts as invalid.
    int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
      c = (c << 6) | (next & 0x3F);
    }
    offsets.push_back(i);
    if (!valid) {
      codePoints.push_back(0xFFFD);
      // Only one byte is skipped, so the next is tried as a new start: E2 82 41 yields U+FFFD,
      // U+FFFD, "A".
      i += 1;
    } else {
      codePoints.push_back(c);
      i += length;
    }
  }
  offsets.push_back(text.size());
}

TextLayout LayoutText(const Font& font, std::string_view text, const TextLayoutSettings& settings) {
  thread_local std::vector<char32_t> cps;
  thread_local std::vector<size_t> offsets;
  thread_local std::vector<float> x;  // pen position before each character
  DecodeUtf8(text, cps, offsets);
  const bool bold = IsBold(settings.style);
  x.assign(cps.size() + 1, 0);
  for (size_t i = 0; i < cps.size(); ++i) {
    const float advance = cps[i] == U'\n' ? 0 : font.Advance(cps[i], settings.fontSize, bold) + settings.characterSpacing;
    x[i + 1] = x[i] + advance;
  }

  TextLayout layout;
  const bool wrap = settings.width > 0;
  size_t lineStart = 0;
  size_t lastBreak = 0;  // where the next line would start; 0 (or lineStart) when there is none
  auto endLine = [&](size_t end, size_t next) {
    layout.lines.push_back({offsets[lineStart], offsets[end], TrimmedWidth(x, cps, lineStart, end)});
    lineStart = next;
    lastBreak = next;
  };
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c == U'\n') {
      endLine(i, i + 1);
      continue;
    }
    if (IsSpace(c)) {
      lastBreak = i + 1;
      continue;
    }
    if (BreaksAnywhere(c) && i > lineStart && CanBreakBetween(cps[i - 1], c)) lastBreak = i;
    while (wrap && i > lineStart && x[i + 1] - x[lineStart] > settings.width) {
      if (lastBreak > lineStart && lastBreak <= i) {
        endLine(lastBreak, lastBreak);
      } else {
        endLine(ForcedBreak(cps, lineStart, i), ForcedBreak(cps, lineStart, i));
      }
    }
    if (BreaksAnywhere(c) && (i + 1 == cps.size() || CanBreakBetween(c, cps[i + 1]))) lastBreak = i + 1;
  }
  if (!cps.empty()) endLine(cps.size(), cps.size());

  for (const TextLine& line : layout.lines) layout.width = std::max(layout.width, line.width);
  const float lineHeight = font.Metrics(settings.fontSize).lineHeight * settings.lineSpacing;
  layout.preferredHeight = lineHeight * static_cast<float>(layout.lines.size());
  return layout;
}

}  // namespace engine
