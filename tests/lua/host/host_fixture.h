// A world with one Lua host in it, an entry script of the test's choosing and
// the log captured, for tests of the host and its script components.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/application.h"
#include "engine/asset.h"
#include "engine/component_registry.h"
#include "engine/frame_loop.h"
#include "engine/time.h"
#include "engine/world.h"
#include "lua/host/engine_lua.h"
#include "lua/host/lua_manager.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "storage/storage_settings.h"

namespace lua_host_test {

inline std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Each test gets its own world, frame loop, data folder and log capture. MakeHost puts a host in
// the world, Run and Global reach into its interpreter, and Frames drives time by hand, so nothing
// advances between calls.
class HostTest : public ::testing::Test {
 protected:
  HostTest() {
    platform::Logger::SetConsoleEnabled(false);
    engine::RegisterEngineComponents();
    RegisterLuaHostComponents();
    RegisterEngineLua();
    RegisterLuaHostLua();
    platform::Settings::Install(platform::Settings::LoadFile(std::string(TEMBRA_SOURCE_DIR) + "/demo/settings.json"));
    StorageSettings::Apply();
    // The process id and the test name keep test processes that run side by side out of each
    // other's files. The removal clears what an earlier run under the same name may have left.
    data_ = std::filesystem::temp_directory_path() /
            ("tembra_lua_host_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    platform::SetWritableDataFolder(data_.string());
    logId_ = platform::Logger::Subscribe([this](std::string_view m, std::string_view stack, platform::LogType type) {
      // Only plain Log messages are stored bare; the other types get the prefix "E:", so a test
      // can tell a logged error from a notice with the same text. Each message pushes one entry to
      // log_ and one to stacks_, which lets StackOf use one index for both.
      log_.push_back((type == platform::LogType::Log ? "" : "E:") + std::string(m));
      stacks_.emplace_back(stack);
    });
    // These are statics that outlive a test, so a value left by an earlier test in the same
    // process would otherwise reach this one.
    engine::Application::ResetQuit();
    LuaManager::ResetOutcome();
    LuaManager::EntryOverridePath.clear();
    LuaManager::IsTestMode = nullptr;
  }
  ~HostTest() override {
    // The world goes first, while the log capture and the data folder still exist for whatever its
    // objects do on the way out. The subscription captures this, so it has to end before the
    // members are destroyed.
    world_.DestroyAll();
    platform::Logger::Unsubscribe(logId_);
    std::filesystem::remove_all(data_);
  }

  // A host object in the active scene whose entry script is `entry`.
  LuaManager* MakeHost(const std::string& entry, const std::string& sceneName = "Init") {
    // A second host for the same scene name joins the active scene; another name makes a new scene
    // and activates it.
    if (world_.ActiveScene() == nullptr || world_.ActiveScene()->name != sceneName) {
      world_.SetActiveScene(world_.CreateScene(sceneName));
    }
    engine::SceneObject* o = world_.CreateObject("LuaManager");
    auto* host = o->AddComponent<LuaManager>();
    auto* text = engine::Resources::Adopt(std::make_unique<engine::TextAsset>(Bytes(entry)));
    text->SetName("entry");
    host->LuaEntry = text;
    return host;
  }

  // Runs `code` in the host's interpreter; "" or the error.
  std::string Run(LuaManager* host, const std::string& code) {
    std::string error;
    return lua::RunChunk(host->luaEnv(), code, "test", &error) ? std::string() : error;
  }
  template <class T>
  T Global(LuaManager* host, const char* name) {
    lua_State* L = host->luaEnv();
    lua_getglobal(L, name);
    // The value is read before the pop, and the stack ends as it was found.
    T value = lua::Get<T>(L, -1);
    lua_pop(L, 1);
    return value;
  }

  void Frames(int count, float dt) {
    for (int i = 0; i < count; ++i) loop_.RunFrame(dt);
  }

  bool Logged(const std::string& text) const {
    for (const auto& line : log_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // The stack logged with the first line that contains `text`.
  std::string StackOf(const std::string& text) const {
    for (size_t i = 0; i < log_.size(); ++i)
      if (log_[i].find(text) != std::string::npos) return stacks_[i];
    return "(not logged)";
  }
  int CountLogged(const std::string& text) const {
    int n = 0;
    for (const auto& line : log_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  engine::World world_;
  engine::FrameLoop loop_{world_};
  std::filesystem::path data_;
  std::vector<std::string> log_;
  std::vector<std::string> stacks_;
  int logId_ = 0;
};

}  // namespace lua_host_test
