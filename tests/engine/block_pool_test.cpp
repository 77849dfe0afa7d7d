/*
 * Checks the block pool that lets freed memory be handed out again, first through Allocate, Free
 * and KeptBlocks, then through PoolAllocator and coroutine frames. Tests that depend on a block
 * being kept first ask Pooling and skip themselves when nothing is. The pool keeps its state
 * beyond a single test, so counts are compared with a value read just before rather than with
 * fixed totals; the one fixed count is taken in a newly started thread.
 */
#include "engine/block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/task.h"

namespace {

namespace block_pool = engine::block_pool;

// Under AddressSanitizer the pool keeps nothing (so a use after free is still
// reported); these tests are about what it keeps.
bool Pooling() {
  // The probe is taken out before the count is read, so a pool that keeps blocks must show exactly
  // one more after the Free, whatever earlier tests left behind.
  void* probe = block_pool::Allocate(40);
  const std::size_t before = block_pool::KeptBlocks();
  block_pool::Free(probe, 40);
  const bool kept = block_pool::KeptBlocks() == before + 1;
  block_pool::Free(block_pool::Allocate(40), 40);
  return kept;
}

TEST(BlockPool, AFreedBlockServesTheNextRequestOfItsSizeOnly) {
  if (!Pooling()) GTEST_SKIP() << "nothing is kept under AddressSanitizer";
  // Sizes 65 to 128 form one step: a block freed as 100 serves a request for 65, and one freed as
  // 65 serves 128, so a block must be as long as its whole step. 64 and 129 belong to the
  // neighbouring steps and must get another block.
  const struct {
    const char* name;
    std::size_t freed, asked;
    bool same;
  } cases[] = {
      {"the same size", 100, 100, true},
      {"a smaller size of the same step", 100, 65, true},
      {"a larger size of the same step", 65, 128, true},
      {"the next step", 100, 129, false},
      {"the step before", 100, 64, false},
      {"the largest pooled size", block_pool::kLargestPooled, block_pool::kLargestPooled - 1, true},
  };
  for (const auto& c : cases) {
    void* block = block_pool::Allocate(c.freed);
    block_pool::Free(block, c.freed);
    void* next = block_pool::Allocate(c.asked);
    EXPECT_EQ(next == block, c.same) << c.name;
    // The whole length of its size is usable.
    std::fill_n(static_cast<char*>(next), c.asked, '\x5a');
    block_pool::Free(next, c.asked);
  }
}

TEST(BlockPool, KeepsAtMostItsShareOfEachSizeAndNoLargeBlocks) {
  if (!Pooling()) GTEST_SKIP() << "nothing is kept under AddressSanitizer";
  constexpr std::size_t kSize = 700;
  std::vector<void*> blocks;
  // Five more blocks than the pool keeps per size, so the last five frees find its share used up
  // and must leave the count alone.
  for (int i = 0; i < block_pool::kKeptPerSize + 5; ++i) blocks.push_back(block_pool::Allocate(kSize));
  const std::size_t before = block_pool::KeptBlocks();  // none of this size: all of them are out
  for (void* b : blocks) block_pool::Free(b, kSize);
  EXPECT_EQ(block_pool::KeptBlocks(), before + block_pool::kKeptPerSize);

  const std::size_t large = block_pool::kLargestPooled + 1;
  block_pool::Free(block_pool::Allocate(large), large);
  EXPECT_EQ(block_pool::KeptBlocks(), before + block_pool::kKeptPerSize);
  block_pool::Free(nullptr, kSize);
  EXPECT_EQ(block_pool::KeptBlocks(), before + block_pool::kKeptPerSize);
}

TEST(BlockPool, EachThreadReusesOnlyWhatItFreed) {
  if (!Pooling()) GTEST_SKIP() << "nothing is kept under AddressSanitizer";
  constexpr std::size_t kSize = 1500;
  std::mutex mutex;
  std::condition_variable changed;
  bool freed = false, checked = false;
  void* keptThere = nullptr;
  std::size_t keptCount = 0;
  std::thread other([&] {
    void* block = block_pool::Allocate(kSize);
    block_pool::Free(block, kSize);
    std::unique_lock lock(mutex);
    keptThere = block;
    keptCount = block_pool::KeptBlocks();
    freed = true;
    changed.notify_all();
    // Waiting here keeps the thread alive while the main thread allocates; wait releases the
    // mutex, which lets the main thread see freed and later set checked.
    changed.wait(lock, [&] { return checked; });  // its lists live until the check is done
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return freed; });
  }
  void* here = block_pool::Allocate(kSize);
  EXPECT_NE(here, keptThere) << "another thread's kept block is its own";
  EXPECT_EQ(keptCount, 1u);
  {
    std::lock_guard lock(mutex);
    checked = true;
  }
  changed.notify_all();
  other.join();
  block_pool::Free(here, kSize);
}

TEST(BlockPool, PoolAllocatorServesContainers) {
  std::vector<int, engine::PoolAllocator<int>> numbers;
  for (int i = 0; i < 300; ++i) numbers.push_back(i);  // grows through pooled sizes and past them
  long sum = 0;
  for (int n : numbers) sum += n;
  EXPECT_EQ(sum, 299 * 300 / 2);
  EXPECT_TRUE(engine::PoolAllocator<int>{} == engine::PoolAllocator<double>{});
}

engine::Task<int> Doubled(int value) { co_return value * 2; }

TEST(BlockPool, AFinishedTaskGivesItsFrameToTheNextTask) {
  if (!Pooling()) GTEST_SKIP() << "nothing is kept under AddressSanitizer";
  Doubled(0).Detach();  // one frame of this size is kept from here on
  const std::size_t kept = block_pool::KeptBlocks();
  {
    // Doubled has no suspension point of its own, and each call needs a frame of the same size, so
    // this call takes the block the detached one gave back and the count drops by one.
    engine::Task<int> task = Doubled(21);
    EXPECT_EQ(block_pool::KeptBlocks(), kept - 1) << "its frame is the kept one";
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_EQ(task.Result(), 42);
  }
  EXPECT_EQ(block_pool::KeptBlocks(), kept) << "its frame is kept again once it is dropped";
}

}  // namespace
