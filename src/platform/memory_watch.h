// The system's low-memory notification on Linux: the kernel's estimate of
// memory available to new work (MemAvailable in /proc/meminfo) falling below a
// threshold. Thread: any; a watch is used by one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct MemoryInfo {
  int64_t totalBytes = 0;
  int64_t availableBytes = 0;
};

// None when the file is missing or lacks either figure.
std::optional<MemoryInfo> ReadMemoryInfo(const std::string& path = "/proc/meminfo");

// Reports a low-memory moment once per fall below the threshold, and again
// only after the available memory rose above twice the threshold, so memory
// hovering near the line does not notify every check.
class LowMemoryWatch {
 public:
  // 0: 5 % of the machine's total memory.
  explicit LowMemoryWatch(int64_t thresholdBytes = 0) : threshold_(thresholdBytes) {}
  bool Check(const MemoryInfo& info);

 private:
  int64_t threshold_;
  bool low_ = false;
};

}  // namespace platform
