#include "netlib/tick_counter.h"

#include <utility>

namespace NetLib {
namespace {
platform::TickSource& Source() {
  static platform::TickSource source;
  return source;
}

// The low 31 bits follow tick; a change of bit 31 since last carries upwards.
uint64_t Extend(uint64_t last, uint64_t tick) noexcept {
  const uint64_t x = (tick ^ last) & 0x80000000ull;
  const uint64_t y = last + x;
  return (y & ~0x7FFFFFFFull) | (tick & 0x7FFFFFFFull);
}
}  // namespace

uint32_t ReadTick32() {
  const platform::TickSource& s = Source();
  return s ? s() : platform::TickCount32();
}

void SetTickSource(platform::TickSource source) { Source() = std::move(source); }

TickCounter::TickCounter() noexcept : LastTick(static_cast<uint64_t>(ReadTick32())) {}

uint64_t TickCounter::Tick() noexcept {
  // The last value is read before the tick, so the tick is never older than
  // what it extends; a reader that loses the publishing race retries against
  // the newer value instead of carrying the same bit-31 change a second time.
  uint64_t last = LastTick.load(std::memory_order_acquire);
  for (;;) {
    const uint64_t now = Extend(last, ReadTick32());
    if (now == last || LastTick.compare_exchange_weak(last, now, std::memory_order_acq_rel, std::memory_order_acquire))
      return now;
  }
}

}  // namespace NetLib
