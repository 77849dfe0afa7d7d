/*
 * Measures real elapsed seconds on a monotonic clock.
 */
#include "engine/time.h"

#include <chrono>

namespace engine {

double Time::realtimeSinceStartup() {
  // Set during the first call, so counting starts there, near zero.
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace engine
