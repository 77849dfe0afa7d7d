// The services of sign-in, analytics, attribution, help desk and
// notifications against their stand-in SDKs: a fresh data folder (player
// preferences and the SDKs' record files) and settings holding the SDKs'
// secrets, so a test can look for them in what the run wrote.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/player_prefs.h"
#include "platform/paths.h"
#include "platform/sdk/analytics.h"
#include "platform/sdk/attribution.h"
#include "platform/sdk/helpdesk.h"
#include "platform/sdk/notifications.h"
#include "platform/sdk/record.h"
#include "platform/sdk/social.h"
#include "services_fixture.h"

inline constexpr const char* kSecretSettings = R"({
  "ads": {"rewarded_unit_id": "unit-under-test"},
  "social": {"app_id": "social-app-id-5150", "client_token": "social-client-token-9f8e7d"},
  "analytics": {"api_key": "analytics-api-key-AIzaQ1"},
  "helpdesk": {"app_key": "helpdesk-app-key-77aa", "domain": "desk.example.com", "app_id": "helpdesk-app-id-31337"}
})";

// These must stay equal to the values in kSecretSettings. If one is changed there alone, the tests
// search for a text that was never in use and pass without checking anything. The ad unit and the
// help desk domain are not treated as secrets.
inline const std::vector<std::string> kSecrets = {"social-app-id-5150", "social-client-token-9f8e7d",
                                                  "analytics-api-key-AIzaQ1", "helpdesk-app-key-77aa",
                                                  "helpdesk-app-id-31337"};

class PlatformServicesTest : public ServicesTest {
 protected:
  void SetUp() override {
    // Has to come first: the base installs settings with only the ad unit, which the fuller
    // document below then replaces.
    ServicesTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("tembra_social_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id and test name may have left.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    platform::SetWritableDataFolder(dir_.string());
    platform::Settings::Install(platform::Settings::FromJson(kSecretSettings));
    // Follows the change of folder, so preferences loaded for an earlier test do not carry over.
    engine::PlayerPrefs::Reload();
    sdk::social::StandInScript social = sdk::social::DefaultProfileScript();
    social.delayMs = 1;
    sdk::social::SetStandInScript(social);
    sdk::social::ResetStandIn();
    sdk::analytics::StandInScript analytics;
    analytics.checkDelayMs = 1;
    sdk::analytics::SetStandInScript(analytics);
    sdk::attribution::ResetStandIn();
    sdk::conversion::ResetStandIn();
    sdk::notifications::ResetStandIn();
  }
  void TearDown() override {
    // The SDKs' threads must be idle before the world is emptied; otherwise they could still post
    // work after the last frame below. The folder goes last, when nothing writes to it any more.
    EXPECT_TRUE(sdk::social::WaitIdle());
    EXPECT_TRUE(sdk::analytics::WaitIdle());
    EXPECT_TRUE(sdk::helpdesk::WaitIdle());
    world.DestroyAll();
    Frame();  // runs what the SDKs posted last
    ServicesTest::TearDown();
    std::filesystem::remove_all(dir_);
  }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Gives an empty string if the SDK has recorded nothing, since a file that cannot be opened
  // reads as no text.
  static std::string Recorded(const std::string& sdkName) { return ReadFile(sdk::RecordPath(sdkName)); }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  std::filesystem::path dir_;
};
