// ScriptWatch over a real folder: a change restarts once the folder is quiet,
// a script that does not compile restarts nothing and is shown until fixed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/component_registry.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "lua/host/script_watch.h"
#include "platform/files.h"
#include "platform/log.h"

namespace {

class ScriptWatchTest : public ::testing::Test {
 protected:
  ScriptWatchTest() {
    platform::Logger::SetConsoleEnabled(false);
    engine::RegisterEngineComponents();
    folder_ = std::filesystem::temp_directory_path() /
              ("tembra_watch_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "game");
    Write("main.lua", "return {}\n");
    Write("game/rules.lua", "local rules = {}\nreturn rules\n");
  }
  ~ScriptWatchTest() override {
    world_.DestroyAll();
    std::filesystem::remove_all(folder_);
  }
  void Write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(platform::WriteFileAtomic((folder_ / name).string(), text));
  }
  // Polls at a steady 20 frames a second from `from` for `seconds`.
  double Frames(ScriptWatch& watch, double from, double seconds) {
    double t = from;
    for (; t < from + seconds; t += 0.05) watch.Poll(t);
    return t;
  }
  bool ErrorShown() {
    engine::SceneObject* o = world_.FindByName("ScriptWatchError");
    return o && !o->IsDestroying();
  }

  engine::World world_;
  std::filesystem::path folder_;
};

TEST_F(ScriptWatchTest, FirstSyntaxErrorNamesTheFileAndLine) {
  EXPECT_EQ(ScriptWatch::FirstSyntaxError(folder_.string()), "");
  Write("game/rules.lua", "local rules = {}\nfunction rules.X( return rules\n");
  const std::string error = ScriptWatch::FirstSyntaxError(folder_.string());
  EXPECT_NE(error.find("game/rules.lua:2:"), std::string::npos) << error;
  // Not run: a script that would fail when run still compiles.
  Write("game/rules.lua", "error('only when run')\n");
  EXPECT_EQ(ScriptWatch::FirstSyntaxError(folder_.string()), "");
}

TEST_F(ScriptWatchTest, ChangeRestartsOnceAfterTheFolderIsQuiet) {
  int restarts = 0;
  ScriptWatch watch(folder_.string(), [&] { ++restarts; });
  double t = Frames(watch, 0, 1);
  EXPECT_EQ(restarts, 0) << "nothing changed";
  // An editor writing a file several times in a row: one restart, after the last write.
  for (int i = 0; i < 4; ++i) {
    Write("game/rules.lua", "return {" + std::to_string(i) + "}\n");
    t = Frames(watch, t, ScriptWatch::kScanSeconds);
    EXPECT_EQ(restarts, 0) << "restarted while still being written";
  }
  t = Frames(watch, t, 1);
  EXPECT_EQ(restarts, 1);
  Write("game/new.lua", "return 1\n");  // an added script counts too
  t = Frames(watch, t, 1);
  EXPECT_EQ(restarts, 2);
  std::filesystem::remove(folder_ / "game" / "new.lua");  // and a removed one
  Frames(watch, t, 1);
  EXPECT_EQ(restarts, 3);
}

TEST_F(ScriptWatchTest, BrokenScriptKeepsTheGameAndIsShownUntilAChangeCompiles) {
  int restarts = 0;
  ScriptWatch watch(folder_.string(), [&] { ++restarts; });
  Write("main.lua", "return {\n");
  double t = Frames(watch, 0, 1);
  EXPECT_EQ(restarts, 0);
  EXPECT_NE(watch.error().find("main.lua:"), std::string::npos) << watch.error();
  EXPECT_TRUE(ErrorShown());
  Write("main.lua", "return {}\n");
  Frames(watch, t, 1);
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(watch.error(), "");
  EXPECT_FALSE(ErrorShown());
}

}  // namespace
