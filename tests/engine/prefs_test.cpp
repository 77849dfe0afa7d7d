#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

#include "engine/player_prefs.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace engine {
namespace {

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
  ASSERT_TRUE(platform::WriteFileAtomic(PlayerPrefs::FilePath(), "{\"k\": {\"int\": 1"));
  int errors = 0;
  platform::Logger::SetConsoleEnabled(false);
  int id = platform::Logger::Subscribe([&](const std::string&, const std::string&, platform::LogType t) {
    errors += t == platform::LogType::Error;
  });
  PlayerPrefs::Reload();
  platform::Logger::Unsubscribe(id);
  platform::Logger::SetConsoleEnabled(true);
  EXPECT_EQ(errors, 1);
  EXPECT_FALSE(PlayerPrefs::HasKey("k"));
  PlayerPrefs::SetInt("k", 2);
  EXPECT_TRUE(PlayerPrefs::Save());
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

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
