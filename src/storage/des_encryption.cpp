#include "storage/des_encryption.h"

namespace {

// The published DES tables (FIPS 46-3); bit 1 is the most significant bit.
constexpr uint8_t m_c0[28] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36};
constexpr uint8_t m_d0[28] = {63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t m_keyoff[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t m_di[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t m_pOperate[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// The expansion E (32,1,2,3,4,5, 4,5,...,32,1) is applied arithmetically in
// Feistel(): group i of the expanded half is bits 4i .. 4i+5 of the half read
// cyclically, which is exactly what the published table lists. The rounds keep
// both halves rotated right by one bit: the even groups are then the 6-bit
// fields at shifts 26, 18, 10, 2 of the half, and the odd groups the same
// fields of the half rotated left by four.

// Output bit k (from 1, most significant first, of `outBits`) takes input bit table[k-1].
uint64_t Permute(uint64_t in, int inBits, const uint8_t* table, int outBits) {
  uint64_t out = 0;
  for (int k = 0; k < outBits; ++k) out = (out << 1) | ((in >> (inBits - table[k])) & 1);
  return out;
}

// Exchanges the bits of b selected by mask with the bits of a n places higher.
inline void SwapBits(uint32_t& a, uint32_t& b, int n, uint32_t mask) {
  uint32_t t = ((a >> n) ^ b) & mask;
  b ^= t;
  a ^= t << n;
}

// The initial permutation and its inverse as five exchanges of bit groups
// between the halves (no tables: the byte-indexed tables took 32 KB of cache).
inline void InitialPermutation(uint32_t& left, uint32_t& right) {
  SwapBits(left, right, 4, 0x0f0f0f0f);
  SwapBits(left, right, 16, 0x0000ffff);
  SwapBits(right, left, 2, 0x33333333);
  SwapBits(right, left, 8, 0x00ff00ff);
  SwapBits(left, right, 1, 0x55555555);
}

inline void FinalPermutation(uint32_t& left, uint32_t& right) {
  SwapBits(left, right, 1, 0x55555555);
  SwapBits(right, left, 8, 0x00ff00ff);
  SwapBits(right, left, 2, 0x33333333);
  SwapBits(left, right, 16, 0x0000ffff);
  SwapBits(left, right, 4, 0x0f0f0f0f);
}

inline uint32_t RotateLeft(uint32_t v, int by) { return (v << by) | (v >> (32 - by)); }
inline uint32_t RotateRight(uint32_t v, int by) { return (v >> by) | (v << (32 - by)); }

uint32_t Rotate28(uint32_t half, int by) { return ((half << by) | (half >> (28 - by))) & 0x0fffffff; }

uint64_t LoadBigEndian(const uint8_t bytes[8]) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[i];
  return v;
}

void StoreBigEndian(uint64_t v, uint8_t bytes[8]) {
  for (int i = 7; i >= 0; --i, v >>= 8) bytes[i] = static_cast<uint8_t>(v);
}

}  // namespace

DesEncryption::DesEncryption(const uint8_t key[8], const SBoxTable& sBox) {
  uint64_t keyBits = LoadBigEndian(key);
  auto c = static_cast<uint32_t>(Permute(keyBits, 64, m_c0, 28));
  auto d = static_cast<uint32_t>(Permute(keyBits, 64, m_d0, 28));
  for (int round = 0; round < 16; ++round) {
    c = Rotate28(c, m_keyoff[round]);
    d = Rotate28(d, m_keyoff[round]);
    uint64_t roundKey = Permute((static_cast<uint64_t>(c) << 28) | d, 56, m_di, 48);
    RoundKey spread;
    for (int group = 0; group < 8; ++group) {
      auto bits = static_cast<uint32_t>((roundKey >> (42 - 6 * group)) & 0x3f);
      if (group % 2 == 0)
        spread.even |= bits << (26 - 4 * group);
      else
        spread.odd |= bits << (30 - 4 * group);
    }
    m_encryptKeys[round] = spread;
    m_decryptKeys[15 - round] = spread;
  }
  for (int box = 0; box < 8; ++box) {
    for (int input = 0; input < 64; ++input) {
      int row = ((input >> 4) & 2) | (input & 1);
      int column = (input >> 1) & 0xf;
      uint64_t nibble = static_cast<uint64_t>(sBox[box][row * 16 + column] & 0xf) << (28 - 4 * box);
      // Rotated like the halves the rounds work on.
      m_spTable[box][input] = RotateRight(static_cast<uint32_t>(Permute(nibble, 32, m_pOperate, 32)), 1);
    }
  }
}

inline uint32_t DesEncryption::Feistel(uint32_t right, const RoundKey& key) const {
  // right is rotated right by one bit (see the expansion above).
  uint32_t even = right ^ key.even;
  uint32_t odd = RotateLeft(right, 4) ^ key.odd;
  return m_spTable[0][(even >> 26) & 0x3f] | m_spTable[1][(odd >> 26) & 0x3f] | m_spTable[2][(even >> 18) & 0x3f] |
         m_spTable[3][(odd >> 18) & 0x3f] | m_spTable[4][(even >> 10) & 0x3f] | m_spTable[5][(odd >> 10) & 0x3f] |
         m_spTable[6][(even >> 2) & 0x3f] | m_spTable[7][(odd >> 2) & 0x3f];
}

void DesEncryption::EncryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  CryptSideBySide<1>(in, out, m_encryptKeys);
}

void DesEncryption::DecryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  CryptSideBySide<1>(in, out, m_decryptKeys);
}

