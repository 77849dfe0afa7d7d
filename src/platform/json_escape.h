// Writing text into JSON strings. Thread: any; pure functions.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends `text` with quote, backslash and control characters escaped as
// JSON requires ("\u00XX" for those without a short form); every other byte,
// UTF-8 sequences included, is kept as it is.
void AppendJsonEscaped(std::string& out, std::string_view text);

}  // namespace platform
