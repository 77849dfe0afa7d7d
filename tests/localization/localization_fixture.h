// A world with the localisation's components, a fresh data folder, the demo
// settings, and catalog assets served from memory (font files from disk).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/component_registry.h"
#include "engine/frame_loop.h"
#include "engine/main_thread.h"
#include "engine/player_prefs.h"
#include "engine/world.h"
#include "localization/asset_reference.h"
#include "localization/game_text_model.h"
#include "localization/localization_component.h"
#include "localization/localization_model.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"

// Gives each test its own world, data folder and log capture, and replaces the asset loader with
// one that answers from a map. A test puts assets under their keys, starts routines on components
// and runs frames until the answers have arrived. A derived fixture calls this SetUp first, then
// adds its assets and components.
inline constexpr const char* kLatinFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* kCjkFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

class LocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running side by side out of each other's
    // folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("tembra_l10n_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    platform::SetWritableDataFolder(dir_.string());
    UseSettings("{}");
    // Preferences are shared by the whole process, so a language saved by an earlier test would
    // carry over into this one.
    engine::PlayerPrefs::DeleteAll();
    engine::RegisterEngineComponents();
    RegisterLocalizationComponents();
    platform::Logger::SetConsoleEnabled(false);
    logId_ = platform::Logger::Subscribe([this](std::string_view m, std::string_view, platform::LogType t) {
      if (t == platform::LogType::Error) errors.emplace_back(m);
      if (t == platform::LogType::Warning) warnings.emplace_back(m);
    });
    localization::SetAssetBytesLoader([this](const std::string& key, std::function<void(localization::Bytes)> done) {
      // Counted before the lookup, so requests for missing keys count as well.
      ++loads[key];
      // The answer comes later from the main-thread queue, never inside the call, so the code
      // under test really has to wait for it. A missing key is answered with null.
      engine::MainThread::Post([this, key, done] {
        auto it = assets.find(key);
        done(it == assets.end() ? nullptr : std::make_shared<const std::vector<uint8_t>>(it->second));
      });
    });
  }
  void TearDown() override {
    // The loader and the log callback both capture this fixture, so they are removed before it
    // goes away.
    localization::SetAssetBytesLoader({});
    platform::Logger::Unsubscribe(logId_);
    platform::Logger::SetConsoleEnabled(true);
    world.DestroyAll();
    std::filesystem::remove_all(dir_);
  }

  // The settings carry the system language in these tests ("system_language").
  static void UseSettings(const std::string& json) { platform::Settings::Install(platform::Settings::FromJson(json)); }
  // Replaces all settings, not just the language.
  static void UseSystemLocale(const std::string& locale) { UseSettings(R"({"system_language":")" + locale + R"("})"); }

  void Put(const std::string& key, const std::string& text) { assets[key] = std::vector<uint8_t>(text.begin(), text.end()); }
  void PutFile(const std::string& key, const char* path) {
    // A font file that cannot be opened leaves an empty entry, which the loader delivers as zero
    // bytes, not as null.
    std::ifstream in(path, std::ios::binary);
    assets[key] = std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  void Frames(int n) {
    for (int i = 0; i < n; ++i) loop.RunFrame(1.0f / 60);
  }
  // Runs a routine on a component until it ends (bounded).
  void RunToEnd(engine::Component* owner, engine::Routine routine) {
    owner->StartRoutine(std::move(routine));
    // At most 200 frames, about 3.3 simulated seconds, so a stuck routine fails the test instead
    // of hanging it.
    for (int i = 0; i < 200 && owner->HasRoutines(); ++i) Frames(1);
    ASSERT_FALSE(owner->HasRoutines()) << "routine did not end";
  }

  std::filesystem::path dir_;
  int logId_ = 0;
  engine::World world;
  // Refers to the world, so it must be declared after it.
  engine::FrameLoop loop{world};
  std::map<std::string, std::vector<uint8_t>> assets;
  std::map<std::string, int> loads;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};
