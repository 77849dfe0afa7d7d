// Small text helpers shared by the layers. Thread: any; pure functions.
#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

namespace platform {

// ASCII case-insensitive equality (header names, methods, encodings).
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace platform
