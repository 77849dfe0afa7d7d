#include "engine/catalog/catalog_operation.h"

#include <gtest/gtest.h>

#include <optional>

#include "engine/block_pool.h"

namespace {

using engine::catalog::Operation;
using engine::catalog::OpStatus;

// Operation states are recycled through the block pool: a state is reused
// only once no handle reaches it, and a reused one starts afresh.
TEST(CatalogOperation, ANewOperationInAReusedStateKeepsNothingOfTheOldOne) {
  int oldCompletions = 0, oldReleases = 0;
  {
    auto old = Operation<int>::Start();
    old.SetProgress([] { return 0.5f; });
    old.SetOnRelease([&] { ++oldReleases; });
    old.OnCompleted([&](Operation<int>) { ++oldCompletions; });
    old.Release();
    old.Fail("old failure", 7);  // ends unobserved
  }
  EXPECT_EQ(oldReleases, 1);
  const std::size_t kept = engine::block_pool::KeptBlocks();
  auto next = Operation<int>::Start();
  if (kept > 0) {
    EXPECT_EQ(engine::block_pool::KeptBlocks(), kept - 1) << "the old state's block served it";
  }
  EXPECT_TRUE(next.IsValid());
  EXPECT_FALSE(next.IsDone());
  EXPECT_EQ(next.PercentComplete(), 0.0f);
  EXPECT_EQ(next.Result(), 0);
  EXPECT_TRUE(next.Error().empty());
  std::optional<int> seen;
  next.OnCompleted([&](Operation<int> done) { seen = done.Result(); });
  next.Succeed(3);
  EXPECT_EQ(seen, 3);
  next.Release();
  EXPECT_EQ(oldCompletions, 0);
  EXPECT_EQ(oldReleases, 1) << "the old release step stayed with the old operation";
}

// A handle kept past Release holds its state: new operations never share it.
TEST(CatalogOperation, AKeptReleasedHandleNeverReachesALaterOperation) {
  auto old = Operation<int>::Start();
  Operation<int> kept = old;
  old.Release();
  old = Operation<int>();
  for (int i = 0; i < 4; ++i) {
    auto next = Operation<int>::Start();
    next.Succeed(10 + i);
    EXPECT_FALSE(kept.IsValid()) << i;
    EXPECT_EQ(kept.Status(), OpStatus::None) << i;
    EXPECT_EQ(kept.Result(), 0) << i;
    kept.Release();
    EXPECT_TRUE(next.IsValid()) << "releasing the old handle again left the new operation alone";
    EXPECT_EQ(next.Result(), 10 + i);
  }
}

}  // namespace
