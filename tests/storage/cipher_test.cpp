// The store cipher: DES structure checked against OpenSSL's DES, the block
// rules of Encrypt/Decrypt, and the table of the program's own.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <random>

#include "storage/encryption_handler.h"
#include "storage_fixture.h"

namespace {

using storage_test::InstallSettings;

// Enciphers one block with OpenSSL as the reference. Both arguments must hold at least 8 bytes,
// since that many are copied without a length check.
std::string OpenSslDesEcb(const std::string& key, const std::string& block) {
  DES_cblock keyBlock, in, out;
  std::copy_n(key.data(), 8, keyBlock);
  std::copy_n(block.data(), 8, in);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&keyBlock, &schedule);
  DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
  return std::string(reinterpret_cast<const char*>(out), 8);
}

TEST(StoreCipher, WithPublishedSBoxesEqualsDesEcb) {
  InstallSettings(storage_test::PublishedDesSBox());
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    std::string block(8, '\0');
    for (char& c : block) c = static_cast<char>(random() & 0xff);
    ASSERT_EQ(EncryptionHandler::SingleEncrypt(block), OpenSslDesEcb(storage_test::kDesKey, block)) << "block " << i;
  }
  // A short block is filled with zero bytes before enciphering.
  EXPECT_EQ(EncryptionHandler::SingleEncrypt("abc"), OpenSslDesEcb(storage_test::kDesKey, std::string("abc\0\0\0\0\0", 8)));
}

TEST(StoreCipher, OwnSBoxGivesOtherCipherText) {
  InstallSettings(storage_test::PublishedDesSBox());
  std::string des = EncryptionHandler::Encrypt("same text");
  // Installing again swaps the table in use, so the same text is enciphered under two tables; the
  // decryption below has to run while the second is still installed.
  InstallSettings(storage_test::OwnSBox());
  std::string own = EncryptionHandler::Encrypt("same text");
  EXPECT_NE(des, own);
  EXPECT_EQ(EncryptionHandler::Decrypt(own), "same text");
}

TEST(StoreCipher, OutputLengthIsWholeBlocks) {
  InstallSettings();
  // Lengths count UTF-8 bytes rounded up to a multiple of 8: the two Chinese characters are 6
  // bytes and give 8, and 17 bytes give 24. Text that already fills a block gets no extra one.
  struct Case { std::string text; size_t length; };
  for (const Case& c : {Case{"", 0}, Case{"a", 8}, Case{"12345678", 8}, Case{"123456789", 16},
                        Case{"\xE4\xB8\xAD\xE6\x96\x87", 8}, Case{std::string(17, 'x'), 24}}) {
    EXPECT_EQ(EncryptionHandler::Encrypt(c.text).size(), c.length) << c.text;
  }
}

TEST(StoreCipher, DecryptInvertsEncryptAndIsDeterministic) {
  InstallSettings();
  for (std::string text : {"k", "player_level", "exactly8", "中文 текст ünïcödé with some length 1234567890", "{\"a\":1}"}) {
    std::string cipher = EncryptionHandler::Encrypt(text);
    EXPECT_EQ(cipher, EncryptionHandler::Encrypt(text));
    EXPECT_NE(cipher.substr(0, text.size()), text);
    EXPECT_EQ(EncryptionHandler::Decrypt(cipher), text);
  }
  // Equal blocks encipher equally: no chaining between blocks.
  std::string twice = EncryptionHandler::Encrypt("abcdefghabcdefgh");
  EXPECT_EQ(twice.substr(0, 8), twice.substr(8, 8));
}

TEST(StoreCipher, MalformedCipherTextDecryptsToEmpty) {
  InstallSettings();
  EXPECT_EQ(EncryptionHandler::Decrypt(""), "");
  EXPECT_EQ(EncryptionHandler::Decrypt("1234567"), "");
  // Three letters give 8 cipher bytes and the extra one makes 9; the whole text is then refused,
  // without returning the intact first block.
  EXPECT_EQ(EncryptionHandler::Decrypt(EncryptionHandler::Encrypt("abc") + "x"), "");
  EXPECT_EQ(EncryptionHandler::SingleDecrypt("short"), "");
}

TEST(StoreCipher, ZeroBytesAreDroppedWhereverTheyStand) {
  InstallSettings();
  // Zero bytes serve as the block filler, so decryption cannot tell them from zeros in the text
  // and removes both kinds.
  EXPECT_EQ(EncryptionHandler::Decrypt(EncryptionHandler::Encrypt(std::string("a\0b", 3))), "ab");
  EXPECT_EQ(EncryptionHandler::SingleDecrypt(EncryptionHandler::SingleEncrypt("xy")), "xy");
}

// Deciphering restores the byte first; E9 announces a longer UTF-8 sequence that does not follow,
// so it is replaced by U+FFFD, written EF BF BD.
TEST(StoreCipher, UndecodableBytesBecomeReplacementCharacters) {
  InstallSettings();
  // Enciphered Latin-1 byte 0xE9 alone is not UTF-8.
  EXPECT_EQ(EncryptionHandler::Decrypt(EncryptionHandler::Encrypt("caf\xE9")), "caf\xEF\xBF\xBD");
}

TEST(EncryptionHelperTest, ConvertsOneByteAPerCharacter) {
  // The length is given because the first byte is zero and would otherwise end the string. 0x80
  // and 0xff must stay single bytes and not become UTF-8 pairs.
  std::string text("\x00\x7f\x80\xff", 4);
  std::vector<uint8_t> bytes = EncryptionHelper::String2BytesForEncryption(text);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x7f, 0x80, 0xff}));
  EXPECT_EQ(EncryptionHelper::Bytes2StringForEncryption(bytes), text);
  EXPECT_TRUE(EncryptionHelper::String2BytesForEncryption("").empty());
  EXPECT_TRUE(EncryptionHelper::IsNullOrEmpty(""));
  EXPECT_FALSE(EncryptionHelper::IsNullOrEmpty(" "));
}

}  // namespace
