// TickCounter: the 64-bit millisecond clock over the platform's 32-bit tick,
// and the engine's injectable tick source.
// Thread: Tick() may be read from several threads at once (a request's own
// counter is read by its step threads and by the network thread). Each reader
// reads LastTick before the tick and publishes with compare-and-swap, so
// readers racing across a change of bit 31 count that change once.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace NetLib {

// The 32-bit tick every TickCounter reads: platform::TickCount32 unless replaced.
uint32_t ReadTick32();

// Replaces the tick source (an empty function restores the platform's tick).
// Call only while no network client or request runs: tests set it before they
// create a client and restore it after it has been destroyed.
void SetTickSource(platform::TickSource source);

class TickCounter {
 public:
  // LastTick = the current 32-bit tick, zero-extended.
  TickCounter() noexcept;

  // Reads the 32-bit tick and extends it: the low 31 bits follow the tick and each
  // change of bit 31 carries into the higher bits. Monotonic when read at least
  // once every 2^31 ms.
  uint64_t Tick() noexcept;

  // Sets LastTick to the engine's clock (NetworkClient::GetTickCount()), so that a
  // request's own counter starts from the engine's time.
  void Sync(uint64_t engineNow) noexcept { LastTick.store(engineNow, std::memory_order_release); }

  std::atomic<uint64_t> LastTick;
};

}  // namespace NetLib
