/*
 * Checks that a subscriber of the process-wide Logger receives what the filter lets through, and
 * nothing once it has unsubscribed.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using platform::Logger;
using platform::LogType;

struct Captured {
  std::string message;
  LogType type;
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::SetConsoleEnabled(false);
    id_ = Logger::Subscribe([this](std::string_view m, std::string_view, LogType t) { seen_.push_back({std::string(m), t}); });
  }
  void TearDown() override {
    Logger::Unsubscribe(id_);
    // Filter and console switch belong to Logger, not to the fixture; left as they are, they would
    // carry over into later tests of the program.
    Logger::SetFilter(platform::LogFilter::Everything);
    Logger::SetConsoleEnabled(true);
  }
  int id_ = 0;
  std::vector<Captured> seen_;
};

TEST_F(LogTest, ErrorsOnlyFilterPassesErrorKindsAlone) {
  Logger::SetFilter(platform::LogFilter::ErrorsOnly);
  for (LogType t : {LogType::Log, LogType::Warning, LogType::Error, LogType::Assert, LogType::Exception})
    Logger::Write(t, platform::LogTypeName(t));
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(seen_[0].type, LogType::Error);
  EXPECT_EQ(seen_[1].type, LogType::Assert);
  EXPECT_EQ(seen_[2].type, LogType::Exception);
}

TEST_F(LogTest, UnsubscribedHandlerGetsNothing) {
  // TearDown unsubscribes the same id again, so a second call has to be accepted.
  Logger::Unsubscribe(id_);
  Logger::Write(LogType::Log, "x");
  EXPECT_TRUE(seen_.empty());
}

}  // namespace
