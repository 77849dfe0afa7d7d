// Digests against published test vectors.
#include <gtest/gtest.h>

#include <set>

#include "storage/encryption_handler.h"
#include "storage/string_helper.h"

namespace {

TEST(Digests, Md5MatchesRfc1321Vectors) {
  struct Case { const char* text; const char* digest; };
  // The last text has 80 bytes, more than MD5's 64-byte block, so it also checks that state
  // carries from one block to the next.
  for (const Case& c : {Case{"", "d41d8cd98f00b204e9800998ecf8427e"}, Case{"a", "0cc175b9c0f1b6a831c399e269772661"},
                        Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                        Case{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                             "57edf4a22be3c955ac49da2e2107b67a"}}) {
    EXPECT_EQ(EncryptionHandler::GetMD5(c.text), c.digest) << c.text;
    EXPECT_EQ(StringHelper::GetMD5(c.text), c.digest);
  }
  // UTF-8 bytes are hashed: "中" is E4 B8 AD.
  EXPECT_EQ(EncryptionHandler::GetMD5("\xE4\xB8\xAD"), "aed1dfbc31703955e64806b799b67645");
}

TEST(Digests, HmacSha256MatchesRfc4231) {
  EXPECT_EQ(EncryptionHandler::GetHMAC_SHA256HEX("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// Replacement works per character, not per byte: the two bytes of U+00E9 and the three of U+4E2D
// each become one '?'.
TEST(Digests, HmacSha256TreatsNonAsciiAsQuestionMark) {
  EXPECT_EQ(EncryptionHandler::GetHMAC_SHA256HEX("k\xC3\xA9y", "d\xE4\xB8\xAD"),
            EncryptionHandler::GetHMAC_SHA256HEX("k?y", "d?"));
}

TEST(Digests, HmacSha256TextIsValidUtf8OfTheMac) {
  std::string text = EncryptionHandler::GetHMAC_SHA256("Jefe", "what do ya want for nothing?");
  // 0x5b '[' and 0x75 'u' are ASCII and survive; high bytes that do not form UTF-8 become U+FFFD.
  EXPECT_EQ(text.front(), '[');
  // The MAC begins 5b dc c1; dc opens a two-byte sequence but c1 cannot continue it, so a
  // replacement character must appear.
  EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(Digests, UnkeyedHmacSha1IsFreshEveryCall) {
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i) seen.insert(EncryptionHandler::GetHMAC_SHA1("same data"));
  // The set drops duplicates, so five entries mean five different results for the same data. A
  // later call therefore does not reproduce an earlier value.
  EXPECT_EQ(seen.size(), 5u);
}

}  // namespace
