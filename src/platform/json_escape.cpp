#include "platform/json_escape.h"

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool NeedsEscape(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

void AppendEscape(std::string& out, char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default:
      // Other control characters would make the text invalid JSON.
      out += "\\u00";
      out += kHex[(c >> 4) & 0xf];
      out += kHex[c & 0xf];
  }
}

// The first character from `from` on that needs an escape, or npos. Eight
// bytes are tested at a time: a byte below 0x20, a quote or a backslash
// shows as its top bit in `hit` (bytes of UTF-8 sequences never do).
size_t NextEscape(std::string_view text, size_t from) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kTops = 0x8080808080808080ULL;
  size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    const uint64_t quote = word ^ (kOnes * '"');
    const uint64_t slash = word ^ (kOnes * '\\');
    const uint64_t hit = (((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash)) & kTops;
    if (hit) break;
  }
  for (; i < text.size(); ++i)
    if (NeedsEscape(text[i])) return i;
  return std::string_view::npos;
}

}  // namespace

// Runs of characters that need no escape are appended whole: a report is
// mostly such runs between line breaks.
void AppendJsonEscaped(std::string& out, std::string_view text) {
  size_t run = 0;
  for (size_t at; (at = NextEscape(text, run)) != std::string_view::npos; run = at + 1) {
    out.append(text.data() + run, at - run);
    AppendEscape(out, text[at]);
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace platform
