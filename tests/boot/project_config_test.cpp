/*
 * Checks how the project's configuration is stored, derived and validated. The hotfix folder lives
 * in the player preferences as a record of three parts joined by '#': package version, folder and
 * user id; reading the folder checks the record and rewrites it when it no longer applies.
 * Platform answers come from a replaceable instance, and settings from an installed JSON text. The
 * preferences, the changed-user folder, the platform and the settings are shared state, so tests
 * set what they depend on before they read.
 */
#include "boot/base/project_config.h"
#include "boot_fixture.h"

namespace {

using engine::PlayerPrefs;

// A platform with fixed answers and a chosen channel, so that the expected client header can be
// written out in full.
class ChannelPlatform : public Vantix::PlatformInterface {
 public:
  explicit ChannelPlatform(int channel) : channel_(channel) {}
  int GetChannel() override { return channel_; }
  std::string GetOSName() override { return "Android"; }
  std::string GetDeviceModel() override { return "Pixel 7"; }
  std::string GetOSVersion() override { return "14"; }
  std::string GetCountry() override { return "FR"; }
  std::string GetMCC() override { return "208"; }
  std::string GetMNC() override { return "01"; }
  std::string GetCurrentLanguage() override { return "fr_FR"; }

 private:
  int channel_;
};

class ProjectConfigTest : public BootTest {
 protected:
  std::string key() { return ProjectConfig::UserIdKey(); }
  std::string record() { return PlayerPrefs::GetString("RemoteHotfixFolder"); }
};

// A stored folder is used when the record has three parts, its package version is the current one
// and its user is the current one or 0. Otherwise folder and record go back to the package
// version, 2.7.5, under the current user. Only a change of user also hands the old folder, here
// 2.7.9, to CHANGE_USER_LAST_HOTFIX_FOLDER.
TEST_F(ProjectConfigTest, CachedFolderCases) {
  struct Case {
    const char* name;
    const char* stored;  // nullptr: no record
    int currentUser;
    const char* wantFolder;
    const char* wantRecord;
    const char* wantChangedUserFolder;
  };
  const Case cases[] = {
      {"first launch", nullptr, 0, "2.7.5", "2.7.5#2.7.5#0", ""},
      {"same package and user", "2.7.5#2.7.9#1001", 1001, "2.7.9", "2.7.5#2.7.9#1001", ""},
      {"package updated", "2.7.4#2.7.8#0", 0, "2.7.5", "2.7.5#2.7.5#0", ""},
      {"written before sign-in", "2.7.5#2.7.9#0", 1001, "2.7.9", "2.7.5#2.7.9#0", ""},
      {"another user", "2.7.5#2.7.9#1001", 1002, "2.7.5", "2.7.5#2.7.5#1002", "2.7.9"},
      {"two parts only", "2.7.5#2.7.9", 0, "2.7.5", "2.7.5#2.7.5#0", ""},
      {"user id not decimal", "2.7.5#2.7.9#x1", 0, "2.7.5", "2.7.5#2.7.5#0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both stores outlive a case and are emptied first. The user id has to be set after this,
    // since DeleteAll would remove it as well.
    PlayerPrefs::DeleteAll();
    ProjectConfig::CHANGE_USER_LAST_HOTFIX_FOLDER = "";
    if (c.stored) PlayerPrefs::SetString("RemoteHotfixFolder", c.stored);
    PlayerPrefs::SetInt(key(), c.currentUser);
    EXPECT_EQ(ProjectConfig::REMOTE_HOTFIX_FOLDER(), c.wantFolder);
    // Read after the folder, because it is the folder's accessor that rewrites the record. A
    // record written before sign-in keeps its user 0 even when it is read for user 1001.
    EXPECT_EQ(record(), c.wantRecord);
    EXPECT_EQ(ProjectConfig::CHANGE_USER_LAST_HOTFIX_FOLDER, c.wantChangedUserFolder);
  }
}

TEST_F(ProjectConfigTest, WritingAFolderStoresAndSavesTheRecord) {
  PlayerPrefs::SetInt(key(), 77);
  ProjectConfig::SetREMOTE_HOTFIX_FOLDER("2.8.0");
  // Reading the preferences again would lose a value that had only been set in memory.
  PlayerPrefs::Reload();  // it was saved at once
  EXPECT_EQ(record(), "2.7.5#2.8.0#77");
}

TEST_F(ProjectConfigTest, CodeVersionFallsBackToThePackagedOne) {
  ProjectConfig::SetCLIENT_CODE_VERSION("2.7.6");
  EXPECT_EQ(ProjectConfig::CLIENT_CODE_VERSION(), "2.7.6");
  // An empty version counts as none, so the packaged 2.7.5 is the answer, both now and after the
  // held value is dropped below.
  ProjectConfig::SetCLIENT_CODE_VERSION("");
  EXPECT_EQ(ProjectConfig::CLIENT_CODE_VERSION(), "2.7.5");
  ProjectConfig::_codeVersion.reset();
  EXPECT_EQ(ProjectConfig::CLIENT_CODE_VERSION(), "2.7.5");
}

// Channel 60 shows up twice, as C60 and as "abroad", and the country and network codes 208 and 01
// are joined to 20801.
TEST_F(ProjectConfigTest, ClientHeaderFillsEveryPlaceholder) {
  Vantix::PlatformInterface::SetInstance(std::make_unique<ChannelPlatform>(60));
  EXPECT_EQ(ProjectConfig::GenerateClientHeader("2.7.6"),
            "ver(1.0);game(tembra4#C60#2.7.6#abroad);device(Android#Pixel 7#stock#14);system(FR#20801#fr_FR)");
}

TEST_F(ProjectConfigTest, OnlyChannels60And61AreAbroad) {
  // 59 and 62 are the neighbours just outside the accepted pair.
  for (int channel : {0, 59, 60, 61, 62}) {
    Vantix::PlatformInterface::SetInstance(std::make_unique<ChannelPlatform>(channel));
    EXPECT_EQ(ProjectConfig::IsAbroadVersion(), channel == 60 || channel == 61) << channel;
  }
  Vantix::PlatformInterface::SetInstance(nullptr);
  EXPECT_TRUE(ProjectConfig::IsAbroadVersion());  // the base answer is channel 60
}

TEST_F(ProjectConfigTest, SettingsWithoutAProperTokenAreRefused) {
  platform::Settings::Install(platform::Settings::FromJson(R"({"GAME_TOKEN":"abc","USER_ID_KEY":"u"})", "bad.json"));
  try {
    ProjectConfig::ValidateSettings();
    FAIL();
  } catch (const platform::SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("GAME_TOKEN"), std::string::npos);
  }
  // The token now has the length that the good settings use, so what gets refused is the absent
  // USER_ID_KEY.
  platform::Settings::Install(platform::Settings::FromJson(R"({"GAME_TOKEN":"abcdef"})", "bad.json"));
  EXPECT_THROW(ProjectConfig::ValidateSettings(), platform::SettingsError);
}

TEST_F(ProjectConfigTest, StartUpSettingsOfTheWrongTypeOrShapeAreRefusedNamingTheKey) {
  const std::string good = R"({"GAME_TOKEN":"abcdef","USER_ID_KEY":"u","IS_TEST_MODE":false,
    "attribution":{"app_token":"demoandtok12","app_token_ios":"demoiostok12",
                   "secret":[1,2,3,4],"secret_ios":[5,6,7,4294967295]}})";
  // Replaces the first occurrence of a piece of the good settings, so each case differs from them
  // in one value. The piece must occur in the text: for one that is not found, replace would throw
  // std::out_of_range.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string settings;
    std::string message;
  };
  // The integer cases sit at the edge of 32 bits: 4294967295 is accepted in the good settings and
  // 4294967296 is refused. The list must also have exactly four entries, and a string that looks
  // like a list is not one.
  const Case cases[] = {
      {with("false", "\"false\""), "\"IS_TEST_MODE\" must be true or false"},
      {with("false", "1"), "\"IS_TEST_MODE\" must be true or false"},
      {with("\"abcdef\"", "123456"), "\"GAME_TOKEN\" must be a string"},
      {with("\"u\"", "\"\""), "\"USER_ID_KEY\" must not be empty"},
      {with("demoandtok12", "short"), "\"attribution.app_token\" must have twelve characters"},
      {with("\"demoiostok12\"", "12"), "\"attribution.app_token_ios\" must be a string"},
      {with("[1,2,3,4]", "[1,2,3]"), "\"attribution.secret\" must list four unsigned 32-bit integers"},
      {with("[1,2,3,4]", "[1,-2,3,4]"), "\"attribution.secret\" must list four unsigned 32-bit integers"},
      {with("4294967295", "4294967296"), "\"attribution.secret_ios\" must list four unsigned 32-bit integers"},
      {with("[5,6,7,4294967295]", "\"5,6,7,8\""), "\"attribution.secret_ios\" must list four unsigned 32-bit integers"},
  };
  // Runs both validators, so a case passes whichever of the two does the refusing.
  auto check = [] {
    ProjectConfig::ValidateSettings();
    ApplicationManager::ValidateSettings();
  };
  for (const Case& c : cases) {
    // Outside the try block: the altered texts are still well-formed JSON, and the refusal has to
    // come from validation, not from loading.
    platform::Settings::Install(platform::Settings::FromJson(c.settings, "bad.json"));
    try {
      check();
      ADD_FAILURE() << "accepted: " << c.settings;
    } catch (const platform::SettingsError& e) {
      // The whole message is compared, so it must name both the file, as given to FromJson, and
      // the key at fault.
      EXPECT_EQ(std::string(e.what()), "settings file bad.json: " + c.message);
    }
  }
  // The good file, and one without the optional test mode and attribution, pass.
  platform::Settings::Install(platform::Settings::FromJson(good, "good.json"));
  EXPECT_NO_THROW(check());
  platform::Settings::Install(platform::Settings::FromJson(R"({"GAME_TOKEN":"abcdef","USER_ID_KEY":"u"})", "min.json"));
  EXPECT_NO_THROW(check());
  // With the minimal settings still installed, an absent test mode reads as false.
  EXPECT_FALSE(ProjectConfig::IS_TEST_MODE());
}

}  // namespace
