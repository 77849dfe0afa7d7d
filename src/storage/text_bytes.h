// Conversions between byte strings and text that the digests and the store cipher
// share. Thread: any; pure functions.
#pragma once

#include <string>
#include <string_view>

namespace storage_text {

// `bytes` read as UTF-8: every byte sequence that is not valid UTF-8 becomes the
// replacement character U+FFFD, so the result is always valid UTF-8.
std::string DecodeUtf8Lossy(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);

// `text` (UTF-8) as ASCII bytes: every non-ASCII character (and every byte that is
// not part of a valid UTF-8 sequence) becomes "?".
std::string EncodeAscii(std::string_view text);

// Lower-case hexadecimal digits, two per byte.
std::string LowerHex(const unsigned char* bytes, size_t length);

}  // namespace storage_text
