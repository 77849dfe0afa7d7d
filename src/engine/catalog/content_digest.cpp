/*
 * Turns bytes into SHA-256 digests and Ed25519 signatures through OpenSSL, with hexadecimal text
 * as the form that goes in and out. ToHex and FromHex sit at the edges: results leave through the
 * first, and keys and signatures to be verified enter through the second. OpenSSL keys and
 * contexts are held in owning pointers, so early returns free them.
 */
#include "engine/catalog/content_digest.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

namespace engine::catalog {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

KeyPtr ReadPrivateKey(const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return nullptr;
  KeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  // Other key types in a readable PEM file are turned away here, so the callers' fixed 64-byte and
  // 32-byte buffers fit.
  if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ToHex(const uint8_t* data, size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    // High four bits first: 0xAF gives 10 and 15, written as "af".
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  return out;
}

bool FromHex(std::string_view hex, std::vector<uint8_t>& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    // On a bad digit the output keeps the bytes decoded before it, so use it only after true.
    // Empty text succeeds with no bytes.
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

// Checks digits only: "abc" passes here but fails FromHex for its odd length, while empty text
// fails here and passes there.
bool IsHex(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (HexValue(c) < 0) return false;
  return true;
}

std::string Sha256Hex(std::string_view bytes) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr)) return {};
  return ToHex(digest, length);
}

bool Sha256File(const std::string& path, std::string& hex, int64_t& size) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<uint8_t> block(64 * 1024);
  size = 0;
  while (ok) {
    size_t n = std::fread(block.data(), 1, block.size(), f);
    if (n > 0) ok = EVP_DigestUpdate(ctx.get(), block.data(), n);
    size += static_cast<int64_t>(n);
    // A short read means end of file or an error, and ferror tells them apart. A file of exactly
    // 65536 bytes needs a second read, which returns 0 and ends the loop.
    if (n < block.size()) {
      ok = ok && !std::ferror(f);
      break;
    }
  }
  std::fclose(f);
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok || !EVP_DigestFinal_ex(ctx.get(), digest, &length)) return false;
  hex = ToHex(digest, length);
  return true;
}

bool VerifyEd25519(std::string_view publicKeyHex, std::string_view message, std::string_view signatureHex) {
  std::vector<uint8_t> key, signature;
  if (!FromHex(publicKeyHex, key) || key.size() != 32) return false;
  if (!FromHex(signatureHex, signature) || signature.size() != 64) return false;
  KeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing; it also needs the whole message in
  // one call.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because OpenSSL may also return a negative value on error, which would
  // otherwise count as true.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string SignEd25519(const std::string& privateKeyFile, std::string_view message, std::string& error) {
  KeyPtr key = ReadPrivateKey(privateKeyFile);
  if (!key) {
    error = "cannot read an Ed25519 private key from " + privateKeyFile;
    return {};
  }
  MdCtxPtr ctx(EVP_MD_CTX_new());
  uint8_t signature[64];
  // Goes in as the buffer's capacity and comes back as the signature's length: 64 bytes, so 128
  // digits.
  size_t length = sizeof signature;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    error = "signing failed";
    return {};
  }
  return ToHex(signature, length);
}

std::string PublicKeyHexOf(const std::string& privateKeyFile) {
  KeyPtr key = ReadPrivateKey(privateKeyFile);
  uint8_t raw[32];
  size_t length = sizeof raw;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1) return {};
  return ToHex(raw, length);
}

}  // namespace engine::catalog
