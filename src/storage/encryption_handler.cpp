/*
 * Enciphers and deciphers text with one shared DES instance built from the storage settings, and
 * wraps OpenSSL's MD5 and HMAC for the digests. Text passes through Cipher, which supplies the
 * current instance, then block by block through DesEncryption; deciphered text loses its zero
 * fill, and Decrypt also repairs it to valid UTF-8. The MAC methods share Hmac, which returns raw
 * bytes, and differ in how they turn those bytes into text.
 */
#include "storage/encryption_handler.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "storage/des_encryption.h"
#include "storage/storage_settings.h"
#include "storage/string_helper.h"
#include "storage/text_bytes.h"

namespace {

constexpr size_t kBlock = 8;

// The one cipher instance, rebuilt when the storage settings change.
const DesEncryption& Cipher() {
  // Unsynchronised statics: a rebuild destroys the previous instance, so a returned reference must
  // not be kept across a settings change.
  static std::unique_ptr<DesEncryption> cipher;
  static uint64_t builtFor = 0;
  uint64_t generation = StorageSettings::Generation();
  if (!cipher || builtFor != generation) {
    const StorageSecrets& secrets = StorageSettings::Current();
    uint8_t key[kBlock];
    for (size_t i = 0; i < kBlock; ++i) key[i] = static_cast<uint8_t>(secrets.desKey[i]);
    cipher = std::make_unique<DesEncryption>(key, secrets.desSBox);
    // Recorded only after the build succeeded: if reading the settings throws, the next call tries
    // again.
    builtFor = generation;
  }
  return *cipher;
}

const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Deciphers one block to `out` and returns how many bytes it kept: zero bytes are
// the fill of the last block and are dropped wherever they stand.
size_t DecryptKeepingNonZero(const DesEncryption& cipher, const char* block, char* out) {
  // Each byte is written, but the position advances only past non-zero ones, so a zero is
  // overwritten by its successor. `out` needs room for all 8 bytes even if fewer are kept: "ab"
  // plus six zeros returns 2.
  uint8_t plain[kBlock];
  cipher.DecryptBlock(reinterpret_cast<const uint8_t*>(block), plain);
  size_t kept = 0;
  for (uint8_t b : plain) {
    out[kept] = static_cast<char>(b);
    kept += b != 0;
  }
  return kept;
}

// The raw MAC, 32 bytes for SHA-256 or 20 for SHA-1; it may contain zero bytes, hence the explicit
// length.
std::string Hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(md, key.data(), static_cast<int>(key.size()), Bytes(data), data.size(), mac, &length))
    throw std::runtime_error("HMAC computation failed");
  return std::string(reinterpret_cast<const char*>(mac), length);
}

}  // namespace

// The length is rounded up to whole blocks: 13 bytes give (13 + 7) / 8 * 8 = 16, while 8 bytes
// stay 8 with no extra block. The fill is not recorded, so zero bytes in the text itself do not
// survive Decrypt.
std::string EncryptionHandler::Encrypt(std::string_view msg) {
  if (msg.empty()) return {};
  const DesEncryption& cipher = Cipher();
  // The text with its last block filled up with zero bytes, enciphered in place.
  std::string out((msg.size() + kBlock - 1) / kBlock * kBlock, '\0');
  std::copy(msg.begin(), msg.end(), out.begin());
  auto* bytes = reinterpret_cast<uint8_t*>(out.data());
  cipher.EncryptBlocks(bytes, bytes, out.size() / kBlock);
  return out;
}

std::string EncryptionHandler::Decrypt(std::string_view cryptMsg) {
  if (cryptMsg.empty() || cryptMsg.size() % kBlock != 0) return {};
  const DesEncryption& cipher = Cipher();
  std::string plain(cryptMsg.size(), '\0');
  cipher.DecryptBlocks(Bytes(cryptMsg), reinterpret_cast<uint8_t*>(plain.data()), cryptMsg.size() / kBlock);
  // Zero bytes are the fill of the last block and are dropped wherever they stand.
  plain.erase(std::remove(plain.begin(), plain.end(), '\0'), plain.end());
  if (storage_text::IsValidUtf8(plain)) return plain;  // moved out, not copied (a ?: here would copy)
  return storage_text::DecodeUtf8Lossy(plain);
}

// Unlike Encrypt, empty text still gives 8 bytes here: the enciphered all-zero block. Bytes past
// the eighth are ignored.
std::string EncryptionHandler::SingleEncrypt(std::string_view msg) {
  uint8_t block[kBlock] = {};
  std::copy_n(Bytes(msg), std::min(kBlock, msg.size()), block);
  std::string out(kBlock, '\0');
  Cipher().EncryptBlock(block, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

std::string EncryptionHandler::SingleDecrypt(std::string_view cryptedMsg) {
  if (cryptedMsg.size() != kBlock) return {};
  std::string out(kBlock, '\0');
  // Shrinks the buffer to the bytes kept; unlike Decrypt, the result is not checked for valid
  // UTF-8.
  out.resize(DecryptKeepingNonZero(Cipher(), cryptedMsg.data(), out.data()));
  return out;
}

std::string EncryptionHandler::GetMD5(std::string_view msg) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  unsigned int length = 0;
  if (!EVP_Digest(msg.data(), msg.size(), digest, &length, EVP_md5(), nullptr))
    throw std::runtime_error("MD5 computation failed");
  return storage_text::LowerHex(digest, length);
}

std::string EncryptionHandler::GetHMAC_SHA256HEX(std::string_view key, std::string_view data) {
  std::string mac = Hmac(EVP_sha256(), storage_text::EncodeAscii(key), storage_text::EncodeAscii(data));
  return storage_text::LowerHex(Bytes(mac), mac.size());
}

// The lossy decoding cannot be undone, so different MACs may read as the same text; the
// hexadecimal form keeps every bit.
std::string EncryptionHandler::GetHMAC_SHA256(std::string_view key, std::string_view data) {
  return storage_text::DecodeUtf8Lossy(
      Hmac(EVP_sha256(), storage_text::EncodeAscii(key), storage_text::EncodeAscii(data)));
}

std::string EncryptionHandler::GetHMAC_SHA1(std::string_view data) {
  unsigned char key[64];
  if (RAND_bytes(key, sizeof key) != 1) throw std::runtime_error("random key generation failed");
  std::string_view keyText(reinterpret_cast<const char*>(key), sizeof key);
  return storage_text::DecodeUtf8Lossy(Hmac(EVP_sha1(), keyText, storage_text::EncodeAscii(data)));
}

std::vector<uint8_t> EncryptionHelper::String2BytesForEncryption(std::string_view str) {
  return std::vector<uint8_t>(Bytes(str), Bytes(str) + str.size());
}

std::string EncryptionHelper::Bytes2StringForEncryption(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string StringHelper::GetMD5(std::string_view msg) { return EncryptionHandler::GetMD5(msg); }
