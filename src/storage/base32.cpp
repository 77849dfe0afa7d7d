/*
 * Converts between bytes, 5-bit values and symbols of the configured alphabet. Text encoding packs
 * bytes into values and then looks up symbols (SymbolsOf); decoding maps symbols back through a
 * reverse table and then unpacks (BytesOf). The array forms of Base32 stop at the 5-bit values,
 * and MapAlphabet and UnmapAlphabet do the symbol step separately. The alphabet is fetched anew by
 * each conversion, so text can be read back only under the alphabet that wrote it.
 */
#include "storage/base32.h"

#include <array>
#include <stdexcept>

#include "storage/storage_settings.h"
#include "storage/text_bytes.h"

namespace {

// Symbol positions run from 0 to 31, so this value cannot be mistaken for one.
constexpr uint8_t kNotASymbol = 0xff;

bool ValidRange(size_t size, int start, int length) {
  // The signs are tested before the casts, and the sum is unsigned so that two large ints cannot
  // overflow. An empty range at the very end is valid.
  return start >= 0 && length >= 0 && static_cast<size_t>(start) + static_cast<size_t>(length) <= size;
}

const std::string& Alphabet() { return StorageSettings::Current().base32Alphabet; }

std::array<uint8_t, 256> ReverseAlphabet() {
  std::array<uint8_t, 256> reverse;
  reverse.fill(kNotASymbol);
  const std::string& alphabet = Alphabet();
  // The cast keeps characters above 127 from becoming negative indexes.
  for (size_t i = 0; i < alphabet.size(); ++i) reverse[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  return reverse;
}

// Packs bytes into 5-bit values, big-endian bit order, last group zero-filled.
void PackFiveBits(const uint8_t* in, size_t length, uint8_t* out) {
  // Used bits are never cleared; they move up and the mask hides them. The single byte 0xff gives
  // 31 and leaves 3 bits, which are shifted up by 2 to give 28.
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < length; ++i) {
    buffer = (buffer << 8) | in[i];
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      *out++ = static_cast<uint8_t>((buffer >> bits) & 0x1f);
    }
  }
  if (bits > 0) *out = static_cast<uint8_t>((buffer << (5 - bits)) & 0x1f);
}

// Unpacks 5-bit values into the whole bytes they hold; leftover bits are dropped.
void UnpackFiveBits(const uint8_t* in, size_t length, uint8_t* out) {
  // Values 31 and 28 make 1020 in 10 bits; shifting out the 2 spare bits gives 255. At most 7 bits
  // wait before 5 more arrive, so one test per value is enough.
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < length; ++i) {
    buffer = (buffer << 5) | (in[i] & 0x1f);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      *out++ = static_cast<uint8_t>(buffer >> bits);
    }
  }
}

