/*
 * Parses meminfo-style text into byte counts and turns successive readings into single low-memory
 * reports, remembering between checks whether the current shortage was already reported.
 */
#include "platform/memory_watch.h"

#include <fstream>
#include <sstream>

namespace platform {

std::optional<MemoryInfo> ReadMemoryInfo(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::optional<int64_t> total, available;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, unit;
    int64_t value = 0;
    if (!(fields >> name >> value)) continue;
    fields >> unit;
    const int64_t bytes = unit == "kB" ? value * 1024 : value;
    if (name == "MemTotal:") total = bytes;
    if (name == "MemAvailable:") available = bytes;
  }
  if (!total || !available) return std::nullopt;
  return MemoryInfo{*total, *available};
}

bool LowMemoryWatch::Check(const MemoryInfo& info) {
  // A total of 8,000,000,000 bytes gives a threshold of 400,000,000: below it Check reports once,
  // and it re-arms above 800,000,000.
  const int64_t threshold = threshold_ > 0 ? threshold_ : info.totalBytes / 20;
  // Reached with no set threshold and a zero total.
  if (threshold <= 0) return false;
  if (!low_ && info.availableBytes < threshold) {
    low_ = true;
    return true;
  }
  if (low_ && info.availableBytes > 2 * threshold) low_ = false;
  return false;
}

}  // namespace platform
