// The platform's clocks.
// Thread: any. TickCount32 is the 32-bit millisecond tick of the platform: it
// starts at an arbitrary value and wraps after about 49.7 days, so callers
// compare ticks by signed difference, never by magnitude.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Milliseconds from a monotonic clock, truncated to 32 bits.
uint32_t TickCount32();

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t UnixTimeSeconds();

// A replaceable tick source so tests can place the tick anywhere (for example
// just before the 2^31 wrap) and move time without sleeping.
using TickSource = std::function<uint32_t()>;

}  // namespace platform
