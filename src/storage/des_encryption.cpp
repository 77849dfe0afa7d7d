#include "storage/des_encryption.h"

namespace {

// The published DES tables (FIPS 46-3); bit 1 is the most significant bit.
constexpr uint8_t m_ip[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                              62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                              57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                              61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t m_backIp[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                  38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                  36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                  34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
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
// cyclically, which is exactly what the published table lists.

// Output bit k (from 1, most significant first, of `outBits`) takes input bit table[k-1].
uint64_t Permute(uint64_t in, int inBits, const uint8_t* table, int outBits) {
  uint64_t out = 0;
  for (int k = 0; k < outBits; ++k) out = (out << 1) | ((in >> (inBits - table[k])) & 1);
  return out;
}

// A 64-bit permutation as eight byte-indexed tables: the result is the OR of the
// contributions of each input byte.
struct BytePermutation {
  explicit BytePermutation(const uint8_t* table) {
    for (int pos = 0; pos < 8; ++pos)
      for (int value = 0; value < 256; ++value)
        lookup[pos][value] = Permute(static_cast<uint64_t>(value) << (56 - 8 * pos), 64, table, 64);
  }
  uint64_t Apply(uint64_t in) const {
    uint64_t out = 0;
    for (int pos = 0; pos < 8; ++pos) out |= lookup[pos][(in >> (56 - 8 * pos)) & 0xff];
    return out;
  }
  uint64_t lookup[8][256];
};

const BytePermutation& InitialPermutation() {
  static const BytePermutation permutation(m_ip);
  return permutation;
}

const BytePermutation& FinalPermutation() {
  static const BytePermutation permutation(m_backIp);
  return permutation;
}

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
      uint64_t bits = ((roundKey >> (42 - 6 * group)) & 0x3f) << (28 - 4 * group);
      (group % 2 == 0 ? spread.even : spread.odd) |= bits;
    }
    m_encryptKeys[round] = spread;
    m_decryptKeys[15 - round] = spread;
  }
  for (int box = 0; box < 8; ++box) {
    for (int input = 0; input < 64; ++input) {
      int row = ((input >> 4) & 2) | (input & 1);
      int column = (input >> 1) & 0xf;
      uint64_t nibble = static_cast<uint64_t>(sBox[box][row * 16 + column] & 0xf) << (28 - 4 * box);
      m_spTable[box][input] = static_cast<uint32_t>(Permute(nibble, 32, m_pOperate, 32));
    }
  }
}

void DesEncryption::EncryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  StoreBigEndian(Crypt(LoadBigEndian(in), m_encryptKeys), out);
}

void DesEncryption::DecryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  StoreBigEndian(Crypt(LoadBigEndian(in), m_decryptKeys), out);
}

uint64_t DesEncryption::Crypt(uint64_t block, const std::array<RoundKey, 16>& keys) const {
  uint64_t permuted = InitialPermutation().Apply(block);
  auto left = static_cast<uint32_t>(permuted >> 32);
  auto right = static_cast<uint32_t>(permuted);
  for (int round = 0; round < 16; round += 2) {
    left ^= Feistel(right, keys[round]);
    right ^= Feistel(left, keys[round + 1]);
  }
  // The halves swap after the last round.
  return FinalPermutation().Apply((static_cast<uint64_t>(right) << 32) | left);
}

template <size_t N>
void DesEncryption::CryptSideBySide(const uint8_t* in, uint8_t* out, const std::array<RoundKey, 16>& keys) const {
  uint32_t left[N], right[N];
  for (size_t b = 0; b < N; ++b) {
    uint64_t permuted = InitialPermutation().Apply(LoadBigEndian(in + 8 * b));
    left[b] = static_cast<uint32_t>(permuted >> 32);
    right[b] = static_cast<uint32_t>(permuted);
  }
  for (int round = 0; round < 16; round += 2) {
    for (size_t b = 0; b < N; ++b) left[b] ^= Feistel(right[b], keys[round]);
    for (size_t b = 0; b < N; ++b) right[b] ^= Feistel(left[b], keys[round + 1]);
  }
  for (size_t b = 0; b < N; ++b)
    StoreBigEndian(FinalPermutation().Apply((static_cast<uint64_t>(right[b]) << 32) | left[b]), out + 8 * b);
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

uint32_t DesEncryption::Feistel(uint32_t right, const RoundKey& key) const {
  // 34 bits: bit 32, bits 1..32, bit 1, so group i starts at bit 4i of the cycle.
  uint64_t cyclic = (static_cast<uint64_t>(right & 1) << 33) | (static_cast<uint64_t>(right) << 1) | (right >> 31);
  uint64_t even = cyclic ^ key.even;
  uint64_t odd = cyclic ^ key.odd;
  return m_spTable[0][(even >> 28) & 0x3f] | m_spTable[1][(odd >> 24) & 0x3f] | m_spTable[2][(even >> 20) & 0x3f] |
         m_spTable[3][(odd >> 16) & 0x3f] | m_spTable[4][(even >> 12) & 0x3f] | m_spTable[5][(odd >> 8) & 0x3f] |
         m_spTable[6][(even >> 4) & 0x3f] | m_spTable[7][odd & 0x3f];
}
