// Standard Base64 (RFC 4648, "+/" alphabet, "=" padding), strict on input.
// Thread: any.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// The decoded bytes; none when the text holds anything but the alphabet and
// final padding, or its length is not a multiple of four.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace platform
