#include <cmath>

#include "services_fixture.h"

namespace {

using namespace Vantix;

// The hub over the real bridge and the stand-in SDK; every event is recorded
// as the scripts would see it.
class AdsTest : public ServicesTest {
 protected:
  void Start(const sdk::ads::StandInScript& script) {
    // The script has to be in place before the hub is fetched, because the first load starts
    // without any further call from the test. Listeners added afterwards still see its result,
    // which waits for a frame.
    sdk::ads::SetStandInScript(script);
    hub = SDKManager::Instance();
    ads = hub->adManager.Get();
    hub->LuaOnAdReady.Add([this](SDKManager*, auto e) { ready.push_back(e->Ready); });
    hub->LuaOnAdClose.Add([this](SDKManager*, auto e) { closes.push_back(*e); });
    hub->LuaOnAdEarned.Add([this](SDKManager*, auto e) { earned.push_back(*e); });
  }
  static sdk::ads::StandInScript Fast() {
    sdk::ads::StandInScript s;
    s.initDelayMs = s.loadDelayMs = s.showDelayMs = 1;
    return s;
  }
  bool LoadedReady() {
    return FramesUntil([this] { return ads->IsRVReady(); });
  }

  SDKManager* hub = nullptr;
  AdManager* ads = nullptr;
  std::vector<bool> ready;
  std::vector<AdCloseEventArgs> closes;
  std::vector<AdEarnedEventArgs> earned;
};

TEST_F(AdsTest, StartLoadsOneAdAndReportsItReady) {
  Start(Fast());
  ASSERT_TRUE(LoadedReady());
  // Gives late events time to arrive, so that a second ready event would spoil the comparison
  // below.
  SettleAndFrame();
  EXPECT_EQ(ready, std::vector<bool>{true});
  EXPECT_EQ(ads->GetLoadedNetwork(), "StandInMediationAdapter");
  EXPECT_EQ(ads->adUnitId(), "unit-under-test");
  EXPECT_EQ(ads->sceneObject()->name(), "AdManagerGo");
  EXPECT_EQ(ads->retryAttempt(), 0);
  EXPECT_TRUE(Logged("[AdManager]_onAdInited"));
  EXPECT_TRUE(Logged("[AdManager]_onAdLoadedEvent: result = True, message = StandInMediationAdapter"));
}

// One way for a show to end, with the Reward and Message expected in the close event and the
// number of revenue events.
struct ShowCase {
  const char* name;
  bool closeBeforeReward;
  bool failShow;
  int32_t reward;
  const char* message;
  size_t earnedEvents;
};

class AdShowTest : public AdsTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(AdShowTest, ShowReportsHowItEnded) {
  const ShowCase& c = GetParam();
  sdk::ads::StandInScript script = Fast();
  script.closeBeforeReward = c.closeBeforeReward;
  // Revenue is scripted in millionths: 25000 / 1000000 gives the 0.025 expected below.
  script.revenueMicros = 25000;
  Start(script);
  ASSERT_TRUE(LoadedReady());
  if (c.failShow) {
    // Set only after the ad has loaded. The call takes a whole script, so the same one is passed
    // again with just this field changed.
    script.failNextShow = true;
    sdk::ads::SetStandInScript(script);
  }
  ASSERT_TRUE(ads->ShowRV());
  ASSERT_TRUE(FramesUntil([this] { return !closes.empty(); }));
  // Settling before the counts lets a duplicate close or a late revenue event show itself.
  SettleAndFrame();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].Reward, c.reward);
  EXPECT_EQ(closes[0].Message, c.message);
  ASSERT_EQ(earned.size(), c.earnedEvents);
  if (c.earnedEvents == 1) {
    EXPECT_DOUBLE_EQ(earned[0].revenue, 0.025);
    EXPECT_EQ(earned[0].currency, "USD");
    EXPECT_EQ(earned[0].network, "StandInMediationAdapter");
    EXPECT_TRUE(earned[0].country.empty());
  }
  // Every ending loads the next ad.
  EXPECT_TRUE(LoadedReady());
}

