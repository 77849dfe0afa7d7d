// Digests and signatures of content: SHA-256 of catalogs and bundles, and
// Ed25519 signatures over a catalog's bytes and its hash file, through
// OpenSSL's EVP interface.
// Thread: any. Failures are reported as false / empty results, never thrown.
// Keys: a public key is the 32 raw key bytes as 64 hexadecimal digits (the
// form the settings hold); a private key is a PEM file ("openssl genpkey
// -algorithm ed25519"). Private key bytes never leave these functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine::catalog {

std::string ToHex(const uint8_t* data, size_t size);
inline std::string ToHex(std::string_view bytes) {
  return ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
// False on an odd length or a character that is not a hexadecimal digit.
bool FromHex(std::string_view hex, std::vector<uint8_t>& out);
bool IsHex(std::string_view text);

// Lower-case hexadecimal SHA-256.
std::string Sha256Hex(std::string_view bytes);
// The digest and length of a file, read in blocks; false when unreadable.
bool Sha256File(const std::string& path, std::string& hex, int64_t& size);

// True only for a well-formed key and a signature that matches `message`.
bool VerifyEd25519(std::string_view publicKeyHex, std::string_view message, std::string_view signatureHex);

// The signature (128 hexadecimal digits) of `message` with the key in the PEM
// file; empty with `error` set when the file is no Ed25519 private key.
std::string SignEd25519(const std::string& privateKeyFile, std::string_view message, std::string& error);
// The public key (hex) of the private key in the PEM file; empty on failure.
std::string PublicKeyHexOf(const std::string& privateKeyFile);

}  // namespace engine::catalog
