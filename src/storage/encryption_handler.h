// The store cipher and the digests offered to scripts.
//
// The store cipher enciphers text 8 UTF-8 bytes at a time, each block on its own
// (electronic codebook, no initialisation vector): equal texts give equal results,
// which is what lets the enciphered key-value store address entries by enciphering
// the plain key. Enciphered text is a byte string (one char per cipher byte, any
// value 0-255), not UTF-8. Key and substitution table come from StorageSettings.
//
// Thread: main thread. Results are owned by the caller. Encrypt and Decrypt never
// throw for ordinary input (malformed enciphered text gives empty text); they throw
// platform::SettingsError when the storage settings are missing or malformed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class EncryptionHandler {
 public:
  static std::string Encrypt(std::string_view msg);
  static std::string Decrypt(std::string_view cryptMsg);

  // One block: the first 8 bytes of `msg` (filled up with zero bytes) enciphered.
  static std::string SingleEncrypt(std::string_view msg);
  // One block of 8 enciphered bytes deciphered, zero bytes left out; empty text
  // when `cryptedMsg` is not 8 bytes long.
  static std::string SingleDecrypt(std::string_view cryptedMsg);

  // MD5 of the UTF-8 bytes: 32 lower-case hexadecimal digits.
  static std::string GetMD5(std::string_view msg);
  // HMAC-SHA256 over the ASCII forms of key and data (non-ASCII becomes "?").
  static std::string GetHMAC_SHA256HEX(std::string_view key, std::string_view data);
  // The same MAC's 32 bytes read as UTF-8 (invalid sequences become U+FFFD).
  static std::string GetHMAC_SHA256(std::string_view key, std::string_view data);
  // HMAC-SHA1 of the ASCII form of data under a fresh random key per call, read
  // as UTF-8 like GetHMAC_SHA256. Never reproducible; not usable for checking.
  static std::string GetHMAC_SHA1(std::string_view data);
};

class EncryptionHelper {
 public:
  // One byte per character; empty for empty text.
  static std::vector<uint8_t> String2BytesForEncryption(std::string_view str);
  // One character per byte; empty for an empty array.
  static std::string Bytes2StringForEncryption(const std::vector<uint8_t>& bytes);
  static bool IsNullOrEmpty(std::string_view str) { return str.empty(); }
};