// Revenue belongs to the showing and not to the reward: an ad closed early still earns once, while
// one that failed to start earns nothing.
INSTANTIATE_TEST_SUITE_P(Endings, AdShowTest,
                         ::testing::Values(ShowCase{"Rewarded", false, false, 4, "", 1},
                                           ShowCase{"ClosedBeforeReward", true, false, 2, "", 1},
                                           ShowCase{"StartFailed", false, true, -2, "Ad failed to show", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdsTest, ShowWithoutLoadedAdReturnsFalseAndOnlyResetsTheStatus) {
  // A bare AdClientBridge has no loaded ad to offer, so ShowRV must refuse.
  AdManager::BridgeFactory = [] { return std::make_shared<AdClientBridge>(); };
  Start(Fast());
  // Moves the status away from Init first; otherwise the reset done by the refused ShowRV could
  // not be seen.
  AdManager::SharedCallbacks()->_onAdShowedEvent();
  EXPECT_EQ(ads->adReward(), static_cast<int32_t>(RVShowStatus::Start));
  EXPECT_FALSE(ads->ShowRV());
  EXPECT_EQ(ads->adReward(), static_cast<int32_t>(RVShowStatus::Init));
  SettleAndFrame();
  EXPECT_TRUE(closes.empty());
}

TEST_F(AdsTest, ClickAfterRewardIsWhatTheCloseReports) {
  AdManager::BridgeFactory = [] { return std::make_shared<AdClientBridge>(); };
  Start(Fast());
  auto callbacks = AdManager::SharedCallbacks();
  callbacks->_onAdShowedEvent();
  callbacks->_onAdRewardEvent("coins", 10);
  // The close reports the latest status, so this click replaces the reward that came before it.
  callbacks->_onAdClickedEvent();
  callbacks->_onAdClosedEvent();
  // The callbacks were raised on this thread, so a single frame is enough to deliver the close.
  Frame();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].Reward, static_cast<int32_t>(RVShowStatus::Click));
}

// After failure n the delay is 2 to the power n seconds, with n held at 6: 2, 4, 8, 16, 32, 64 and
// then 64 again. The clock is moved by hand, so none of this time is really spent.
TEST_F(AdsTest, FailedLoadsBackOffDoublingUpTo64SecondsAndSuccessResets) {
  sdk::ads::StandInScript script = Fast();
  script.failNextLoads = 7;
  Start(script);
  std::vector<double> delays;
  for (int failure = 1; failure <= 7; ++failure) {
    // The failure arrives on the SDK's thread; the next frame schedules the reload.
    ASSERT_TRUE(FramesUntil([&] { return ads->delayedCalls().IsInvoking("LoadRewardedAd"); })) << "failure " << failure;
    auto pending = ads->delayedCalls().PendingCalls();
    ASSERT_EQ(pending.size(), 1u);
    // The due time is absolute, so subtracting the current time gives the delay.
    delays.push_back(pending[0].due - now);
    EXPECT_EQ(ads->retryAttempt(), failure);
    const int loadsBefore = sdk::ads::LoadCount();
    // Stops half a second short of the due time, where nothing may load yet. For the first delay
    // of 2 the clock moves by 1.5 and then by 0.5, and only the second step starts the load.
    now += delays.back() - 0.5;
    Frame();
    EXPECT_EQ(sdk::ads::LoadCount(), loadsBefore) << "no reload before its delay";
    now += 0.5;
    Frame();
    EXPECT_EQ(sdk::ads::LoadCount(), loadsBefore + 1);
  }
  EXPECT_EQ(delays, (std::vector<double>{2, 4, 8, 16, 32, 64, 64}));
  ASSERT_TRUE(LoadedReady());
  SettleAndFrame();
  EXPECT_EQ(ads->retryAttempt(), 0);
  // Seven failures and the success that follows are each reported once, in order.
  EXPECT_EQ(ready, (std::vector<bool>{false, false, false, false, false, false, false, true}));
  EXPECT_TRUE(Logged("[AdManager]_onAdLoadedEvent: result = False, message = No fill"));
}

TEST_F(AdsTest, MissingAdUnitIdFailsLoadsInsteadOfShowing) {
  // Empty settings hold no ad unit id. They must be installed before Start, which begins the first
  // load.
  platform::Settings::Install(platform::Settings::FromJson("{}"));
  Start(Fast());
  ASSERT_TRUE(FramesUntil([&] { return !ready.empty(); }));
  EXPECT_EQ(ready, std::vector<bool>{false});
  EXPECT_FALSE(ads->ShowRV());
  EXPECT_TRUE(Logged("[AdManager]_onAdLoadedEvent: result = False, message = Invalid ad unit id"));
}

TEST_F(AdsTest, StandInScriptComesFromTheSettings) {
  platform::Settings::Install(platform::Settings::FromJson(
      R"({"ads": {"rewarded_unit_id": "u", "standin": {"fail_next_loads": 2, "revenue_micros": 1500000,
          "close_before_reward": true, "load_delay_ms": 1, "init_delay_ms": 1, "show_delay_ms": 1}}})"));
  Start(Fast());
  // Fast() was set just before the hub started, so the values read back show that the settings
  // replaced it.
  sdk::ads::StandInScript taken = sdk::ads::GetStandInScript();
  // The first failure may already have been taken by the first load.
  EXPECT_GE(taken.failNextLoads, 1);
  EXPECT_EQ(taken.revenueMicros, 1500000);
  EXPECT_TRUE(taken.closeBeforeReward);
}

}  // namespace
