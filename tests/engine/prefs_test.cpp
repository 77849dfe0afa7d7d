/*
 * Checks that preferences survive a save and reload with their kinds, and that damaged files,
 * non-finite floats and processes killed while saving cannot spoil them. PlayerPrefs is
 * process-wide state, so the fixture points it at an empty folder and reloads before each test.
 * Reload drops what is in memory and reads the file again, which lets a test play the part of the
 * next run.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "engine/player_prefs.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace engine {
namespace {

// The process id in the folder name keeps test processes running side by side apart. The folder
// must be set before Reload, which would otherwise read the file of the earlier folder.
class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tembra_prefs_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    platform::SetWritableDataFolder(dir_.string());
    PlayerPrefs::Reload();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(PrefsTest, ValuesSurviveAReloadFromDiskWithTheirKinds) {
  PlayerPrefs::SetInt("FirstOpenTime", 1700000000);
  PlayerPrefs::SetFloat("volume", 0.5f);
  PlayerPrefs::SetString("LanguageKey", "日本語");
  ASSERT_TRUE(PlayerPrefs::Save());
  PlayerPrefs::Reload();
  EXPECT_EQ(PlayerPrefs::GetInt("FirstOpenTime"), 1700000000);
  EXPECT_FLOAT_EQ(PlayerPrefs::GetFloat("volume"), 0.5f);
  EXPECT_EQ(PlayerPrefs::GetString("LanguageKey"), "日本語");
  // A key read as another kind gives the fallback.
  EXPECT_EQ(PlayerPrefs::GetInt("volume", -1), -1);
}

TEST_F(PrefsTest, UnsavedValuesAreLostOnReload) {
  PlayerPrefs::SetInt("k", 1);
  PlayerPrefs::Reload();
  EXPECT_FALSE(PlayerPrefs::HasKey("k"));
}

TEST_F(PrefsTest, CorruptFileStartsEmptyWithOneError) {
  // The JSON breaks off before its closing braces, like a file that was only partly written.
  ASSERT_TRUE(platform::WriteFileAtomic(PlayerPrefs::FilePath(), "{\"k\": {\"int\": 1"));
  int errors = 0;
  platform::Logger::SetConsoleEnabled(false);
  int id = platform::Logger::Subscribe([&](std::string_view, std::string_view, platform::LogType t) {
    errors += t == platform::LogType::Error;
  });
  PlayerPrefs::Reload();
  platform::Logger::Unsubscribe(id);
  platform::Logger::SetConsoleEnabled(true);
  EXPECT_EQ(errors, 1);
  EXPECT_FALSE(PlayerPrefs::HasKey("k"));
  // A corrupt file must not block later use: new values can still be set and saved over it.
  PlayerPrefs::SetInt("k", 2);
  EXPECT_TRUE(PlayerPrefs::Save());
}

// Runs killed while they save (a process killed at any instant) leave
// "prefs.json.tmp<N>" files; the next run's first read removes them and
// reads the last whole save.
TEST_F(PrefsTest, TemporariesOfSavesKilledMidWriteAreRemovedWhenARunStarts) {
  // 64 KB in the file makes each save take longer, so a kill is more likely to land in the middle
  // of one.
  const std::string padding(64 << 10, 'p');
  PlayerPrefs::SetString("padding", padding);
  ASSERT_TRUE(PlayerPrefs::Save());
  // The prefix also matches "prefs.json.tmp-notes", created further down, which is why one file is
  // still counted after the cleanup.
  auto temporaries = [&] {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_)) n += e.path().filename().string().starts_with("prefs.json.tmp");
    return n;
  };
  int left = 0;
  for (int run = 0; run < 100 && left < 3; ++run) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must never leave this loop, or it would carry on running the parent's tests. It
    // ends only by the SIGKILL below.
    if (child == 0) {
      for (int i = 0;; ++i) {
        PlayerPrefs::SetInt("saves", i);
        PlayerPrefs::Save();
      }
    }
    // The delay moves through 300 to 4299 microseconds so that kills land at different points of a
    // save: run 0 waits 300, run 1 waits 913, run 7 waits 300 + 4291 % 4000 = 591.
    std::this_thread::sleep_for(std::chrono::microseconds(300 + 613 * run % 4000));
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it has stopped writing before the files are counted.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    left = temporaries();
  }
  ASSERT_GT(left, 0) << "no kill landed mid-save: the case shows nothing";
  std::filesystem::path foreign = dir_ / "prefs.json.tmp-notes";
  { std::ofstream(foreign) << "not ours"; }
  PlayerPrefs::Reload();
  EXPECT_EQ(temporaries(), 1) << "only the file that is not a temporary of ours stays";
  EXPECT_TRUE(std::filesystem::exists(foreign));
  // The padding was saved before the first fork and every child inherits it, so whichever save was
  // the last whole one contains it.
  EXPECT_EQ(PlayerPrefs::GetString("padding"), padding) << "the file read is a whole save";
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// JSON has no NaN or infinity, so one such value written out could make the whole file unreadable.
// It is refused when set and leaves no key, while FirstOpenTime still comes back as 7.
TEST_F(PrefsTest, NonFiniteFloatsAreRefusedSoTheFileStaysReadable) {
  platform::Logger::SetConsoleEnabled(false);
  PlayerPrefs::SetInt("FirstOpenTime", 7);
  PlayerPrefs::SetFloat("volume", std::numeric_limits<float>::quiet_NaN());
  PlayerPrefs::SetFloat("gain", std::numeric_limits<float>::infinity());
  platform::Logger::SetConsoleEnabled(true);
  ASSERT_TRUE(PlayerPrefs::Save());
  PlayerPrefs::Reload();
  EXPECT_EQ(PlayerPrefs::GetInt("FirstOpenTime"), 7);
  EXPECT_FALSE(PlayerPrefs::HasKey("volume"));
}

// Reload puts the unreadable content under the same name plus ".bad", so the next save does not
// destroy the only copy.
TEST_F(PrefsTest, ACorruptFileIsKeptAsideBeforeBeingReplaced) {
  ASSERT_TRUE(platform::WriteFileAtomic(PlayerPrefs::FilePath(), "{broken"));
  platform::Logger::SetConsoleEnabled(false);
  PlayerPrefs::Reload();
  platform::Logger::SetConsoleEnabled(true);
  std::string kept;
  ASSERT_TRUE(platform::ReadTextFile(PlayerPrefs::FilePath() + ".bad", kept));
  EXPECT_EQ(kept, "{broken");
}

}  // namespace
}  // namespace engine