template <size_t N>
void DesEncryption::CryptSideBySide(const uint8_t* in, uint8_t* out, const std::array<RoundKey, 16>& keys) const {
  // The loops are unrolled on purpose: rolled, the halves of the N blocks
  // stay in memory instead of registers and the rounds run about 1.4 times slower.
  uint32_t left[N], right[N];
#pragma GCC unroll 4
  for (size_t b = 0; b < N; ++b) {
    uint64_t block = LoadBigEndian(in + 8 * b);
    left[b] = static_cast<uint32_t>(block >> 32);
    right[b] = static_cast<uint32_t>(block);
    InitialPermutation(left[b], right[b]);
    left[b] = RotateRight(left[b], 1);
    right[b] = RotateRight(right[b], 1);
  }
#pragma GCC unroll 8
  for (int round = 0; round < 16; round += 2) {
#pragma GCC unroll 4
    for (size_t b = 0; b < N; ++b) left[b] ^= Feistel(right[b], keys[round]);
#pragma GCC unroll 4
    for (size_t b = 0; b < N; ++b) right[b] ^= Feistel(left[b], keys[round + 1]);
  }
#pragma GCC unroll 4
  for (size_t b = 0; b < N; ++b) {
    // The halves swap after the last round.
    uint32_t high = RotateLeft(right[b], 1), low = RotateLeft(left[b], 1);
    FinalPermutation(high, low);
    StoreBigEndian((static_cast<uint64_t>(high) << 32) | low, out + 8 * b);
  }
}

void DesEncryption::CryptBlocks(const uint8_t* in, uint8_t* out, size_t count,
                                const std::array<RoundKey, 16>& keys) const {
  constexpr size_t kWidth = 4;
  for (; count >= kWidth; count -= kWidth, in += 8 * kWidth, out += 8 * kWidth) CryptSideBySide<kWidth>(in, out, keys);
  switch (count) {
    case 3: CryptSideBySide<3>(in, out, keys); break;
    case 2: CryptSideBySide<2>(in, out, keys); break;
    case 1: CryptSideBySide<1>(in, out, keys); break;
    default: break;
  }
}

void DesEncryption::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t count) const {
  CryptBlocks(in, out, count, m_encryptKeys);
}

void DesEncryption::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t count) const {
  CryptBlocks(in, out, count, m_decryptKeys);
}
