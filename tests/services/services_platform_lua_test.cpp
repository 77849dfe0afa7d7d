// Sign-in, analytics, attribution, the help desk and notifications as
// scripts use them, over the stand-in SDKs.
#include "lua/bindings/lua_bindings.h"
#include "lua/bridge/lua_bridge.h"
#include "lua/script_runner.h"
#include "platform_services_fixture.h"
#include "services/analytics_manager.h"
#include "services/attribution_adapter.h"
#include "services/notification_manager.h"

namespace {

// Adds the interpreter to the fixture of the platform services. The world is emptied before the
// scripts close, and the base's TearDown empties it once more, which finds nothing left to
// destroy.
class PlatformServicesLuaTest : public PlatformServicesTest, protected lua_test::ScriptRunner {
 protected:
  using lua_test::ScriptRunner::Run;  // not gtest's Test::Run
  void SetUp() override {
    PlatformServicesTest::SetUp();
    // The plain bridge keeps ad traffic out of these tests. It must be set before a script first
    // touches the hub; ServicesTest clears it again in its TearDown.
    Vantix::AdManager::BridgeFactory = [] { return std::make_shared<Vantix::AdClientBridge>(); };
    RegisterHostLuaBindings();
    ASSERT_TRUE(OpenScripts());
  }
  void TearDown() override {
    world.DestroyAll();  // script handlers go with the hub, before the interpreter closes
    CloseScripts();
    // The notification test installs a clock that refers to one of its local variables, so it must
    // not stay in place after that test.
    Vantix::NotificationManager::Clock = nullptr;
    PlatformServicesTest::TearDown();
  }
};

TEST_F(PlatformServicesLuaTest, ScriptSignsInAndGetsTheProfileOnALaterFrame) {
  ASSERT_EQ(Run(R"(
    Host.SDKManager.Instance.LuaOnLogin:Add(function(_, e) ok = e.Result; name = e.Name; email = e.Email; log = e.Log end)
    started = Host.SocialLoginManager.Instance:Login(true)
    before = Host.SocialLoginManager.Instance:isLogined())"), "");
  EXPECT_TRUE(Global<bool>("started"));
  EXPECT_TRUE(IsNil("ok")) << "the answer comes on a later frame";
  // Each sign-in event overwrites the same globals, so the wait goes on until one with a filled
  // Log has come. The nil check stands first, so the text is read only after the handler has run.
  ASSERT_TRUE(FramesUntil([&] { return !IsNil("ok") && Global<std::string>("log") != ""; }));
  EXPECT_TRUE(Global<bool>("ok"));
  EXPECT_EQ(Global<std::string>("name"), "Stand-In Player");
  EXPECT_EQ(Global<std::string>("email"), "player@example.com");
  // The state is stored before Logout is called in the same script, so the global still shows the
  // signed-in answer.
  ASSERT_EQ(Run("signedIn = Host.SocialLoginManager.Instance:isLogined(); Host.SocialLoginManager.Instance:Logout()"), "");
  EXPECT_TRUE(Global<bool>("signedIn"));
}

TEST_F(PlatformServicesLuaTest, ScriptLogsAnalyticsAndTracksAttribution) {
  sdk::attribution::Config config;
  config.appToken = "token-for-test";
  Vantix::AttributionAdapter::Start(config);
  // A hook shared by the whole process; it is reset as soon as the script has run, so later tests
  // do not inherit it.
  Vantix::AttributionAdapter::IsAbroadVersion = [] { return true; };
  // The conversion table mixes two texts with a number on purpose. The number is reported in the
  // log and the texts are still used. Passing nil clears the data, which is why the pid read after
  // it is empty.
  ASSERT_EQ(Run(R"(
    local a = Host.AnalyticsManager.Instance
    a:LogEvent("demo_started")
    a:LogEvent("demo_level", "level", 4)
    a:LogLevelUpEvent(5)
    a:SetUserProperty("mode", "demo")
    a:CrashLog("dropped unless ready")
    Host.AttributionAdapter.TrackEventWithUidAndTime("ev_demo", "uid-lua", 1767300000, false)
    network = Host.AttributionAdapter.GetNetworkName()
    editor = Host.AttributionAdapter.IsEditor()
    Host.ConversionAttributionAdapter.SetConversionDict({media_source = "fb", campaign = "c1", af_siteid = 7})
    tracker = Host.ConversionAttributionAdapter.GetTrackerName()
    Host.ConversionAttributionAdapter.SetConversionDict(nil)
    pid = Host.ConversionAttributionAdapter.GetPid())"), "");
  Vantix::AttributionAdapter::IsAbroadVersion = nullptr;
  const std::string sent = Recorded("analytics");
  EXPECT_TRUE(Has(sent, "event: demo_started"));
  EXPECT_TRUE(Has(sent, "event: demo_level level=4"));
  EXPECT_TRUE(Has(sent, "event: level_up level=5"));
  EXPECT_TRUE(Has(sent, "user property: mode=demo"));
  EXPECT_EQ(Global<std::string>("network"), "Organic");
  EXPECT_FALSE(Global<bool>("editor"));
  // Four fields joined by double colons: the media source fb, the campaign c1 and two empty ones.
  EXPECT_EQ(Global<std::string>("tracker"), "fb::c1::::");
  EXPECT_TRUE(Logged("[ConversionAttributionAdapter] the value of af_siteid is not text"));
  EXPECT_EQ(Global<std::string>("pid"), "");
  // Exactly one event was tracked; the assertion also protects the index used on the next line.
  ASSERT_EQ(sdk::attribution::TrackedEvents().size(), 1u);
  EXPECT_EQ(sdk::attribution::TrackedEvents()[0].callbackParameters[1], "uid-lua");
}

TEST_F(PlatformServicesLuaTest, ScriptSchedulesAndCancelsNotificationsAndUsesTheHelpDesk) {
  int64_t now = 1767225600;
  // The clock reads the local variable by reference, so the test moves time by changing it and
  // need not sleep.
  Vantix::NotificationManager::Clock = [&] { return now; };
  ASSERT_EQ(Run(R"(
    local n = Host.NotificationManager.Instance
    n:ScheduleNotifi("Chest ready", "Open it", 2)
    n:RequestAuthorization(function() called = true end)
    enabled = n:IsNotificationsEnabled()
    local desk = Host.HelpDeskManager.Instance
    desk:UpdateLang(5)
    desk:UpdateUserInfo("uid-9", "Nine", {"demo"}, {level = "3"})
    desk.OnMessageCountArrived:Add(function(e) count = e.Count end)
    desk:ShowFAQ())"), "");
  EXPECT_FALSE(Global<bool>("enabled"));
  // The language number 5 passed by the script becomes the code ko in the SDK.
  EXPECT_EQ(sdk::helpdesk::StandInLanguage(), "ko");
  EXPECT_EQ(sdk::helpdesk::StandInLastShown(), "faq");
  // Brings the clock to the due time of the notification scheduled with a delay of 2. The frames
  // that wait for the message count then deliver it as well, which the log line below confirms.
  now += 2;
  ASSERT_TRUE(FramesUntil([&] { return !IsNil("count"); }));
  EXPECT_EQ(Global<int>("count"), 0);
  EXPECT_TRUE(Logged("[Notification] Chest ready: Open it"));
  // The callback given to RequestAuthorization has not been called, even after all those frames.
  EXPECT_TRUE(IsNil("called"));
  // Time stands still here, so the notification due in 60 cannot come up by itself; only the
  // cancel can empty the list of pending ones.
  ASSERT_EQ(Run(R"(Host.NotificationManager.Instance:ScheduleNotifi("Later", "x", 60)
                   Host.NotificationManager.Instance:CancelAllNotifi())"), "");
  EXPECT_TRUE(sdk::notifications::Pending().empty());
}

}  // namespace
