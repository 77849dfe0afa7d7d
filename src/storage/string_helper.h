// Text utilities shared across the host.
// Thread: any; pure functions, results owned by the caller.
#pragma once

#include <string>
#include <string_view>

class StringHelper {
 public:
  // MD5 of the UTF-8 bytes as 32 lower-case hexadecimal digits (names cached files).
  static std::string GetMD5(std::string_view msg);
};
