// A 5-bit text encoding with the program's own 32-symbol alphabet (StorageSettings):
// RFC 4648 bit order (input bytes as one big-endian bit string, 5 bits a symbol,
// the last group filled with zero bits), no padding unless asked. Scripts use it to
// turn 32-bit integers into 7-symbol codes and back.
// Thread: main thread (reads the installed storage settings). Results are owned by
// the caller. Failures are reported as described per function; the only exceptions
// are std::out_of_range where noted and platform::SettingsError for bad settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Base32 {
 public:
  // The 4 bytes of `value`, least significant first, as 7 symbols (8 with padding,
  // the last being "="). Empty text on failure.
  static std::string Encode(int32_t value, bool padding = false);
  // Inverse of Encode. Trailing "=" are ignored; 0 for empty text or any symbol
  // outside the alphabet (lower case included). Throws std::out_of_range when the
  // symbols decode to fewer than 4 bytes (1 to 6 symbols).
  static int32_t Decode(std::string_view str);

  // 5-bit values (not symbols) from bytes: needs GetEncode32Length(inputLength)
  // places from outputStart. Returns the number of values written, or -1 for an
  // invalid range or an output too small.
  static int Encode(const std::vector<uint8_t>& input, int inputStart, int inputLength,
                    std::vector<uint8_t>& output, int outputStart);
  // Bytes from 5-bit values: returns GetDecode32Length(inputLength), or -1 for an
  // invalid range, an output too small or a value above 31.
  static int Decode(const std::vector<uint8_t>& input, int inputStart, int inputLength,
                    std::vector<uint8_t>& output, int outputStart);

  // 5-bit values to symbol bytes in place and back; false (buffer unchanged) for an
  // invalid range, a value above 31 or a byte that is not a symbol.
  static bool MapAlphabet(std::vector<uint8_t>& buffer, int start, int length);
  static bool UnmapAlphabet(std::vector<uint8_t>& buffer, int start, int length);

  static int GetEncode32Length(int bytes) { return static_cast<int>((static_cast<int64_t>(bytes) * 8 + 4) / 5); }
  static int GetDecode32Length(int bytes) { return static_cast<int>(static_cast<int64_t>(bytes) * 5 / 8); }
};

// The same encoding over whole texts and arrays. Unlike Base32::Decode, decoding
// accepts lower-case symbols; a character outside the alphabet throws
// std::invalid_argument.
class Base32Text {
 public:
  static std::string Encode(int32_t value);
  static int32_t Decode(std::string_view str);
  static std::string ToBase32String(const std::vector<uint8_t>& input, bool addPadding = true);
  static std::vector<uint8_t> ToByteArray(std::string_view input);
  static std::string EncodeAsBase32String(std::string_view input, bool addPadding = true);
  static std::string DecodeFromBase32String(std::string_view input);
};
