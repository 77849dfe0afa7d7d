#include "netlib/tick_counter.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {
using NetLib::TickCounter;

class TickCounterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetLib::SetTickSource([this] { return now_.load(); });
  }
  void TearDown() override { NetLib::SetTickSource({}); }
  void Set(int32_t signedTick) { now_ = static_cast<uint32_t>(signedTick); }
  void Advance(uint32_t ms) { now_ += ms; }
  std::atomic<uint32_t> now_{0};
};

TEST_F(TickCounterTest, StartsAtCurrentTickZeroExtended) {
  Set(-5);
  TickCounter t;
  EXPECT_EQ(t.LastTick.load(), 0xFFFFFFFBull);
}

TEST_F(TickCounterTest, CountsAcrossTwoWraps) {
  Set(INT32_MAX - 9);  // 2^31 - 10, just before the signed wrap
  TickCounter t;
  const uint64_t start = t.LastTick.load();
  EXPECT_EQ(start, (1ull << 31) - 10);
  Advance(20);
  uint64_t a = t.Tick();
  EXPECT_EQ(a, start + 20);
  EXPECT_GT(a, 1ull << 31);
  // Walk to just before the unsigned wrap in steps shorter than 2^31 ms.
  uint64_t prev = a;
  for (int i = 0; i < 4; ++i) {
    Advance(0x20000000u);
    uint64_t v = t.Tick();
    EXPECT_EQ(v, prev + 0x20000000u);
    prev = v;
  }
  // Three more steps cross the second wrap (2^32) and go on.
  for (int i = 0; i < 3; ++i) {
    Advance(0x30000000u);
    uint64_t v = t.Tick();
    EXPECT_EQ(v, prev + 0x30000000u);
    prev = v;
  }
  EXPECT_GT(prev, 1ull << 32);
  EXPECT_EQ(static_cast<uint32_t>(prev), now_.load());
}

TEST_F(TickCounterTest, SyncAdoptsEngineClock) {
  Set(1000);
  TickCounter engine;
  Advance(0xF0000000u);
  engine.Tick();
  Advance(0x20000000u);  // engine crosses 2^32
  uint64_t engineNow = engine.Tick();
  TickCounter req;  // a fresh counter knows nothing of the wraps
  req.Sync(engineNow);
  Advance(5);
  EXPECT_EQ(req.Tick(), engineNow + 5);
}

TEST_F(TickCounterTest, DefaultSourceIsPlatformTick) {
  NetLib::SetTickSource({});
  TickCounter t;
  uint64_t a = t.Tick();
  uint64_t b = t.Tick();
  EXPECT_GE(b, a);
}

}  // namespace
