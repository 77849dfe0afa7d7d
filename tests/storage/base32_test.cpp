// Base32 with the program's alphabet, checked against RFC 4648 test vectors once
// the RFC alphabet is mapped onto ours.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "storage/base32.h"
#include "storage_fixture.h"

namespace {

using storage_test::InstallSettings;

// Swaps each RFC symbol for the program's symbol at the same index and keeps padding: 'B' is index
// 1 and becomes kAlphabet[1]. The input may hold just RFC symbols and '=', because find gives npos
// for others.
std::string MapRfcAlphabet(const std::string& rfc) {
  const std::string rfcAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  for (char c : rfc) out.push_back(c == '=' ? '=' : storage_test::kAlphabet[rfcAlphabet.find(c)]);
  return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Base32Test, AgreesWithRfc4648Vectors) {
  InstallSettings();
  struct Case { const char* text; const char* rfc; };
  for (const Case& c : {Case{"", ""}, Case{"f", "MY======"}, Case{"fo", "MZXQ===="}, Case{"foo", "MZXW6==="},
                        Case{"foob", "MZXW6YQ="}, Case{"fooba", "MZXW6YTB"}, Case{"foobar", "MZXW6YTBOI======"}}) {
    std::string ours = MapRfcAlphabet(c.rfc);
    EXPECT_EQ(Base32Text::ToBase32String(Bytes(c.text)), ours) << c.text;
    EXPECT_EQ(Base32Text::EncodeAsBase32String(c.text), ours);
    EXPECT_EQ(Base32Text::DecodeFromBase32String(ours), c.text);

    // The range form counts symbols without padding: "foob" is 32 bits and needs 7 symbols, where
    // the text form writes 8 characters.
    std::vector<uint8_t> values(static_cast<size_t>(Base32::GetEncode32Length(static_cast<int>(strlen(c.text)))));
    ASSERT_EQ(Base32::Encode(Bytes(c.text), 0, static_cast<int>(strlen(c.text)), values, 0),
              static_cast<int>(values.size()));
    // Encode leaves plain values from 0 to 31 in the array; this second step turns them into
    // symbol bytes in place.
    ASSERT_TRUE(Base32::MapAlphabet(values, 0, static_cast<int>(values.size())));
    std::string unpadded = ours.substr(0, ours.find('='));
    EXPECT_EQ(std::string(values.begin(), values.end()), unpadded);
  }
}

// An int32 has 32 bits, so six symbols (30 bits) are too few and seven carry 35, three of them
// spare. The optional pad fills the code up to eight characters.
TEST(Base32Test, IntegersRoundTripThroughSevenSymbols) {
  InstallSettings();
  std::mt19937 random(11);
  std::vector<int32_t> values = {0, 1, -1, 31, 32, INT32_MAX, INT32_MIN, 123456789};
  for (int i = 0; i < 100; ++i) values.push_back(static_cast<int32_t>(random()));
  for (int32_t v : values) {
    std::string code = Base32::Encode(v);
    ASSERT_EQ(code.size(), 7u);
    EXPECT_EQ(Base32::Encode(v, true), code + "=");
    EXPECT_EQ(Base32::Decode(code), v);
    EXPECT_EQ(Base32::Decode(code + "="), v);
    EXPECT_EQ(Base32Text::Encode(v), code);
    EXPECT_EQ(Base32Text::Decode(code), v);
  }
  // Zero is all symbol 0; the value's low byte comes first.
  EXPECT_EQ(Base32::Encode(0), std::string(7, storage_test::kAlphabet[0]));
  EXPECT_EQ(Base32::Encode(1)[1], storage_test::kAlphabet[4]);  // byte 01 -> 00000 001|00 ...
}

TEST(Base32Test, DecodeRejectsForeignSymbolsAndShortCodes) {
  InstallSettings();
  std::string code = Base32::Encode(987654);
  std::string lower = code;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Base32::Decode(lower), 0);
  EXPECT_EQ(Base32Text::Decode(lower), 987654);  // the text form accepts lower case
  EXPECT_EQ(Base32::Decode("L" + code.substr(1)), 0);
  EXPECT_EQ(Base32::Decode(""), 0);
  EXPECT_EQ(Base32::Decode("=="), 0);
  // Six symbols carry 30 bits, too few for an int32, and this is reported by an exception, not by
  // 0.
  EXPECT_THROW(Base32::Decode(code.substr(0, 6)), std::out_of_range);
  EXPECT_THROW(Base32Text::ToByteArray("O"), std::invalid_argument);
}

TEST(Base32Test, ByteArrayFormsCheckTheirRanges) {
  InstallSettings();
  std::vector<uint8_t> input = {1, 2, 3}, output(5);
  EXPECT_EQ(Base32::Encode(input, 0, 3, output, 0), 5);
  EXPECT_EQ(Base32::Encode(input, 0, 3, output, 1), -1);  // needs 5 places
  // Offset 2 plus length 2 would read a fourth byte from a three-byte input.
  EXPECT_EQ(Base32::Encode(input, 2, 2, output, 0), -1);
  EXPECT_EQ(Base32::Encode(input, -1, 1, output, 0), -1);

  std::vector<uint8_t> decoded(3);
  EXPECT_EQ(Base32::Decode(output, 0, 5, decoded, 0), 3);
  EXPECT_EQ(decoded, input);
  EXPECT_EQ(Base32::Decode(output, 0, 5, decoded, 1), -1);
  std::vector<uint8_t> bad = {1, 32, 0};
  EXPECT_EQ(Base32::Decode(bad, 0, 3, decoded, 0), -1);
  // One symbol holds 5 bits, less than a byte, so the valid result is 0 bytes, which differs from
  // the error value -1.
  EXPECT_EQ(Base32::Decode(bad, 0, 1, decoded, 0), 0);  // the bad value is outside the range

  std::vector<uint8_t> symbols = {0, 31, 40};
  // The call is all or nothing: 40 fails, and the valid values ahead of it are not mapped either.
  EXPECT_FALSE(Base32::MapAlphabet(symbols, 0, 3));
  EXPECT_EQ(symbols, (std::vector<uint8_t>{0, 31, 40}));  // unchanged
  ASSERT_TRUE(Base32::MapAlphabet(symbols, 0, 2));
  ASSERT_TRUE(Base32::UnmapAlphabet(symbols, 0, 2));
  EXPECT_EQ(symbols, (std::vector<uint8_t>{0, 31, 40}));
  EXPECT_FALSE(Base32::UnmapAlphabet(symbols, 0, 1));  // 0 is not a symbol byte

  // Encoding rounds up and decoding rounds down: 4 bytes are 32 bits and take 7 symbols, while 7
  // symbols are 35 bits and give back 4 bytes.
  EXPECT_EQ(Base32::GetEncode32Length(4), 7);
  EXPECT_EQ(Base32::GetEncode32Length(5), 8);
  EXPECT_EQ(Base32::GetDecode32Length(7), 4);
  EXPECT_EQ(Base32::GetDecode32Length(8), 5);
}

}  // namespace
