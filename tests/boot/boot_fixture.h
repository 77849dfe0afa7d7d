// A world with the start-up components registered, a fresh data folder, the
// demo settings and scriptable stand-in services.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "boot/application_manager.h"
#include "boot/startup_components.h"
#include "boot/startup_services.h"
#include "content/addressable_manager.h"
#include "engine/component_registry.h"
#include "engine/frame_loop.h"
#include "engine/main_thread.h"
#include "engine/player_prefs.h"
#include "engine/scene.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "services/platform_interface.h"

// Services whose outcomes a test decides; scenes come from in-memory JSON.
class FakeServices : public StartupServices {
 public:
  // Taken from the front, so {false} makes the first attempt fail and a retry succeed.
  std::deque<bool> hotfixResults;  // one per TryHotfix; true when empty
  std::vector<std::pair<float, double>> downloads;  // reported by each TryHotfix before its result
  std::map<std::string, std::string> scenes;        // key -> scene JSON
  std::map<std::string, std::string> texts;         // key -> text asset
  std::map<std::string, std::string> configs;       // key -> ResConfigList JSON
  std::vector<std::string> luaKeys;
  // Call names in the order they were made, some with their arguments. Not every method writes
  // here: the text, config and label lookups leave no entry.
  std::vector<std::string> calls;
  std::optional<StorageShortage> shortage;  // what a failed TryHotfix lacked of free space
  // Empty until LuaInitialize runs, which tells "never started" apart from "started with no
  // scripts".
  std::optional<ScriptMap> luaScripts;
  int language = 1;

  void NetLibInit() override { calls.push_back("NetLibInit"); }
  void ErrorMonitorInit() override { calls.push_back("ErrorMonitorInit"); }
  void ErrorMonitorResetDatas() override { calls.push_back("ErrorMonitorResetDatas"); }
  engine::Routine CheckRemoteHotfixFolder() override {
    calls.push_back("CheckRemoteHotfixFolder");
    co_await engine::NextFrame{};
  }
  void AddressableInit() override { calls.push_back("AddressableInit"); }
  engine::Routine InitializeCatalog() override {
    calls.push_back("InitializeCatalog");
    co_await engine::NextFrame{};
  }
  // Needs at least two labels, as at() throws otherwise. The parameters are taken by value because
  // the coroutine uses them after it has been suspended.
  engine::Routine TryHotfix(std::vector<std::string> labels, std::function<void(bool)> result,
                            std::function<void(float, double)> download) override {
    calls.push_back("TryHotfix:" + labels.at(0) + "," + labels.at(1));
    // One report per frame: with three entries in `downloads`, the result comes three frames after
    // the first report.
    for (auto [f, total] : downloads) {
      download(f, total);
      co_await engine::NextFrame{};
    }
    bool ok = true;
    if (!hotfixResults.empty()) {
      ok = hotfixResults.front();
      hotfixResults.pop_front();
    }
    result(ok);
  }
  // Logs the call at once but answers later from the main-thread queue, so callers meet the same
  // delay as with real loading. The scene is looked up when the posted task runs, and an unknown
  // key gives null. The task holds `this`, so the fake must still exist then.
  void LoadScene(const std::string& key, engine::LoadSceneMode mode, std::function<void(engine::Scene*)> done) override {
    calls.push_back("LoadScene:" + key);
    engine::MainThread::Post([this, key, mode, done] {
      auto it = scenes.find(key);
      done(it == scenes.end() ? nullptr : engine::SceneManager::LoadSceneFromJson(it->second, mode, key));
    });
  }
  void LoadTextAsset(const std::string& key, std::function<void(engine::TextAsset*)> done) override {
    engine::MainThread::Post([this, key, done] {
      auto it = texts.find(key);
      if (it == texts.end()) return done(nullptr);
      // Resources takes over the asset here; ReleaseAsset below is the matching end of its life.
      done(engine::Resources::Adopt(std::make_unique<engine::TextAsset>(std::vector<uint8_t>(it->second.begin(), it->second.end()))));
    });
  }
  void LoadResConfigList(const std::string& key, std::function<void(std::shared_ptr<ResConfigList>)> done) override {
    engine::MainThread::Post([this, key, done] {
      auto it = configs.find(key);
      done(it == configs.end() ? nullptr : ResConfigList::FromJson(it->second));
    });
  }
  void ReleaseAsset(engine::Asset* asset) override {
    calls.push_back("ReleaseAsset");
    engine::Resources::Destroy(asset);
  }
  // Only the label "Lua" has keys; any other gets an empty list, not a failure.
  void LocateKeysWithLabel(const std::string& label, std::function<void(std::vector<std::string>)> done) override {
    engine::MainThread::Post([this, label, done] { done(label == "Lua" ? luaKeys : std::vector<std::string>{}); });
  }
  engine::Routine LocalizationInit() override {
    calls.push_back("LocalizationInit");
    co_await engine::NextFrame{};
  }
  engine::Routine TryUpdateLanguage() override {
    calls.push_back("TryUpdateLanguage");
    co_await engine::NextFrame{};
  }
  int CachedLanguage() override { return language; }
  std::string GetTitleLogo() override { return "Loading/loading_logo_en"; }
  engine::Routine GameTextInit() override {
    calls.push_back("GameTextInit");
    co_await engine::NextFrame{};
  }
  bool hasTextModel = false;
  bool HasGameTextModel() override { return hasTextModel; }
  std::string GetGameText(const std::string& key) override { return "game text of " + key; }
  void PoolInit() override { calls.push_back("PoolInit"); }
  bool HasPool() override { return true; }
  void PoolClear() override { calls.push_back("PoolClear"); }
  void SetPoolRecycleEnabled(bool enabled) override { calls.push_back(enabled ? "Recycle:on" : "Recycle:off"); }
  bool HasLuaHost() override { return true; }
  void LuaInitialize(ScriptMap scripts) override { luaScripts = std::move(scripts); }
  void LuaClearComponentsUpdate() override { calls.push_back("LuaClearComponentsUpdate"); }
  std::optional<AttributionConfig> attribution;
  void StartAttribution(const AttributionConfig& config) override { attribution = config; }
  void AnalyticsCheck() override { calls.push_back("AnalyticsCheck"); }
  void CrashLog(const std::string& message) override { crashLog.push_back(message); }
  // The display rule itself: the pre-start view shows what the content delivery formats.
  std::optional<StorageShortage> HotfixStorageShortage() override { return shortage; }
  // Uses the real formatter, so tests of the displayed size check the text a player would see.
  double GetFormattedDownloadSize(double sizeInBytes, std::string& unit) override {
    return AddressableManager::GetFormattedDownloadSize(sizeInBytes, unit);
  }
  std::vector<std::string> crashLog;

