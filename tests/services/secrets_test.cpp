// A run through every service with the SDKs' secrets in the settings: no
// secret, and no access token, appears in any log line or in any file the
// run wrote under the data folder.
#include "platform_services_fixture.h"
#include "services/analytics_manager.h"
#include "services/attribution_adapter.h"
#include "services/help_desk_manager.h"
#include "services/notification_manager.h"
#include "services/social_login_manager.h"

namespace {

using namespace Vantix;

class SecretsTest : public PlatformServicesTest {};

TEST_F(SecretsTest, NoSecretReachesTheLogOrTheDataFolder) {
  AdManager::BridgeFactory = [] { return std::make_shared<AdClientBridge>(); };
  std::vector<std::string> secrets = kSecrets;
  secrets.push_back("attribution-app-token");
  // The decimal form of the number put in config.secret[0] below, which is how it would look if
  // written out as text.
  secrets.push_back("3141592653");
  sdk::attribution::Config config;
  config.appToken = "attribution-app-token";
  config.secretId = 1;
  config.secret[0] = 3141592653u;
  AttributionAdapter::Start(config);

  SDKManager* hub = SDKManager::Instance();
  std::string accessToken;
  // The token exists only once sign-in has answered, so it is caught here and joins the list of
  // secrets afterwards.
  hub->LuaOnLogin.Add([&](SDKManager*, std::shared_ptr<LoginEventArgs> e) { accessToken = e->AccessToken; });
  SocialLoginManager::Instance().Login(true);
  // The test must stop if no token arrives: an empty string is found in every text, and each check
  // below would then fail for the wrong reason.
  ASSERT_TRUE(FramesUntil([&] { return !accessToken.empty(); }));
  secrets.push_back(accessToken);
  SocialLoginManager::Instance().Login(false);

  sdk::analytics::SetStandInScript({sdk::analytics::DependencyStatus::Available, 1});
  AnalyticsManager::Instance().Check();
  // The dependency check answers on another thread; waiting for it lets the calls below run with
  // analytics ready.
  ASSERT_TRUE(sdk::analytics::WaitIdle());
  AnalyticsManager::Instance().SetUserId("player-1");
  AnalyticsManager::Instance().CrashLog("a crash line");
  AnalyticsManager::Instance().LogEvent("secret_test");
  AttributionAdapter::TrackEventWithUidAndTime("ev", "player-1", 100, true);
  HelpDeskManager::Instance().UpdateUserInfo("player-1", "One", {}, {});
  NotificationManager::Instance()->ScheduleNotifi("Title", "Body", 0);
  for (int i = 0; i < 5; ++i) Frame();
  // Writes the preferences to disk before the folder is searched, so that their contents are
  // covered as well.
  engine::PlayerPrefs::Save();

  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string text = ReadFile(entry.path());
    for (const auto& secret : secrets) EXPECT_FALSE(Has(text, secret)) << secret << " in " << entry.path();
  }
  // Guards against an empty pass: had nothing been written, the loop above would have had nothing
  // to search.
  EXPECT_GE(files, 5u) << "the run wrote the SDKs' records and the preferences";
  for (const auto& line : LogLines())
    for (const auto& secret : secrets) EXPECT_FALSE(Has(line, secret)) << secret << " in the log line " << line;
}

}  // namespace
