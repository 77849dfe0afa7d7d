// The services as scripts see them: the hub's events with payloads from the
// SDK's threads, a rewarded ad shown from Lua, the device bridge's answers.
#include "lua/bindings/lua_bindings.h"
#include "lua/bridge/lua_bridge.h"
#include "lua/script_runner.h"
#include "services/platform_interface_linux.h"
#include "services_fixture.h"

namespace {

// Combines the world and log of ServicesTest with the Lua interpreter of ScriptRunner. Both bases
// have a member called Run, so the script one is named explicitly.
class ServicesLuaTest : public ServicesTest, protected lua_test::ScriptRunner {
 protected:
  using lua_test::ScriptRunner::Run;  // not gtest's Test::Run
  void SetUp() override {
    ServicesTest::SetUp();
    // The host types are registered before the interpreter opens, so a script can use the Host
    // table from its first line.
    RegisterHostLuaBindings();
    ASSERT_TRUE(OpenScripts());
  }
  void TearDown() override {
    // Script handlers go with the hub, before the interpreter closes.
    world.DestroyAll();
    CloseScripts();
    ServicesTest::TearDown();
  }

};

TEST_F(ServicesLuaTest, ScriptShowsARewardedAdAndGetsTheRewardOnALaterFrame) {
  // Slow enough that the hub's start (which starts every service) ends before the ad loads.
  sdk::ads::StandInScript script = sdk::ads::GetStandInScript();
  // The fixture's delay is 1 ms, which could let the ad finish loading while the first script is
  // still running; notReadyYet would then be true.
  script.loadDelayMs = 100;
  sdk::ads::SetStandInScript(script);
  // Run returns the error text, so an empty string means that the script ran through. Its handlers
  // store what they receive in globals, which stay nil until the event arrives.
  ASSERT_EQ(Run(R"(
    local hub = Host.SDKManager.Instance
    hub.LuaOnAdReady:Add(function(sender, e) ready = e.Ready; sameHub = sender == Host.SDKManager.Instance end)
    hub.LuaOnAdClose:Add(function(_, e) reward = e.Reward end)
    hub.LuaOnAdEarned:Add(function(_, e) revenue = e.revenue; currency = e.currency end)
    notReadyYet = hub.adManager:IsRVReady()
    sameManager = hub.adManager == Host.AdManager.Instance)"), "");
  EXPECT_FALSE(Global<bool>("notReadyYet"));
  EXPECT_TRUE(Global<bool>("sameManager"));
  // Waits for the global to be set at all, not for it to be true, so an event saying not ready
  // would end the wait and fail the next check.
  ASSERT_TRUE(FramesUntil([&] { return !IsNil("ready"); }));
  EXPECT_TRUE(Global<bool>("ready"));
  EXPECT_TRUE(Global<bool>("sameHub"));
  ASSERT_EQ(Run("shown = Host.SDKManager.Instance.adManager:ShowRV(); network = Host.AdManager.Instance:GetLoadedNetwork()"), "");
  EXPECT_TRUE(Global<bool>("shown"));
  EXPECT_EQ(Global<std::string>("network"), "StandInMediationAdapter");
  EXPECT_TRUE(IsNil("reward")) << "the close comes from the SDK's thread through the hub, not during ShowRV";
  ASSERT_TRUE(FramesUntil([&] { return !IsNil("reward"); }));
  EXPECT_EQ(Global<int>("reward"), static_cast<int>(Vantix::RVShowStatus::Reward));
  // Compares inside Lua, so the number in the payload and the constant offered to scripts must be
  // equal there as well, not just in C++.
  ASSERT_EQ(Run("isReward = reward == Host.RVShowStatus.Reward"), "");
  EXPECT_TRUE(Global<bool>("isReward"));
  // The wait above is only for the close, so the earned event must have been delivered by that
  // same frame.
  EXPECT_DOUBLE_EQ(Global<double>("revenue"), 0.025);
  EXPECT_EQ(Global<std::string>("currency"), "USD");
}

TEST_F(ServicesLuaTest, ScriptHandlersAddAndRemoveAndPayloadFieldsAreWritable) {
  Vantix::AdManager::BridgeFactory = [] { return std::make_shared<Vantix::AdClientBridge>(); };
  // The handler is kept in a global because a later script removes it and must pass the very same
  // function.
  ASSERT_EQ(Run(R"(
    calls = 0
    local hub = Host.SDKManager.Instance
    handler = function(_, e) calls = calls + 1; e.Count = e.Count + 100; seen = e end
    hub.LuaOnMessageCountArrived:Add(handler)
    handlers = hub.LuaOnMessageCountArrived.Count)"), "");
  EXPECT_EQ(Global<int>("handlers"), 2) << "the built-in handler and the script's";
  auto e = std::make_shared<Vantix::HelpMessageEventArgs>();
  e->Count = 3;
  // Joining at once means the payload is queued before the frame, though it was posted from
  // another thread.
  std::thread([&] { Vantix::SDKManager::Instance()->PostHelpMessage(e); }).join();
  Frame();
  EXPECT_EQ(Global<int>("calls"), 1);
  // The script adds 100 to the 3 set here. Reading 103 through the C++ pointer shows that both
  // sides hold one object.
  EXPECT_EQ(e->Count, 103) << "the script got the producer's object";
  ASSERT_EQ(Run("removed = Host.SDKManager.Instance.LuaOnMessageCountArrived:Remove(handler)"), "");
  EXPECT_TRUE(Global<bool>("removed"));
  // Uses a fresh payload and the same event: the call count must stay at 1 now that the handler is
  // gone.
  Vantix::SDKManager::Instance()->PostHelpMessage(std::make_shared<Vantix::HelpMessageEventArgs>());
  Frame();
  EXPECT_EQ(Global<int>("calls"), 1);
}

TEST_F(ServicesLuaTest, ChannelsStatusesAndTheDeviceBridgeAsScriptsSeeThem) {
  // The bridge is installed by hand so that the answers do not depend on the default, and dropped
  // again at the end because the instance is shared by the whole process.
  Vantix::PlatformInterface::SetInstance(std::make_unique<Vantix::PlatformInterfaceLinux>());
  ASSERT_EQ(Run(R"(
    local p = Host.PlatformInterface.Instance
    os = p:GetOSName()
    abroad = p:GetChannel() == Host.Channels.GOOGLEPLAY
    ios = Host.Channels.IOS_GLOBAL
    failedUnOpen = Host.RVShowStatus.Failed_UnOpen
    uuid = p:GenerateUUID()
    login = Host.LoginEventArgs.New(); login.UserId = 'u1'; userId = login.UserId)"), "");
  EXPECT_EQ(Global<std::string>("os"), "Linux");
  EXPECT_TRUE(Global<bool>("abroad"));
  EXPECT_EQ(Global<int>("ios"), 61);
  // Checks that a negative enum value reaches Lua with its sign.
  EXPECT_EQ(Global<int>("failedUnOpen"), -2);
  EXPECT_EQ(Global<std::string>("uuid").size(), 36u);
  EXPECT_EQ(Global<std::string>("userId"), "u1");
  Vantix::PlatformInterface::SetInstance(nullptr);
}

}  // namespace
