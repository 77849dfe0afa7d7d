// Analytics readiness (the deferred user id, dropped crash lines) and the
// attribution adapters' events, over the stand-in SDKs and their record files.
#include "platform_services_fixture.h"
#include "services/analytics_manager.h"
#include "services/attribution_adapter.h"

namespace {

using namespace Vantix;
using sdk::analytics::DependencyStatus;

// AnalyticsManager is shared by all tests, so its readiness carries over from one to the next.
// SetUp therefore runs a check that fails, and a test that needs readiness runs a successful one
// itself.
class AnalyticsTest : public PlatformServicesTest {
 protected:
  // Runs a check that ends in `status` and waits until it has.
  void CheckEndingIn(DependencyStatus status, int delayMs = 1) {
    sdk::analytics::SetStandInScript({status, delayMs});
    AnalyticsManager::Instance().Check();
    // Once WaitIdle returns, the outcome can be read without a race. A failure here leaves only
    // this helper, not the calling test.
    ASSERT_TRUE(sdk::analytics::WaitIdle());
  }
  void SetUp() override {
    PlatformServicesTest::SetUp();
    CheckEndingIn(DependencyStatus::UnavailableOther);  // each test starts not ready
    // Removes whatever the check above recorded, so that Recorded shows only the lines of the test
    // itself.
    std::filesystem::remove(sdk::RecordPath("analytics"));
  }
};

// Before readiness SetUserId only keeps the id as pending. The successful check then hands it to
// both analytics and crash reporting. Once ready, SetUserId sends a new id itself and needs no
// further check.
TEST_F(AnalyticsTest, UserIdSetBeforeReadyIsAppliedWhenTheCheckSucceeds) {
  AnalyticsManager& analytics = AnalyticsManager::Instance();
  analytics.SetUserId("player-7");
  EXPECT_FALSE(Has(Recorded("analytics"), "player-7")) << "not applied while the SDK is not ready";
  EXPECT_EQ(analytics.PendingUserId(), "player-7");
  CheckEndingIn(DependencyStatus::Available);
  EXPECT_TRUE(analytics.IsReady());
  const std::string sent = Recorded("analytics");
  EXPECT_TRUE(Has(sent, "analytics user id: player-7"));
  EXPECT_TRUE(Has(sent, "crash user id: player-7"));
  analytics.SetUserId("player-8");
  EXPECT_TRUE(Has(Recorded("analytics"), "analytics user id: player-8")) << "applied at once when ready";
}

TEST_F(AnalyticsTest, FailedCheckNeverAppliesTheUserIdAndLogsTheStatus) {
  AnalyticsManager::Instance().SetUserId("player-9");
  CheckEndingIn(DependencyStatus::UnavailableMissing);
  EXPECT_FALSE(AnalyticsManager::Instance().IsReady());
  // The check has ended by now, so the missing id is a result and not a matter of timing.
  EXPECT_FALSE(Has(Recorded("analytics"), "player-9"));
  EXPECT_TRUE(Logged("[AnalyticsManager] Could not resolve all analytics dependencies: UnavailableMissing"));
}

TEST_F(AnalyticsTest, CrashLinesAndKeysBeforeReadyAreDropped) {
  AnalyticsManager& analytics = AnalyticsManager::Instance();
  // The delay of 50 ms leaves the check running while the next two calls are made, so that they
  // fall into the time before readiness.
  sdk::analytics::SetStandInScript({DependencyStatus::Available, 50});
  analytics.Check();
  analytics.CrashLog("too early");
  analytics.CrashSetKeyValue("scene", "early");
  ASSERT_TRUE(sdk::analytics::WaitIdle());
  ASSERT_TRUE(analytics.IsReady());
  analytics.CrashLog("DataResource loading Assets/DataConfig/MapConfig.asset");
  analytics.CrashSetKeyValue("scene", "main");
  const std::string sent = Recorded("analytics");
  // Looked up after readiness, which shows that the early lines were dropped and not held back as
  // a user id would be.
  EXPECT_FALSE(Has(sent, "too early"));
  EXPECT_FALSE(Has(sent, "scene=early"));
  EXPECT_TRUE(Has(sent, "crash log: DataResource loading Assets/DataConfig/MapConfig.asset"));
  EXPECT_TRUE(Has(sent, "crash key: scene=main"));
}

// SetUp leaves the manager not ready and no check is run here. Unlike the user id and the crash
// lines, events and user properties must go out all the same.
TEST_F(AnalyticsTest, EventsAndPropertiesGoOutWithoutReadiness) {
  AnalyticsManager& analytics = AnalyticsManager::Instance();
  analytics.LogLevelUpEvent(12);
  analytics.LogEvent("tutorial_done");
  analytics.LogEvent("shop_open", "slot", 3);
  analytics.SetUserProperty("vip", "2");
  const std::string sent = Recorded("analytics");
  EXPECT_TRUE(Has(sent, "event: level_up level=12"));
  // The line break in the pattern shows that no parameter follows the event name.
  EXPECT_TRUE(Has(sent, "event: tutorial_done\n"));
  EXPECT_TRUE(Has(sent, "event: shop_open slot=3"));
  EXPECT_TRUE(Has(sent, "user property: vip=2"));
}

TEST_F(AnalyticsTest, CheckWithoutApiKeyIsNotReady) {
  platform::Settings::Install(platform::Settings::FromJson("{}"));
  // The script asks for Available, but without an API key the check must end as
  // UnavailableInvalid.
  CheckEndingIn(DependencyStatus::Available);
  EXPECT_FALSE(AnalyticsManager::Instance().IsReady());
  EXPECT_TRUE(Logged("[AnalyticsManager] Could not resolve all analytics dependencies: UnavailableInvalid"));
}

class AttributionTest : public PlatformServicesTest {
 protected:
  void SetUp() override {
    PlatformServicesTest::SetUp();
    AttributionAdapter::ResetTrackEvent();
    // The hook is static and is asked again on each use, so a test can switch the build in mid-run
    // by changing abroad_.
    AttributionAdapter::IsAbroadVersion = [this] { return abroad_; };
    sdk::attribution::Config config;
    config.appToken = "attribution-token";
    AttributionAdapter::Start(config);
  }
  void TearDown() override {
    // The hook captured this fixture, so it must be cleared before the fixture is destroyed.
    AttributionAdapter::IsAbroadVersion = nullptr;
    PlatformServicesTest::TearDown();
  }
  bool abroad_ = true;
};

// The last argument decides for each call whether first_open_time is added. The second call leaves
// it out and the third has it again, so the stored value is not used up. Parameters form one flat
// list, each name followed by its value, and their order is part of the comparison.
TEST_F(AttributionTest, EventsCarryServerTimeAndFirstOpenTimeThenDropIt) {
  engine::PlayerPrefs::SetInt("FirstOpenTime", 1767225600);
  // Read up front because the same id must come back as attribution_uid in all three events.
  const std::string adid = AttributionAdapter::GetAdid();
  ASSERT_EQ(adid.size(), 32u);
  AttributionAdapter::TrackEventWithUidAndTime("ev_login", "uid-1", 1767300000, true);
  AttributionAdapter::TrackEventWithUidAndTime("ev_pay", "uid-2", 1767300100, false);
  AttributionAdapter::TrackEventWithUidAndTime("ev_again", "uid-3", 1767300200, true);
  auto tracked = sdk::attribution::TrackedEvents();
  ASSERT_EQ(tracked.size(), 3u);
  using Params = std::vector<std::string>;
  EXPECT_EQ(tracked[0].token, "ev_login");
  EXPECT_EQ(tracked[0].callbackParameters, (Params{"af_customer_user_id", "uid-1", "service_time", "1767300000",
                                                   "attribution_uid", adid, "first_open_time", "1767225600"}));
  EXPECT_EQ(tracked[1].token, "ev_pay");
  EXPECT_EQ(tracked[1].callbackParameters,
            (Params{"af_customer_user_id", "uid-2", "service_time", "1767300100", "attribution_uid", adid}));
  EXPECT_EQ(tracked[2].callbackParameters, (Params{"af_customer_user_id", "uid-3", "service_time", "1767300200",
                                                   "attribution_uid", adid, "first_open_time", "1767225600"}));
  EXPECT_TRUE(Has(Recorded("attribution"), "track ev_pay af_customer_user_id=uid-2 service_time=1767300100"));
}

TEST_F(AttributionTest, MissingFirstOpenTimeIsZero) {
  engine::PlayerPrefs::DeleteKey("FirstOpenTime");
  AttributionAdapter::TrackEventWithUidAndTime("ev", "u", 5, true);
  auto tracked = sdk::attribution::TrackedEvents();
  ASSERT_EQ(tracked.size(), 1u);
  // first_open_time is added last, so back() is its value.
  EXPECT_EQ(tracked[0].callbackParameters.back(), "0");
}

TEST_F(AttributionTest, OutsideTheAbroadBuildNothingIsReadOrTracked) {
  abroad_ = false;
  EXPECT_EQ(AttributionAdapter::GetNetworkName(), "");
  EXPECT_EQ(AttributionAdapter::GetTrackerName(), "");
  EXPECT_EQ(AttributionAdapter::GetAdid(), "");
  AttributionAdapter::TrackEvent("ev");
  AttributionAdapter::TrackEventWithUidAndTime("ev", "u", 1, true);
  EXPECT_TRUE(sdk::attribution::TrackedEvents().empty());
  abroad_ = true;
  EXPECT_EQ(AttributionAdapter::GetNetworkName(), "Organic");
  AttributionAdapter::TrackEvent("ev");
  // One and not three: the two events sent while abroad_ was false were discarded, not kept for
  // later.
  EXPECT_EQ(sdk::attribution::TrackedEvents().size(), 1u);
}

TEST_F(AttributionTest, SdkFailuresAreWarningsAndEmptyText) {
  // Undoes the Start made in SetUp, so the calls below fail inside the SDK. The adapter turns such
  // a failure into a logged warning, and into empty text where a value is returned, so the caller
  // sees no error.
  sdk::attribution::ResetStandIn();  // not started
  EXPECT_EQ(AttributionAdapter::GetNetworkName(), "");
  EXPECT_EQ(AttributionAdapter::GetAdid(), "");
  AttributionAdapter::TrackEvent("ev");
  EXPECT_TRUE(Logged("[AttributionAdapter] GetAdid failed: adid: the attribution SDK is not started"));
  EXPECT_TRUE(Logged("[AttributionAdapter] TrackEvent failed: trackEvent: the attribution SDK is not started"));
}

TEST_F(AttributionTest, ConversionAdapterReadsItsDictionariesAsText) {
  using Dict = ConversionAttributionAdapter::Dict;
  ConversionAttributionAdapter::SetConversionDict(std::nullopt);
  EXPECT_EQ(ConversionAttributionAdapter::GetPid(), "");
  // The name has four parts joined by a double colon. With no dictionary all four are empty, which
  // leaves the three separators, six colons.
  EXPECT_EQ(ConversionAttributionAdapter::GetTrackerName(), "::::::");
  // The number under af_siteid is not converted: it yields a warning and no text. Only the first
  // two parts are filled, which gives fb_ads::spring:::: with two empty parts at the end.
  ConversionAttributionAdapter::SetConversionDict(
      Dict{{"media_source", std::string("fb_ads")}, {"campaign", std::string("spring")}, {"af_siteid", 42.0}, {"afad", std::string()}});
  EXPECT_EQ(ConversionAttributionAdapter::GetPid(), "fb_ads");
  EXPECT_EQ(ConversionAttributionAdapter::GetTrackerName(), "fb_ads::spring::::");
  EXPECT_TRUE(Logged("[ConversionAttributionAdapter] the value of af_siteid is not text"));
  EXPECT_EQ(ConversionAttributionAdapter::GetNetworkName(), "");
}

TEST_F(AttributionTest, ConversionAdapterTracksWithUidAndServerTime) {
  ConversionAttributionAdapter::SetCuid("uid-5");
  EXPECT_EQ(sdk::conversion::CustomerUserId(), "uid-5");
  ConversionAttributionAdapter::TrackEvent("open");
  ConversionAttributionAdapter::TrackEventWithUidAndTime("pay", "uid-5", 1767300000, true);
  auto tracked = sdk::conversion::TrackedEvents();
  ASSERT_EQ(tracked.size(), 2u);
  EXPECT_TRUE(tracked[0].values.empty());
  // This adapter sends fewer values: no attribution_uid, and no first_open_time although the last
  // argument is true. The values are a map, so their order does not matter.
  EXPECT_EQ(tracked[1].values, (std::map<std::string, std::string>{{"af_customer_user_id", "uid-5"}, {"service_time", "1767300000"}}));
  EXPECT_FALSE(ConversionAttributionAdapter::GetAttributionId().empty());
  // The id was readable just above. From here the read fails, and the adapter must answer with
  // empty text and a warning.
  sdk::conversion::SetFailDeviceId(true);
  EXPECT_EQ(ConversionAttributionAdapter::GetAttributionId(), "");
  EXPECT_TRUE(Logged("[ConversionAttributionAdapter] GetAttributionId failed: the device id is not available yet"));
}

}  // namespace
