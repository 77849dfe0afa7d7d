// Small text helpers shared by the layers. Thread: any; pure functions.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// ASCII case-insensitive equality (header names, methods, encodings).
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Length of the UTF-8 sequence that starts `s`, its code point in `code`; 0
// when it is not valid UTF-8: shortest form only, no surrogates, nothing above
// U+10FFFF.
inline size_t DecodeUtf8(std::string_view s, char32_t& code) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return code = c, 1;
  size_t length;
  char32_t smallest;
  if ((c & 0xE0) == 0xC0) {
    length = 2, smallest = 0x80, code = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3, smallest = 0x800, code = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4, smallest = 0x10000, code = c & 0x07;
  } else {
    return 0;
  }
  if (length > s.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(s[i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

inline size_t Utf8SequenceLength(std::string_view s) {
  char32_t code;
  return DecodeUtf8(s, code);
}

inline bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const size_t length = Utf8SequenceLength(s);
    if (length == 0) return false;
    s.remove_prefix(length);
  }
  return true;
}

}  // namespace platform
