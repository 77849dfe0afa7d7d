// A world with a frame loop, fast scripted ads, an injected reload clock and
// the log captured (lines arrive from the SDK's threads too).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/frame_loop.h"
#include "engine/world.h"
#include "platform/log.h"
#include "platform/sdk/ads.h"
#include "platform/settings.h"
#include "services/ad_manager.h"
#include "services/sdk_manager.h"

class ServicesTest : public ::testing::Test {
 protected:
  engine::World world;
  engine::FrameLoop loop{world};
  double now = 1000;  // the injected clock of delayed calls, in seconds

  void SetUp() override {
    platform::Settings::Install(platform::Settings::FromJson(R"({"ads": {"rewarded_unit_id": "unit-under-test"}})"));
    sdk::ads::StandInScript script;
    script.initDelayMs = 1;
    script.loadDelayMs = 1;
    script.showDelayMs = 1;
    sdk::ads::SetStandInScript(script);
    Vantix::AdManager::ReloadClock = [this] { return now; };
    platform::Logger::SetConsoleEnabled(false);
    logId_ = platform::Logger::Subscribe([this](std::string_view m, std::string_view, platform::LogType) {
      std::lock_guard lock(logMutex_);
      log_.emplace_back(m);
    });
  }
  void TearDown() override {
    EXPECT_TRUE(sdk::ads::WaitIdle());
    platform::Logger::Unsubscribe(logId_);
    platform::Logger::SetConsoleEnabled(true);
    Vantix::AdManager::ReloadClock = nullptr;
    Vantix::AdManager::BridgeFactory = nullptr;
  }

  void Frame() { loop.RunFrame(1.0f / 60); }
  // Runs frames until `done` holds, waiting a little between them; bounded.
  template <class P>
  bool FramesUntil(P done, int maxFrames = 1000) {
    for (int i = 0; i < maxFrames; ++i) {
      Frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Settles the SDK's threads, then runs one frame.
  void SettleAndFrame() {
    ASSERT_TRUE(sdk::ads::WaitIdle());
    Frame();
  }
  std::vector<std::string> LogLines() {
    std::lock_guard lock(logMutex_);
    return log_;
  }
  bool Logged(const std::string& line) {
    std::lock_guard lock(logMutex_);
    for (const auto& l : log_)
      if (l == line) return true;
    return false;
  }

 private:
  int logId_ = 0;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};
