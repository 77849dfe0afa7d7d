#include "netlib/tick_counter.h"

#include <utility>

namespace NetLib {
namespace {
platform::TickSource& Source() {
  static platform::TickSource source;
  return source;
}
}  // namespace

uint32_t ReadTick32() {
  const platform::TickSource& s = Source();
  return s ? s() : platform::TickCount32();
}

void SetTickSource(platform::TickSource source) { Source() = std::move(source); }

TickCounter::TickCounter() noexcept : LastTick(static_cast<uint64_t>(ReadTick32())) {}

uint64_t TickCounter::Tick() noexcept {
  const uint64_t t = ReadTick32();
  const uint64_t last = LastTick.load(std::memory_order_relaxed);
  const uint64_t x = (t ^ last) & 0x80000000ull;
  const uint64_t y = last + x;
  const uint64_t now = (y & ~0x7FFFFFFFull) | (t & 0x7FFFFFFFull);
  LastTick.store(now, std::memory_order_relaxed);
  return now;
}

}  // namespace NetLib
