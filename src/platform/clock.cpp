/*
 * Serves ticks from the steady clock and Unix time from the adjustable system clock.
 */
#include "platform/clock.h"

#include <chrono>

namespace platform {

uint32_t TickCount32() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // Keeps the count modulo 2^32: 4294967297 becomes 1.
  return static_cast<uint32_t>(ms);
}

int64_t UnixTimeSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace platform
