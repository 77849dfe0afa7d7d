#include "netlib/tick_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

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

// Two readers of one counter meet at a change of bit 31: one has read the tick
// just before the change and is held there while the other reads it after the
// change and publishes. The held reader must not carry the change again.
thread_local bool t_heldReader = false;

TEST(TickCounterRace, ReaderHeldAcrossABit31ChangeCountsItOnce) {
  struct Case {
    const char* name;
    uint32_t before;  // the held reader's tick
    uint32_t after;   // the other reader's tick
  };
  for (Case c : {Case{"signed wrap", 0x7FFFFFF1u, 0x80000010u}, Case{"unsigned wrap", 0xFFFFFFF1u, 0x00000010u}}) {
    SCOPED_TRACE(c.name);
    std::atomic<uint32_t> now{c.before - 1};
    std::atomic<bool> held{false}, release{false}, heldOnce{false};
    NetLib::SetTickSource([&] {
      const uint32_t tick = now.load();
      if (t_heldReader && !heldOnce.exchange(true)) {
        held = true;
        while (!release.load()) std::this_thread::yield();
      }
      return tick;
    });
    TickCounter counter;
    const uint64_t start = counter.LastTick.load();
    now = c.before;
    uint64_t heldValue = 0;
    std::thread reader([&] {
      t_heldReader = true;
      heldValue = counter.Tick();
    });
    while (!held.load()) std::this_thread::yield();
    now = c.after;
    const uint64_t expectedAfter = start + static_cast<uint32_t>(c.after - static_cast<uint32_t>(start));
    EXPECT_EQ(counter.Tick(), expectedAfter);
    release = true;
    reader.join();
    NetLib::SetTickSource({});
    EXPECT_GE(heldValue, start);
    EXPECT_LE(heldValue, expectedAfter);
    EXPECT_EQ(counter.LastTick.load(), expectedAfter);  // not moved by the held reader
  }
}

// Readers on several threads while the tick walks across both wraps: each
// reader sees its values never go down and never leave the walked range.
TEST(TickCounterRace, ConcurrentReadersStayMonotonicAcrossTheWraps) {
  struct Case {
    const char* name;
    uint32_t from;
  };
  for (Case c : {Case{"signed wrap", 0x7FFFF000u}, Case{"unsigned wrap", 0xFFFFF000u}}) {
    SCOPED_TRACE(c.name);
    std::atomic<uint32_t> now{c.from};
    NetLib::SetTickSource([&] { return now.load(); });
    TickCounter counter;
    const uint64_t start = counter.LastTick.load();
    constexpr uint32_t kSteps = 0x2000;  // 8192 ms, across the change at 4096
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::vector<int> faults(4, 0);
    for (int r = 0; r < 4; ++r)
      readers.emplace_back([&, r] {
        uint64_t prev = start;
        while (!done.load()) {
          const uint64_t v = counter.Tick();
          if (v < prev || v > start + kSteps) ++faults[r];
          prev = std::max(prev, v);
        }
      });
    for (uint32_t i = 0; i < kSteps; ++i) {
      now.fetch_add(1);
      if (i % 64 == 0) std::this_thread::yield();
    }
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(counter.Tick(), start + kSteps);
    NetLib::SetTickSource({});
    for (int r = 0; r < 4; ++r) EXPECT_EQ(faults[r], 0) << "reader " << r;
  }
}

TEST_F(TickCounterTest, DefaultSourceIsPlatformTick) {
  NetLib::SetTickSource({});
  TickCounter t;
  uint64_t a = t.Tick();
  uint64_t b = t.Tick();
  EXPECT_GE(b, a);
}

}  // namespace
