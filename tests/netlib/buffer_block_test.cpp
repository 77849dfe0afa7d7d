#include "netlib/buffer_block.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using NetLib::BufferBlock;

TEST(BufferBlockTest, SizeConstructorMakesZeroedEmptyBlock) {
  BufferBlock b(16);
  EXPECT_EQ(b.Data.size(), 16u);
  EXPECT_EQ(b.Bytes, 0);
  EXPECT_EQ(b.Avail(), 16);
  for (uint8_t x : b.Data) EXPECT_EQ(x, 0);
}

TEST(BufferBlockTest, WriteOneByteTooManyWritesNothing) {
  BufferBlock b(8);
  ASSERT_TRUE(b.Write(uint8_t{7}));
  // One of 8 bytes is taken, so this is 7 + 1 = 8 bytes for 7 free places.
  std::vector<uint8_t> tooLong(static_cast<size_t>(b.Avail()) + 1, 1);
  EXPECT_FALSE(b.Write(tooLong));
  EXPECT_EQ(b.Bytes, 1);
  EXPECT_EQ(b.Data[1], 0);
}

TEST(BufferBlockTest, WriteExactlyAvailFillsBlock) {
  BufferBlock b(8);
  b.Write(uint8_t{1});
  std::vector<uint8_t> rest(static_cast<size_t>(b.Avail()), 9);
  EXPECT_TRUE(b.Write(rest));
  EXPECT_EQ(b.Avail(), 0);
  EXPECT_EQ(b.Bytes, 8);
  EXPECT_FALSE(b.Write(uint8_t{2}));
  EXPECT_EQ(b.Data[7], 9);
}

TEST(BufferBlockTest, CallersArrayIsSharedNotCopied) {
  auto arr = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3, 4});
  BufferBlock b(arr, 2);
  EXPECT_EQ(b.Data.data(), arr->data());
  EXPECT_EQ(b.Bytes, 2);
  EXPECT_EQ(b.Avail(), 2);
  // Two bytes already count as filled, so this one lands at index 2 of the shared array.
  b.Write(uint8_t{42});
  EXPECT_EQ((*arr)[2], 42);

  uint8_t raw[3] = {5, 6, 7};
  BufferBlock s(std::span<uint8_t>(raw), 3);
  EXPECT_EQ(s.Data.data(), raw);
  EXPECT_EQ(s.Valid().size(), 3u);
}

TEST(BufferBlockTest, BlockForOverwriteHoldsItsStorageAndIsDeletedWhole) {
  for (int32_t size : {0, 1, 1200}) {
    BufferBlock* b = BufferBlock::NewForOverwrite(size);
    EXPECT_EQ(b->Data.size(), static_cast<size_t>(size));
    EXPECT_EQ(b->Bytes, 0);
    EXPECT_EQ(b->Next, nullptr);
    std::vector<uint8_t> fill(static_cast<size_t>(size), 0xAB);
    EXPECT_TRUE(b->Write(fill));
    EXPECT_FALSE(b->Write(uint8_t{1}));
    EXPECT_EQ(b->Valid().size(), static_cast<size_t>(size));
    // Storage lies inside the block's own allocation, right after it.
    if (size > 0) {
      EXPECT_EQ(b->Data.data(), reinterpret_cast<uint8_t*>(b) + sizeof(BufferBlock));
    }
    delete b;  // the sanitizer builds check that this frees the one allocation
  }
}

}  // namespace
