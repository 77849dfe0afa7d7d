/*
 * Classifies bytes as UTF-8 sequences and builds the conversions on that one test.
 * ValidSequenceLength judges the bytes at a position; the validity check, the lossy decoder and
 * the ASCII encoder walk a string by the length it returns and step one byte where it returns 0.
 * LowerHex stands apart and takes raw bytes.
 */
#include "storage/text_bytes.h"

#include <cstdint>

namespace storage_text {
namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when the bytes there
// are not one (overlong forms, surrogates and values above U+10FFFF included).
size_t ValidSequenceLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t lead = at(i);
  if (lead < 0x80) return 1;
  size_t length;
  uint8_t low = 0x80, high = 0xbf;  // allowed range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    // E0 9F BF would spell U+07FF, which fits in two bytes, so after E0 the second byte starts at
    // A0. After ED it ends at 9F, because A0 and up would give surrogates.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // Has to come before the reads below: a sequence cut off by the end of the string counts as
  // invalid.
  if (i + length > s.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xbf) return 0;
  return length;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t n = ValidSequenceLength(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string DecodeUtf8Lossy(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t n = ValidSequenceLength(bytes, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      // Only one byte is skipped, so E2 82 41 gives two replacement characters and then "A".
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string EncodeAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = ValidSequenceLength(text, i);
    // A valid multi-byte character gives a single "?", however many bytes it has.
    out.push_back(n == 1 ? text[i] : '?');
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string LowerHex(const unsigned char* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(length * 2, '0');
  for (size_t i = 0; i < length; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

}  // namespace storage_text
