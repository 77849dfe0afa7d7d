/*
 * Tests the parsing of meminfo-style text and the low-memory notifier. A temporary file supplies
 * known figures, so the kB conversion and a missing field can be checked before the machine's own
 * figures are read. The notifier is fed made-up totals in sequence, because its answer depends on
 * earlier calls.
 */
#include "platform/memory_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(MemoryWatchTest, ReadsTotalAndAvailableInBytes) {
  const auto file = std::filesystem::temp_directory_path() / ("tembra_meminfo_" + std::to_string(::getpid()));
  {
    std::ofstream out(file);
    out << "MemTotal:        8000000 kB\nMemFree:          100000 kB\nMemAvailable:     400000 kB\nHugePages_Total:       0\n";
  }
  auto info = platform::ReadMemoryInfo(file.string());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->totalBytes, 8000000LL * 1024);
  EXPECT_EQ(info->availableBytes, 400000LL * 1024);
  {
    std::ofstream out(file);
    out << "MemTotal:        8000000 kB\n";  // an old kernel without the estimate
  }
  EXPECT_FALSE(platform::ReadMemoryInfo(file.string()).has_value());
  std::filesystem::remove(file);
  EXPECT_FALSE(platform::ReadMemoryInfo(file.string()).has_value());
  // This machine's own figures read.
  auto own = platform::ReadMemoryInfo();
  ASSERT_TRUE(own.has_value());
  EXPECT_GT(own->totalBytes, 0);
  EXPECT_LE(own->availableBytes, own->totalBytes);
}

TEST(MemoryWatchTest, NotifiesOncePerFallAndRearmsAboveTwiceTheThreshold) {
  platform::LowMemoryWatch watch;  // 5 % of 1000: 50
  // 49 is below 50 and notifies. 60 does not re-arm the watch, so 40 stays silent; 101 exceeds 2 x
  // 50 = 100, so the next 49 notifies again.
  const struct {
    int64_t available;
    bool notified;
  } steps[] = {{500, false}, {49, true}, {10, false}, {60, false}, {40, false}, {101, false}, {49, true}, {49, false}};
  for (const auto& s : steps) EXPECT_EQ(watch.Check({1000, s.available}), s.notified) << s.available;
  platform::LowMemoryWatch fixed(200);
  EXPECT_TRUE(fixed.Check({1000, 199}));
  EXPECT_FALSE(platform::LowMemoryWatch().Check({0, 0}));  // no figures, no notification
}

}  // namespace
