/*
 * Decodes Base64 four characters at a time: Sextet turns each into six bits, and DecodeBase64
 * packs them into a 24-bit group and cuts bytes from its top.
 */
#include "platform/base64.h"

namespace platform {
namespace {

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  // Empty text passes and gives an empty vector, not nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int value = Sextet(c);
      if (value < 0) {
        // "=" only at the end of the last group.
        if (!(last && c == '=' && j >= 4 - padding)) return std::nullopt;
        // Padding adds zero bits, so the group still fills 24 bits and the shifts below hold.
        value = 0;
      }
      group = group << 6 | static_cast<uint32_t>(value);
    }
    // "TWE=" has one padding character, so two bytes come out: "Ma".
    const size_t bytes = last ? 3 - padding : 3;
    for (size_t k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(group >> (16 - 8 * k)));
  }
  return out;
}

}  // namespace platform