  // Matches whole entries: a hotfix attempt is found only as "TryHotfix:" with both labels, not by
  // the bare name.
  int Count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }
};

class BootTest : public ::testing::Test {
 protected:
  // The world is a member and exists before this runs. The data folder and settings are put in
  // place before the preferences are reloaded, and the fake is installed before a test can load
  // the start scene.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tembra_boot_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    platform::SetWritableDataFolder(dir_.string());
    platform::Settings::Install(platform::Settings::LoadFile(TEMBRA_SOURCE_DIR "/demo/settings.json"));
    engine::PlayerPrefs::Reload();
    engine::RegisterEngineComponents();
    RegisterStartupComponents();
    auto fake = std::make_unique<FakeServices>();
    // The plain pointer is taken before ownership moves into Install. Use it only until TearDown
    // replaces the services.
    services = fake.get();
    StartupServices::Install(std::move(fake));
    PreInitLocalization::Clear();
    platform::Logger::SetConsoleEnabled(false);
    // The callback writes into this fixture, so it must be unsubscribed before the fixture is
    // destroyed. Errors go into both lists.
    logId_ = platform::Logger::Subscribe([this](std::string_view m, std::string_view, platform::LogType t) {
      log.emplace_back(m);
      if (t == platform::LogType::Error) errors.emplace_back(m);
    });
  }
  // Undoes the process-wide state, including the log filter and platform instance that a test may
  // have changed. The world is destroyed only after this, so objects still in it are torn down
  // with no services installed.
  void TearDown() override {
    platform::Logger::Unsubscribe(logId_);
    platform::Logger::SetConsoleEnabled(true);
    platform::Logger::SetFilter(platform::LogFilter::Everything);
    StartupServices::Install(nullptr);
    Vantix::PlatformInterface::SetInstance(nullptr);
    std::filesystem::remove_all(dir_);
  }

  // Advances game time by fixed steps whatever the real time: 60 frames are about one second.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) loop.RunFrame(1.0f / 60);
  }
  int LogCount(const std::string& line) const { return static_cast<int>(std::count(log.begin(), log.end(), line)); }
  // Recovers the view's state changes, in order, from the log. The prefix is 29 characters long,
  // and substr must be changed along with it if the message changes.
  std::vector<std::string> States() const {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (l.rfind("[PreInitView]Update state -> ", 0) == 0) out.push_back(l.substr(29));
    return out;
  }

  // The start scene with the manager, and an initial scene the fake can load.
  ApplicationManager* StartScene() {
    // Registered before the start scene is loaded, because the manager in that scene names "Init"
    // as the scene to go to.
    services->scenes["Init"] = R"({"name":"Init","objects":[{"name":"Marker"}]})";
    engine::SceneManager::LoadSceneFromJson(
        R"({"name":"Start","objects":[{"name":"App","components":[{"type":"ApplicationManager","fields":{"_initScene":"Init"}}]}]})",
        engine::LoadSceneMode::Single);
    return ApplicationManager::Instance.Get();
  }

  std::filesystem::path dir_;
  int logId_ = 0;
  engine::World world;
  // Keeps a reference to `world`, so it has to be declared after it.
  engine::FrameLoop loop{world};
  FakeServices* services = nullptr;
  std::vector<std::string> log;
  std::vector<std::string> errors;
};
