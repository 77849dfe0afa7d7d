/*
 * Tests how the hub carries events from the services to script handlers. A service or a Post
 * method puts a payload in the hub's queue for its kind, possibly from another thread, and the
 * next frame or a direct DrainQueues call passes it to the matching LuaOn event. The service
 * singletons outlive the world that owns the hub, so the tests also count subscriptions to see
 * that a hub takes its own off when it goes.
 */
#include <atomic>
#include <thread>

#include "services/help_desk_manager.h"
#include "services/install_referrer_client.h"
#include "services/login_client.h"
#include "services/social_login_manager.h"
#include "services_fixture.h"

namespace {

using namespace Vantix;

class HubTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    // The hub's own ad traffic is not what these tests look at.
    AdManager::BridgeFactory = [] { return std::make_shared<AdClientBridge>(); };
    // Asking for the instance creates the hub and the ad manager with it, so the bridge factory
    // must be in place before this line.
    hub = SDKManager::Instance();
  }
  // Not owned here: the pointer is of no use once the hub's scene object has been destroyed.
  SDKManager* hub = nullptr;
};

TEST_F(HubTest, SignInFromBackgroundThreadReachesHandlerOnMainThreadNextFrame) {
  std::vector<std::shared_ptr<LoginEventArgs>> got;
  std::thread::id handlerThread;
  hub->LuaOnLogin.Add([&](SDKManager* sender, std::shared_ptr<LoginEventArgs> e) {
    EXPECT_EQ(sender, hub);
    handlerThread = std::this_thread::get_id();
    got.push_back(e);
  });
  auto sent = std::make_shared<LoginEventArgs>();
  sent->Result = true;
  sent->UserId = "u-42";
  std::thread social([&] { SocialLoginManager::Instance().OnLogined.Invoke(sent); });
  // After the join the event has certainly been raised, so an empty list means that it is waiting
  // in the queue. The list needs no lock, as the handler runs in Frame on this thread.
  social.join();
  EXPECT_TRUE(got.empty()) << "nothing reaches the scripts before the frame";
  Frame();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], sent) << "the handler gets the producer's object, not a copy";
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST_F(HubTest, KindsAreDeliveredInFixedOrderEachInArrivalOrder) {
  std::vector<std::string> order;
  hub->LuaOnLogin.Add([&](SDKManager*, auto e) { order.push_back("login:" + e->UserId); });
  hub->LuaOnAdReady.Add([&](SDKManager*, auto e) { order.push_back(std::string("ready:") + (e->Ready ? "1" : "0")); });
  hub->LuaOnAdClose.Add([&](SDKManager*, auto e) { order.push_back("close:" + std::to_string(e->Reward)); });
  hub->LuaOnAdEarned.Add([&](SDKManager*, auto e) { order.push_back("earned:" + e->currency); });
  hub->LuaOnMessageCountArrived.Add([&](SDKManager*, auto e) { order.push_back("help:" + std::to_string(e->Count)); });
  hub->LuaOnInstallReferrerReceived.Add([&](SDKManager*, auto e) { order.push_back("referrer:" + e->Data); });

  // The kinds are posted in the reverse of the order expected below, so delivery in plain arrival
  // order would fail. Within a kind arrival order counts: the closes 4 and 2 stay that way round
  // and are not sorted.
  auto referrer = std::make_shared<InstallReferrerEvent>();
  referrer->Code = 0;
  referrer->Data = "utm_source=demo";
  InstallReferrerClient::Instance().OnReceived.Invoke(referrer);
  auto help = std::make_shared<HelpMessageEventArgs>();
  help->Count = 3;
  HelpDeskManager::Instance().OnMessageCountArrived.Invoke(help);
  auto earned = std::make_shared<AdEarnedEventArgs>();
  earned->currency = "USD";
  hub->PostAdEarned(earned);
  for (int reward : {4, 2}) {
    auto close = std::make_shared<AdCloseEventArgs>();
    close->Reward = reward;
    hub->PostAdClose(close);
  }
  for (bool ready : {false, true}) {
    auto e = std::make_shared<AdReadyEventArgs>();
    e->Ready = ready;
    hub->PostAdReady(e);
  }
  auto login = std::make_shared<LoginEventArgs>();
  login->UserId = "a";
  // Sign-ins from LoginClient come out at the same LuaOnLogin event as those of
  // SocialLoginManager.
  LoginClient::Instance().OnLogin.Invoke(login);

  Frame();
  EXPECT_EQ(order, (std::vector<std::string>{"login:a", "ready:0", "ready:1", "close:4", "close:2", "earned:USD", "help:3",
                                             "referrer:utm_source=demo"}));
  EXPECT_TRUE(Logged("SDKManager: InstallReferrer: code=0 data=utm_source=demo"));
  EXPECT_TRUE(Logged("InstallReferrer Queue Invoke."));
}

