// Unicode-aware helpers for UTF-8 text that people type and compare: simple
// case folding, white-space trimming and counting characters. No locale is
// involved (dotted and dotless i fold as everywhere outside Turkish).
// Bytes that are not well-formed UTF-8 (stray continuation bytes, overlong
// forms, surrogates, truncated sequences) are taken one at a time as they
// are: never folded, never white space, one character each.
// Thread: any; pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// The code point's simple case folding (Unicode CaseFolding, statuses C and S):
// 'A' -> 'a', 'Ü' -> 'ü', 'Σ' and 'ς' -> 'σ', 'ẞ' -> 'ß'; others unchanged.
char32_t FoldCase(char32_t c);

// Every character of `text` folded; the result may differ from `text` in length.
std::string FoldCase(std::string_view text);

// Whether `c` has the Unicode White_Space property (ASCII blanks, U+0085,
// no-break spaces, the U+2000 spaces, line and paragraph separators, U+3000).
bool IsWhiteSpace(char32_t c);

// `text` without the white space at either end.
std::string_view TrimWhiteSpace(std::string_view text);

// The number of characters in `text`.
size_t CountCharacters(std::string_view text);

}  // namespace engine
