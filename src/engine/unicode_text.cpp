/*
 * Folds case, trims white space and counts characters by walking UTF-8 one sequence at a time. The
 * walks lean on Decode, which turns a malformed sequence into a one-byte step, so they end on any
 * input. For folding and white space, bytes below 0x80 are settled by plain comparisons; other
 * code points are looked up in the run and range tables of the included .inc file, which needs the
 * two structs declared before it. Folded text is written back through AppendUtf8, while trimming
 * returns a view into the caller's text.
 */
#include "engine/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/text.h"

namespace engine {
namespace {

// A run covers first, first + stride and so on, count code points in all, each folding by adding
// delta. With stride 2 and count 3 it holds first, first + 2 and first + 4.
struct CaseFoldRun {
  char32_t first;
  uint16_t count;
  uint8_t stride;
  int32_t delta;
};

struct CodePointRange {
  char32_t first;
  char32_t end;
};

#include "engine/case_fold_table.inc"

constexpr char32_t kInvalid = 0xFFFFFFFF;

// One step over `text` from `at`: a well-formed sequence gives its code point
// and length; anything else gives kInvalid and length 1, so every step advances.
struct Step {
  char32_t code;
  size_t length;
};

Step Decode(std::string_view text, size_t at) {
  char32_t code;
  const size_t length = platform::DecodeUtf8(text.substr(at), code);
  return length == 0 ? Step{kInvalid, 1} : Step{code, length};
}

// c must be a valid code point, since nothing is checked here. U+00FC takes two bytes: 0xC0 | 3
// gives 0xC3 and 0x80 | 0x3C gives 0xBC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsAsciiWhiteSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsWhiteSpaceAt(std::string_view text, size_t at, size_t& length) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) {
    length = 1;
    return IsAsciiWhiteSpace(byte);
  }
  const Step step = Decode(text, at);
  length = step.length;
  return step.code != kInvalid && IsWhiteSpace(step.code);
}

}  // namespace

char32_t FoldCase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  // The last run starting at or before c.
  auto after = std::upper_bound(std::begin(kCaseFoldRuns), std::end(kCaseFoldRuns), c,
                                [](char32_t code, const CaseFoldRun& run) { return code < run.first; });
  // c lies before the first run, so there is no earlier element for std::prev to reach.
  if (after == std::begin(kCaseFoldRuns)) return c;
  const CaseFoldRun& run = *std::prev(after);
  const char32_t offset = c - run.first;
  // Inside the run's span c may still fall between strides: with stride 2 an odd offset is left
  // alone.
  if (offset % run.stride != 0 || offset / run.stride >= run.count) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + run.delta);
}

std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
      ++at;
      continue;
    }
    const Step step = Decode(text, at);
    if (step.code == kInvalid) {
      out.push_back(text[at]);
    } else {
      AppendUtf8(out, FoldCase(step.code));
    }
    at += step.length;
  }
  return out;
}

bool IsWhiteSpace(char32_t c) {
  if (c < 0x80) return IsAsciiWhiteSpace(static_cast<unsigned char>(c));
  return std::any_of(std::begin(kWhiteSpaceRanges), std::end(kWhiteSpaceRanges),
                     [c](const CodePointRange& r) { return c >= r.first && c < r.end; });
}

std::string_view TrimWhiteSpace(std::string_view text) {
  size_t begin = 0, length = 0;
  while (begin < text.size() && IsWhiteSpaceAt(text, begin, length)) begin += length;
  // Forwards to the end: a sequence cannot be told apart from its tail when read backwards.
  size_t end = begin;
  // IsWhiteSpaceAt sets length before the loop adds it, and end moves past each non-blank
  // character, so inner white space stays.
  for (size_t at = begin; at < text.size(); at += length) {
    if (!IsWhiteSpaceAt(text, at, length)) end = at + length;
  }
  return text.substr(begin, end - begin);
}

size_t CountCharacters(std::string_view text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); at += Decode(text, at).length) ++count;
  return count;
}

}  // namespace engine
