// The content scrambler and the plain-JSON test.
#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "storage/crypt.h"
#include "storage_fixture.h"

namespace {

using storage_test::InstallSettings;

TEST(CryptTest, XorsWithTheRepeatingKey) {
  InstallSettings();
  const std::string key = storage_test::kCryptKey;
  // Zero bytes XORed with the key give the key itself, so the output shows the key stream
  // directly. 10007 is 164 * 61 + 3, so the last key repetition is cut short after 3 bytes.
  std::vector<uint8_t> bytes(10007, 0);  // longer than the key stretch, not a multiple of 8
  Crypt::CryptBytes(bytes);
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], static_cast<uint8_t>(key[i % 61])) << i;
}

TEST(CryptTest, AppliedTwiceGivesBackTheBytes) {
  InstallSettings();
  std::string original = "{\"name\":\"demo\",\"level\":3}\n-- lua source line\0 with zero";
  std::string text = original;
  Crypt::CryptBytes(text);
  EXPECT_NE(text, original);
  EXPECT_EQ(text.size(), original.size());
  Crypt::CryptBytes(text);
  EXPECT_EQ(text, original);
}

// Spaces, tabs, carriage returns and newlines are skipped, and the first other character must be
// '{' or '['. A form feed is not skipped. Empty or blank text is not JSON and so counts as
// encrypted.
TEST(CryptTest, JsonStartTellsPlainFromScrambled) {
  struct Case { std::string text; bool json; };
  for (const Case& c : {Case{"{}", true}, Case{"[1]", true}, Case{"  \n\r\t{\"a\":1}", true}, Case{"", false},
                        Case{" \t\n ", false}, Case{"\f{", false}, Case{"x{", false}, Case{"\0{", false}}) {
    EXPECT_EQ(Crypt::IsJsonStart(c.text), c.json) << "text of " << c.text.size();
    EXPECT_EQ(Crypt::IsJsonStarted(std::vector<uint8_t>(c.text.begin(), c.text.end())), c.json);
    EXPECT_EQ(Crypt::IsEncrypted(c.text), !c.json);
    EXPECT_EQ(Crypt::IsEncrypted(std::vector<uint8_t>(c.text.begin(), c.text.end())), !c.json);
  }
}

// This depends on the key: the scrambled first byte must not happen to be an opening bracket or a
// skipped blank.
TEST(CryptTest, ScrambledJsonCountsAsEncrypted) {
  InstallSettings();
  std::string json = "{\"a\":1}";
  Crypt::CryptBytes(json);
  EXPECT_TRUE(Crypt::IsEncrypted(json));
}

TEST(CryptTest, CryptFileWritesTheScrambledCopy) {
  InstallSettings();
  storage_test::ScratchFolder folder("crypt");
  std::string plain = "{\"k\":\"v\"}";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before CryptFile reads it.
  std::ofstream(folder.File("in.json"), std::ios::binary) << plain;
  // 100 bytes are longer than the 9 of the new content, so leftovers would show up in the
  // comparison.
  std::ofstream(folder.File("out.bin"), std::ios::binary) << std::string(100, 'z');  // replaced, not kept
  Crypt::CryptFile(folder.File("in.json"), folder.File("out.bin"));
  std::ifstream in(folder.File("out.bin"), std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string expected = plain;
  Crypt::CryptBytes(expected);
  EXPECT_EQ(written, expected);

  EXPECT_THROW(Crypt::CryptFile(folder.File("missing"), folder.File("x")), std::system_error);
  EXPECT_THROW(Crypt::CryptFile(folder.File("in.json"), folder.File("no/such/dir/x")), std::system_error);
}

}  // namespace
