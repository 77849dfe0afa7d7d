#include "boot/console_view.h"

#include <gtest/gtest.h>

namespace {

constexpr double kKiB = 1024, kMiB = 1024 * 1024;

// Feeds `seconds` of samples at `bytesPerSecond`, ten a second, from `start`.
double Feed(TransferMeter& meter, double& now, double done, double seconds, double bytesPerSecond) {
  for (int i = 0; i < static_cast<int>(seconds * 10); ++i) {
    now += 0.1;
    done += bytesPerSecond * 0.1;
    meter.Add(now, done);
  }
  return done;
}

TEST(TransferMeterTest, SpeedAndTimeLeftFollowTheLastSecondsOfTheTransfer) {
  TransferMeter meter;
  double now = 0;
  meter.Add(now, 0);
  EXPECT_EQ(meter.Text(10 * kMiB), "");  // nothing to tell yet
  // A burst, then a steady 100 KiB/s: the burst leaves the window.
  double done = Feed(meter, now, 0, 0.2, 20 * kMiB);
  done = Feed(meter, now, done, 5, 100 * kKiB);
  EXPECT_NEAR(meter.BytesPerSecond(), 100 * kKiB, 1);
  const double total = done + 1000 * kKiB;
  EXPECT_NEAR(meter.SecondsLeft(total), 10, 0.01);
  EXPECT_EQ(meter.Text(total), "  100 KB/s  0:10 left");
  // A stall shows as soon as the window holds nothing but it.
  Feed(meter, now, done, TransferMeter::kWindowSeconds + 0.2, 0);
  EXPECT_EQ(meter.BytesPerSecond(), 0);
  EXPECT_LT(meter.SecondsLeft(total), 0);
  EXPECT_EQ(meter.Text(total), "  0 KB/s  --:-- left");
  // A new transfer (fewer bytes done than before) starts a new measure.
  meter.Add(now + 0.1, 0);
  EXPECT_EQ(meter.Text(total), "");
}

TEST(TransferMeterTest, RatesAndDurationsAreWrittenForAPerson) {
  const std::pair<double, const char*> rates[] = {{0, "0 KB/s"}, {850 * kKiB, "850 KB/s"}, {2.4 * kMiB, "2.4 MB/s"}};
  for (const auto& [rate, text] : rates) EXPECT_EQ(TransferMeter::FormatRate(rate), text);
  const std::pair<double, const char*> durations[] = {
      {0, "0:00"}, {6.2, "0:07"}, {750, "12:30"}, {3723, "1:02:03"}, {-5, "0:00"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(TransferMeter::FormatDuration(seconds), text) << seconds;
}

}  // namespace