// The byte order does not depend on the machine: 1 becomes 1, 0, 0, 0, whose 5-bit values are 0,
// 4, 0, 0, 0, 0, 0.
std::vector<uint8_t> LittleEndianBytes(int32_t value) {
  auto v = static_cast<uint32_t>(value);
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

int32_t ReadLittleEndianInt(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4) throw std::out_of_range("Base32 text decodes to fewer than 4 bytes");
  // Joined as unsigned because a top byte of 128 or more would reach the sign bit of an int. Bytes
  // after the fourth are ignored.
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                              static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

std::string_view StripPadding(std::string_view s) {
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  return s;
}

std::string SymbolsOf(const std::vector<uint8_t>& input, bool padding) {
  // The string first holds raw 5-bit values and is then turned into symbols in place. One input
  // byte gives 2 symbols, plus six "=" when padded.
  std::string out(static_cast<size_t>(Base32::GetEncode32Length(static_cast<int>(input.size()))), '\0');
  PackFiveBits(input.data(), input.size(), reinterpret_cast<uint8_t*>(out.data()));
  const std::string& alphabet = Alphabet();
  for (char& c : out) c = alphabet[static_cast<uint8_t>(c)];
  if (padding)
    while (out.size() % 8 != 0) out.push_back('=');
  return out;
}

// Symbols to bytes; false when a character is outside the alphabet.
bool BytesOf(std::string_view symbols, bool acceptLowerCase, std::vector<uint8_t>& out) {
  const std::array<uint8_t, 256> reverse = ReverseAlphabet();
  std::vector<uint8_t> values(symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i) {
    auto c = static_cast<uint8_t>(symbols[i]);
    // Folding comes before the lookup, so letters are matched as upper case only.
    if (acceptLowerCase && c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    values[i] = reverse[c];
    if (values[i] == kNotASymbol) return false;
  }
  // The output is replaced only once all symbols are known to be valid; on failure it keeps its
  // old content.
  out.assign(static_cast<size_t>(Base32::GetDecode32Length(static_cast<int>(values.size()))), 0);
  UnpackFiveBits(values.data(), values.size(), out.data());
  return true;
}

}  // namespace

std::string Base32::Encode(int32_t value, bool padding) { return SymbolsOf(LittleEndianBytes(value), padding); }

int32_t Base32::Decode(std::string_view str) {
  std::string_view symbols = StripPadding(str);
  // Zero is also what an encoded 0 decodes to, so the result alone does not reveal bad text.
  if (symbols.empty()) return 0;
  std::vector<uint8_t> bytes;
  if (!BytesOf(symbols, false, bytes)) return 0;
  return ReadLittleEndianInt(bytes);
}

int Base32::Encode(const std::vector<uint8_t>& input, int inputStart, int inputLength, std::vector<uint8_t>& output,
                   int outputStart) {
  if (!ValidRange(input.size(), inputStart, inputLength)) return -1;
  // The input range is checked first, so the length is not negative here: 4 bytes need (32 + 4) /
  // 5 = 7 places. Both checks precede the first write, so -1 leaves the output untouched.
  int needed = GetEncode32Length(inputLength);
  if (!ValidRange(output.size(), outputStart, needed)) return -1;
  PackFiveBits(input.data() + inputStart, static_cast<size_t>(inputLength), output.data() + outputStart);
  return needed;
}

int Base32::Decode(const std::vector<uint8_t>& input, int inputStart, int inputLength, std::vector<uint8_t>& output,
                   int outputStart) {
  if (!ValidRange(input.size(), inputStart, inputLength)) return -1;
  int produced = GetDecode32Length(inputLength);
  if (!ValidRange(output.size(), outputStart, produced)) return -1;
  // Unpacking masks each value to 5 bits, so without this check 32 would silently pass as 0.
  for (int i = inputStart; i < inputStart + inputLength; ++i)
    if (input[static_cast<size_t>(i)] > 31) return -1;
  UnpackFiveBits(input.data() + inputStart, static_cast<size_t>(inputLength), output.data() + outputStart);
  return produced;
}

bool Base32::MapAlphabet(std::vector<uint8_t>& buffer, int start, int length) {
  if (!ValidRange(buffer.size(), start, length)) return false;
  auto first = buffer.begin() + start, last = first + length;
  // A separate checking pass keeps the buffer unchanged when a later value is bad.
  for (auto it = first; it != last; ++it)
    if (*it > 31) return false;
  const std::string& alphabet = Alphabet();
  for (auto it = first; it != last; ++it) *it = static_cast<uint8_t>(alphabet[*it]);
  return true;
}

bool Base32::UnmapAlphabet(std::vector<uint8_t>& buffer, int start, int length) {
  if (!ValidRange(buffer.size(), start, length)) return false;
  // Lower case is not folded here, unlike in Base32Text::ToByteArray.
  std::array<uint8_t, 256> reverse = ReverseAlphabet();
  auto first = buffer.begin() + start, last = first + length;
  for (auto it = first; it != last; ++it)
    if (reverse[*it] == kNotASymbol) return false;
  for (auto it = first; it != last; ++it) *it = reverse[*it];
  return true;
}

std::string Base32Text::Encode(int32_t value) { return Base32::Encode(value, false); }

// Empty text decodes to no bytes and therefore throws std::out_of_range, where Base32::Decode
// returns 0.
int32_t Base32Text::Decode(std::string_view str) { return ReadLittleEndianInt(ToByteArray(str)); }

std::string Base32Text::ToBase32String(const std::vector<uint8_t>& input, bool addPadding) {
  return SymbolsOf(input, addPadding);
}

std::vector<uint8_t> Base32Text::ToByteArray(std::string_view input) {
  std::vector<uint8_t> bytes;
  if (!BytesOf(StripPadding(input), true, bytes))
    throw std::invalid_argument("Base32 text holds a character outside the alphabet");
  return bytes;
}

// Works on the bytes of the text, not its characters: a two-byte UTF-8 letter gives 4 symbols and,
// with padding, four "=".
std::string Base32Text::EncodeAsBase32String(std::string_view input, bool addPadding) {
  return SymbolsOf(std::vector<uint8_t>(input.begin(), input.end()), addPadding);
}

std::string Base32Text::DecodeFromBase32String(std::string_view input) {
  std::vector<uint8_t> bytes = ToByteArray(input);
  return storage_text::DecodeUtf8Lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
