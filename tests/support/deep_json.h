// JSON texts that nest far deeper than any reader allows: a recursive parser
// or walk runs out of stack on them long before it reaches the end.
#pragma once

#include <cstddef>
#include <string>

namespace test_support {

// A million opening brackets: 150 KB of them overflowed the old recursive reader.
inline constexpr size_t kCrushingDepth = 1000000;

inline std::string OpenArrays(size_t depth = kCrushingDepth) { return std::string(depth, '['); }

// `depth` arrays, each holding the next, closed properly.
inline std::string NestedArrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// {"a":{"a":...{"a":1}...}} with `depth` objects.
inline std::string NestedObjects(size_t depth) {
  std::string text;
  text.reserve(depth * 6 + 1);
  for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text.append(depth, '}');
  return text;
}

}  // namespace test_support