TEST_F(HubTest, WithoutScriptHandlersEveryQueueIsStillEmptied) {
  EXPECT_EQ(hub->LuaOnAdClose.Count(), 1u) << "each event starts with its built-in handler";
  hub->PostLogin(std::make_shared<LoginEventArgs>());
  hub->PostAdReady(std::make_shared<AdReadyEventArgs>());
  hub->PostAdClose(std::make_shared<AdCloseEventArgs>());
  hub->PostAdEarned(std::make_shared<AdEarnedEventArgs>());
  hub->PostHelpMessage(std::make_shared<HelpMessageEventArgs>());
  hub->PostInstallReferrer(std::make_shared<InstallReferrerEvent>());
  // One payload of each of the six kinds; the return value counts what was delivered, and the
  // second call finds nothing left.
  EXPECT_EQ(hub->DrainQueues(), 6u);
  EXPECT_EQ(hub->DrainQueues(), 0u);
}

TEST_F(HubTest, InstanceTwiceCreatesOneHubAndInitialisesOnce) {
  EXPECT_EQ(SDKManager::Instance(), hub);
  // A second Instance call must find the existing hub in the world and not add another.
  EXPECT_EQ(world.FindObjectsOfType<SDKManager>().size(), 1u);
  EXPECT_EQ(hub->sceneObject()->name(), "SDKManager");
  EXPECT_TRUE(hub->IsInited());
  // One subscription per service beside its built-in handler: Init ran once
  // (and earlier tests' hubs took theirs off).
  EXPECT_EQ(SocialLoginManager::Instance().OnLogined.Count(), 2u);
  EXPECT_EQ(LoginClient::Instance().OnLogin.Count(), 2u);
  EXPECT_EQ(InstallReferrerClient::Instance().OnReceived.Count(), 2u);
  EXPECT_EQ(HelpDeskManager::Instance().OnMessageCountArrived.Count(), 2u);
  EXPECT_TRUE(SocialLoginManager::Instance().IsInited());
  EXPECT_TRUE(HelpDeskManager::Instance().IsStarted());
  EXPECT_EQ(hub->adManager.Get(), AdManager::Instance());
}

TEST_F(HubTest, DestroyedHubIsReplacedAndStopsListening) {
  world.Destroy(hub->sceneObject());
  Frame();
  // The count goes from 2 to 1 and back to 2 with the new hub. A subscription left behind would
  // make it 3 and keep a callback to a destroyed object.
  EXPECT_EQ(SocialLoginManager::Instance().OnLogined.Count(), 1u) << "only the built-in handler is left";
  SDKManager* again = SDKManager::Instance();
  EXPECT_NE(again, nullptr);
  EXPECT_TRUE(again->IsInited());
  EXPECT_EQ(SocialLoginManager::Instance().OnLogined.Count(), 2u);
}

TEST_F(HubTest, EventsQueuedDuringTheDrainArriveInTheSameFrame) {
  int seen = 0;
  hub->LuaOnLogin.Add([&](SDKManager*, auto) {
    // Only the first delivery posts again. Without that condition each event would bring another,
    // and since the drain also takes new arrivals, the frame would not end.
    if (++seen == 1) hub->PostLogin(std::make_shared<LoginEventArgs>());
  });
  hub->PostLogin(std::make_shared<LoginEventArgs>());
  Frame();
  EXPECT_EQ(seen, 2);
}

TEST_F(HubTest, WaitingPayloadIsNotQueuedTwiceButMayBeAfterDelivery) {
  auto e = std::make_shared<HelpMessageEventArgs>();
  EXPECT_TRUE(hub->PostHelpMessage(e));
  // The same object is refused while it waits, and null always is. The refusal ends with delivery,
  // so the third post succeeds.
  EXPECT_FALSE(hub->PostHelpMessage(e));
  EXPECT_FALSE(hub->PostHelpMessage(nullptr));
  EXPECT_EQ(hub->DrainQueues(), 1u);
  EXPECT_TRUE(hub->PostHelpMessage(e));
  EXPECT_EQ(hub->DrainQueues(), 1u);
}

TEST_F(HubTest, FailingHandlerIsLoggedAndTheDrainGoesOn) {
  int later = 0;
  hub->LuaOnAdReady.Add([](SDKManager*, auto) { throw std::runtime_error("script broke"); });
  hub->LuaOnAdClose.Add([&](SDKManager*, auto) { ++later; });
  hub->PostAdReady(std::make_shared<AdReadyEventArgs>());
  hub->PostAdReady(std::make_shared<AdReadyEventArgs>());
  hub->PostAdClose(std::make_shared<AdCloseEventArgs>());
  // Both failing deliveries count as drained, and the close queued behind them still reaches its
  // handler.
  EXPECT_EQ(hub->DrainQueues(), 3u);
  EXPECT_EQ(later, 1);
  EXPECT_TRUE(Logged("[SDKManager] event handler failed: script broke"));
}

}  // namespace
