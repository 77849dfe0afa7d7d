// A monitor in a world of its own over a fresh data folder and settings whose
// services all point at one loopback port.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "diagnostics/cs_error_monitor.h"
#include "engine/application.h"
#include "engine/player_prefs.h"
#include "engine/world.h"
#include "gateway/service_settings.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"

class MonitorFixture : public ::testing::Test {
 protected:
  void SetUpFolderAndSettings(int port) { SetUpFolderAndSettingsText(LoopbackServiceSettings(port)); }
  void SetUpFolderAndSettingsText(const std::string& settings) {
    // Process id and test name keep tests that run at the same time in separate folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("tembra_diag_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    platform::SetWritableDataFolder(dir_.string());
    platform::Settings::Install(platform::Settings::FromJson(settings));
    // The preferences are static, so they are reloaded after the folder is switched. Otherwise
    // batches saved by an earlier test would still be in memory.
    engine::PlayerPrefs::Reload();
    platform::Logger::SetConsoleEnabled(false);
  }
  // Undoes the process-wide changes: window loader, console output and the reachability override,
  // which -1 lifts. A derived fixture calls it last, once its world is destroyed.
  void TearDownFolder() {
    CSErrorMonitor::WindowLoader = nullptr;
    platform::Logger::SetConsoleEnabled(true);
    engine::Application::OverrideReachability(-1);
    std::filesystem::remove_all(dir_);
  }
  // The world owns the component, so the pointer is valid only until that world is emptied. Init
  // is left to the caller.
  CSErrorMonitor* NewMonitor(engine::World& world) {
    return world.CreateObject("CSErrorMonitor")->AddComponent<CSErrorMonitor>();
  }
  std::filesystem::path dir_;
};
