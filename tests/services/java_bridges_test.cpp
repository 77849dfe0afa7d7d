// The sign-in and install-referrer bridges against a real JVM running the
// application's Java side (vorle.GoogleLoginClient,
// vorle.VorleInstallReferrerClient), whose answers come from Java threads.
#include <thread>

#include "java_answers.h"
#include "lua/bindings/lua_bindings.h"
#include "lua/bridge/lua_bridge.h"
#include "services/java_bridges_android.h"
#include "services_fixture.h"

namespace {

using namespace Vantix;

class JavaBridgesTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    java_answers::Reset();
    AdManager::BridgeFactory = [] { return std::make_shared<AdClientBridge>(); };
    hub = SDKManager::Instance();
  }
  // The login and referrer clients are singletons, so their bridges are taken away here; otherwise
  // the next test would begin with the Java ones. The world, and the hub with it, goes first.
  void TearDown() override {
    world.DestroyAll();
    LoginClient::Instance().SetBridge(nullptr);
    InstallReferrerClient::Instance().SetBridge(nullptr);
    java_answers::Reset();
    ServicesTest::TearDown();
  }
  SDKManager* hub = nullptr;
};

// Each row gives the answer set on the Java side and the event expected from it. A missing email
// still counts as success; a cancelled sign-in reports code 12501, and for an error the text after
// the colon ends up in the log field.
TEST_F(JavaBridgesTest, SignInOutcomesFromJavaReachTheHubOnTheMainThread) {
  struct Case {
    const char* outcome;
    bool result;
    const char* userId;
    const char* email;
    const char* log;
  } cases[] = {
      {"signed_in", true, "112233445566778899000", "player@example.com", "signInResult:success"},
      {"no_email", true, "112233445566778899000", "", "signInResult:success"},
      {"cancelled", false, "", "", "signInResult:failed code=12501"},
      {"error:network unreachable", false, "", "", "signInResult:failed network unreachable"},
  };
  LoginClient::Instance().SetBridge(LoginClientBridgeAndroid::Create());
  std::vector<std::shared_ptr<LoginEventArgs>> got;
  std::thread::id handlerThread;
  hub->LuaOnLogin.Add([&](SDKManager*, std::shared_ptr<LoginEventArgs> e) {
    // Records the thread the handler runs on, to be compared with the test's own thread, which
    // runs the frames.
    handlerThread = std::this_thread::get_id();
    got.push_back(e);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    // The handler stays subscribed through all rows, so the list is emptied to make the wait below
    // end on this row's event and not on the previous one.
    got.clear();
    // The answer has to be in place before Login, because a Java thread may use it at once.
    java_answers::Set("GoogleLoginClient.login", c.outcome);
    LoginClient::Instance().Login("");
    ASSERT_TRUE(FramesUntil([&] { return !got.empty(); }));
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_EQ(got[0]->Result, c.result);
    EXPECT_EQ(got[0]->UserId, c.userId);
    EXPECT_EQ(got[0]->Email, c.email);
    EXPECT_EQ(got[0]->Name, c.result ? "Stand-In Player" : "");
    EXPECT_EQ(got[0]->Log, c.log);
    EXPECT_EQ(got[0]->AccessToken, "") << "the platform sign-in hands over no token";
  }
  LoginClient::Instance().Logout();
  EXPECT_EQ(java_answers::Calls("GoogleLoginClient.logout"), 1);
}

// An exception thrown by the Java login method itself comes straight out of Login as a JavaError,
// unlike the failed outcomes above, which arrive later as events.
TEST_F(JavaBridgesTest, JavaFailureOfLoginReachesTheCaller) {
  LoginClient::Instance().SetBridge(LoginClientBridgeAndroid::Create());
  java_answers::Fail("GoogleLoginClient.login", "account service gone");
  try {
    LoginClient::Instance().Login("");
    FAIL() << "no error";
  } catch (const platform::java::JavaError& e) {
    // Only the Java message is looked for, so the text around it may change.
    EXPECT_NE(std::string(e.what()).find("account service gone"), std::string::npos) << e.what();
  }
}

TEST_F(JavaBridgesTest, SettingPutsTheBridgesOverTheJavaSide) {
  // The setting decides which bridge createInstance makes, so it is installed first. Settings are
  // shared by the process, and the empty ones installed further down keep java_side from reaching
  // later tests.
  platform::Settings::Install(platform::Settings::FromJson(R"({"platform": {"java_side": true}})"));
  EXPECT_NE(dynamic_cast<LoginClientBridgeAndroid*>(LoginClientBridge::createInstance().get()), nullptr);
  EXPECT_NE(dynamic_cast<InstallReferrerBridgeAndroid*>(InstallReferrerBridge::createInstance().get()), nullptr);
  platform::Settings::Install(platform::Settings::FromJson("{}"));
  EXPECT_NE(dynamic_cast<LoginClientBridge*>(LoginClientBridge::createInstance().get()), nullptr);
}

TEST_F(JavaBridgesTest, InstallReferrerIsLoggedAndReachesTheHub) {
  InstallReferrerClient::Instance().SetBridge(InstallReferrerBridgeAndroid::Create());
  std::vector<std::pair<int, std::string>> got;
  hub->LuaOnInstallReferrerReceived.Add([&](SDKManager*, auto e) { got.emplace_back(e->Code, e->Data); });
  InstallReferrerClient::Instance().Start();
  ASSERT_TRUE(FramesUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got[0], (std::pair<int, std::string>{0, "utm_source=google-play&utm_medium=organic"}));
  EXPECT_TRUE(Logged("InstallReferrerClient onReceive:code=0, data=utm_source=google-play&utm_medium=organic"));
  EXPECT_TRUE(Logged("SDKManager: InstallReferrer: code=0 data=utm_source=google-play&utm_medium=organic"));

  // The same client is started a second time. A non-zero code still produces an event, here code 2
  // with empty data, so handlers must not take an event as proof that a referrer exists.
  got.clear();
  java_answers::SetLong("VorleInstallReferrerClient.code", 2);
  InstallReferrerClient::Instance().Start();
  ASSERT_TRUE(FramesUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got[0], (std::pair<int, std::string>{2, ""}));
  EXPECT_TRUE(Logged("InstallReferrerClient onReceive:code=2, data="));
}

TEST_F(JavaBridgesTest, SignInFromAJavaThreadReachesLuaOnTheNextFrame) {
  RegisterHostLuaBindings();
  lua::ScriptState state = lua::NewScriptState();
  LoginClient::Instance().SetBridge(LoginClientBridgeAndroid::Create());
  // The delay keeps the Java thread from answering before the single frame below, which must still
  // see no uid.
  java_answers::SetLong("GoogleLoginClient.delayMs", 20);
  std::string error;
  // The script subscribes before it logs in, so the event cannot be missed. It assigns globals
  // rather than locals so that the C++ side can read them.
  ASSERT_TRUE(lua::RunChunk(state.get(), R"(
    Host.SDKManager.Instance.LuaOnLogin:Add(function(_, e) uid = e.UserId; ok = e.Result end)
    Host.LoginClient.Instance:Login(""))", "test", &error)) << error;
  // Gives empty text while the global is still nil. The value is copied before the pop, since Lua
  // may free the string afterwards, and the pop keeps repeated polling from growing the stack.
  auto uid = [&] {
    lua_getglobal(state.get(), "uid");
    std::string value = lua_isstring(state.get(), -1) ? lua_tostring(state.get(), -1) : "";
    lua_pop(state.get(), 1);
    return value;
  };
  Frame();
  EXPECT_EQ(uid(), "") << "the Java thread has not answered yet";
  ASSERT_TRUE(FramesUntil([&] { return !uid().empty(); }));
  EXPECT_EQ(uid(), "112233445566778899000");
  world.DestroyAll();  // script handlers go with the hub, before the interpreter closes
}

}  // namespace
