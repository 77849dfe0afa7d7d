// The store cipher's block operation: DES as published (FIPS 46-3), 64-bit blocks
// and a 64-bit key, with a substitution table of the program's own in place of
// DES's S-boxes. The key schedule and the combined substitution/permutation tables
// are built once per key, so a block costs 16 table-driven rounds; the initial and
// final permutations are exchanges of bit groups, without tables.
// Thread: an instance is immutable after construction and may be shared read-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class DesEncryption {
 public:
  using SBoxTable = std::array<std::array<uint8_t, 64>, 8>;

  // `key`: 8 bytes, bit 1 being the most significant bit of the first byte; the
  // parity bits are ignored as in DES. `sBox`: 8 boxes of 64 four-bit values laid
  // out like DES's (row = outer two input bits, column = inner four).
  DesEncryption(const uint8_t key[8], const SBoxTable& sBox);

  void EncryptBlock(const uint8_t in[8], uint8_t out[8]) const;
  void DecryptBlock(const uint8_t in[8], uint8_t out[8]) const;
  // `count` blocks back to back, each on its own (in may equal out). Several blocks
  // go through the rounds side by side: one block's rounds are a chain of
  // dependent table look-ups, and interleaving independent blocks keeps the
  // processor busy while each look-up waits.
  void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t count) const;
  void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t count) const;

 private:
  // A round key spread over the half: the even 6-bit groups at the fields the
  // half (rotated right by one) holds them in, the odd ones at the fields of
  // that half rotated left by four (see Feistel).
  struct RoundKey {
    uint32_t even = 0, odd = 0;
  };
  template <size_t N>
  void CryptSideBySide(const uint8_t* in, uint8_t* out, const std::array<RoundKey, 16>& keys) const;
  void CryptBlocks(const uint8_t* in, uint8_t* out, size_t count, const std::array<RoundKey, 16>& keys) const;
  uint32_t Feistel(uint32_t right, const RoundKey& key) const;

  std::array<RoundKey, 16> m_encryptKeys{};  // rounds 1..16
  std::array<RoundKey, 16> m_decryptKeys{};  // rounds 16..1
  std::array<std::array<uint32_t, 64>, 8> m_spTable{};  // box output already permuted by P
};
