// The store cipher's block operation: DES as published (FIPS 46-3), 64-bit blocks
// and a 64-bit key, with a substitution table of the program's own in place of
// DES's S-boxes. The key schedule and the combined substitution/permutation tables
// are built once per key, so a block costs 16 table-driven rounds.
// Thread: an instance is immutable after construction and may be shared read-only.
#pragma once

#include <array>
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

 private:
  uint64_t Crypt(uint64_t block, bool decrypt) const;
  uint32_t Feistel(uint32_t right, const std::array<uint8_t, 8>& roundKey) const;

  std::array<std::array<uint8_t, 8>, 16> m_roundKeys{};  // 16 round keys as eight 6-bit groups
  std::array<std::array<uint32_t, 64>, 8> m_spTable{};   // box output already permuted by P
};
