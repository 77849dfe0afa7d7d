// Sign-in through the social SDK's stand-in: outcomes, the cached answer, the
// saved profile, and delivery to the hub on the main thread.
#include <thread>

#include "platform_services_fixture.h"
#include "services/login_client.h"
#include "services/social_login_manager.h"

namespace {

using namespace Vantix;
using Outcome = sdk::social::StandInScript::Outcome;

class SocialLoginTest : public PlatformServicesTest {
 protected:
  void SetUp() override {
    PlatformServicesTest::SetUp();
    // The handler captures this fixture, and gtest builds a new fixture for each test, so the id
    // must be kept for TearDown. A handler left registered could later write into a destroyed
    // object.
    id_ = SocialLoginManager::Instance().OnLogined.Add([this](std::shared_ptr<LoginEventArgs> e) {
      EXPECT_EQ(std::this_thread::get_id(), mainThread_);
      got_.push_back(e);
    });
  }
  void TearDown() override {
    SocialLoginManager::Instance().OnLogined.Remove(id_);
    PlatformServicesTest::TearDown();
  }
  // Starts from the default script on each call, so nothing set by an earlier call carries over
  // and a test names just the fields it changes. The callback runs before this returns, so lambdas
  // may capture loop variables by reference.
  void Script(auto change) {
    sdk::social::StandInScript script = sdk::social::DefaultProfileScript();
    script.delayMs = 1;
    change(script);
    sdk::social::SetStandInScript(script);
  }
  // Signs in and waits for the one answer.
  std::shared_ptr<LoginEventArgs> SignIn(bool request) {
    // Answers from an earlier sign-in must go first, or the wait below would end at once on an old
    // payload.
    got_.clear();
    EXPECT_TRUE(SocialLoginManager::Instance().Login(request));
    EXPECT_TRUE(FramesUntil([&] { return !got_.empty(); }));
    // Once the SDK is idle, one more frame lets a surplus answer arrive before the count is
    // checked; counting right after the wait could miss a second one.
    EXPECT_TRUE(sdk::social::WaitIdle());
    Frame();
    EXPECT_EQ(got_.size(), 1u) << "one answer per sign-in";
    // If no answer came, the failed expectations above are already recorded, and a blank payload
    // lets the caller read fields without dereferencing null.
    return got_.empty() ? std::make_shared<LoginEventArgs>() : got_.front();
  }

  std::thread::id mainThread_ = std::this_thread::get_id();
  std::vector<std::shared_ptr<LoginEventArgs>> got_;
  int id_ = 0;
};

TEST_F(SocialLoginTest, SignInReadsTheProfileAndSavesIt) {
  auto e = SignIn(true);
  EXPECT_TRUE(e->Result);
  EXPECT_EQ(e->UserId, "100000000000001");
  EXPECT_EQ(e->AccessToken.size(), 40u) << "the SDK's token is handed to the scripts";
  EXPECT_EQ(e->Name, "Stand-In Player");
  EXPECT_EQ(e->Email, "player@example.com");
  EXPECT_EQ(e->Picture,
            R"({"data":{"height":50,"is_silhouette":false,"url":"https://example.com/stand-in-player.png","width":50}})");
  EXPECT_EQ(e->RawResult, *sdk::social::DefaultProfileScript().profile);
  EXPECT_EQ(e->Log, "Profile Success Response='" + e->RawResult + "'");
  EXPECT_EQ(engine::PlayerPrefs::GetString("social_name"), "Stand-In Player");
  EXPECT_EQ(engine::PlayerPrefs::GetString("social_email"), "player@example.com");
  EXPECT_EQ(engine::PlayerPrefs::GetString("social_picture"), e->Picture);
  EXPECT_TRUE(Logged("Login Success UserId='100000000000001'")) << "the log names the user, not the raw response";
  EXPECT_TRUE(Logged("Request profile result"));
  EXPECT_TRUE(SocialLoginManager::Instance().isLogined());
}

TEST_F(SocialLoginTest, SignedInLoginFalseAnswersAtOnceFromTheSavedProfile) {
  auto first = SignIn(true);
  const int logins = sdk::social::LoginCount();
  const int profiles = sdk::social::ProfileRequestCount();
  got_.clear();
  SocialLoginManager::Instance().Login(false);
  // No frame runs between the call and this check, so the answer must be delivered synchronously.
  ASSERT_EQ(got_.size(), 1u) << "answered within the call";
  const auto& e = got_.front();
  EXPECT_TRUE(e->Result);
  EXPECT_EQ(e->Log, "Login cached status");
  EXPECT_EQ(e->UserId, first->UserId);
  EXPECT_EQ(e->AccessToken, first->AccessToken);
  EXPECT_EQ(e->Name, "Stand-In Player");
  EXPECT_EQ(e->Picture, first->Picture);
  EXPECT_EQ(sdk::social::LoginCount(), logins) << "no new sign-in";
  EXPECT_EQ(sdk::social::ProfileRequestCount(), profiles) << "no profile request";
}

TEST_F(SocialLoginTest, ProfileWithoutEmailGivesAndSavesEmptyEmail) {
  engine::PlayerPrefs::SetString("social_email", "old@example.com");
  Script([](auto& s) { s.profile = R"({"id":"1","name":"No Mail"})"; });
  auto e = SignIn(true);
  EXPECT_TRUE(e->Result);
  EXPECT_EQ(e->Name, "No Mail");
  EXPECT_EQ(e->Email, "");
  EXPECT_EQ(e->Picture, "");
  // The fallback "unset" would come back for a missing key, so an empty result shows that the old
  // address was overwritten with an empty string.
  EXPECT_EQ(engine::PlayerPrefs::GetString("social_email", "unset"), "");
}

TEST_F(SocialLoginTest, FailedSignInsAnswerWithTheirMessage) {
  struct Case {
    Outcome outcome;
    bool result;
    std::string log;
  } cases[] = {
      {Outcome::Cancelled, false, "Login Cancelled - Check log for details"},
      {Outcome::Error, false, "Login Error - Check log for details\nError Response:\nThe user denied the request"},
      {Outcome::Empty, false, "Login Empty Response"},
      {Outcome::NoResult, false, "Login Null Response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    Script([&](auto& s) { s.login = c.outcome; });
    auto e = SignIn(true);
    EXPECT_EQ(e->Result, c.result);
    EXPECT_EQ(e->Log, c.log);
    EXPECT_TRUE(e->UserId.empty());
    EXPECT_TRUE(Logged(c.log));
  }
}

// Unlike the cases above, the login itself keeps its default outcome and the later profile request
// fails. Result is still false, so a sign-in without a profile answer counts as failed.
TEST_F(SocialLoginTest, ProfileFailuresAnswerResultFalse) {
  struct Case {
    std::string error;
    bool noResult;
    std::string log;
  } cases[] = {
      {"Graph API unreachable", false, "Profile Error - Check log for details\nError Response:\nGraph API unreachable"},
      {"", true, "Profile Null Response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    Script([&](auto& s) {
      s.profileError = c.error;
      s.profileNoResult = c.noResult;
    });
    auto e = SignIn(true);
    EXPECT_FALSE(e->Result);
    EXPECT_EQ(e->Log, c.log);
  }
}

// An empty profile text is not a failure: Result stays true and RawResult becomes an empty JSON
// object.
TEST_F(SocialLoginTest, EmptyProfileAnswersWithEmptyFields) {
  Script([](auto& s) { s.profile = ""; });
  auto e = SignIn(true);
  EXPECT_TRUE(e->Result);
  EXPECT_EQ(e->Log, "Profile Empty Response");
  EXPECT_EQ(e->RawResult, "{}");
  EXPECT_EQ(e->Name, "");
}

TEST_F(SocialLoginTest, AfterLogoutLoginFalseSignsInAgain) {
  SignIn(true);
  SocialLoginManager::Instance().Logout();
  EXPECT_FALSE(SocialLoginManager::Instance().isLogined());
  // Logout leaves the keys in place with empty values; removed keys would return the fallback.
  EXPECT_EQ(engine::PlayerPrefs::GetString("social_name", "unset"), "");
  EXPECT_EQ(engine::PlayerPrefs::GetString("social_picture", "unset"), "");
  const int logins = sdk::social::LoginCount();
  auto e = SignIn(false);
  // With no session left, passing false no longer gives the cached answer and runs one full
  // sign-in.
  EXPECT_EQ(sdk::social::LoginCount(), logins + 1);
  EXPECT_EQ(e->Log.rfind("Profile Success", 0), 0u);
}

TEST_F(SocialLoginTest, SignInReachesTheHubOnTheMainThread) {
  AdManager::BridgeFactory = [] { return std::make_shared<AdClientBridge>(); };
  SDKManager* hub = SDKManager::Instance();
  std::vector<std::shared_ptr<LoginEventArgs>> scripts;
  hub->LuaOnLogin.Add([&](SDKManager*, std::shared_ptr<LoginEventArgs> e) {
    EXPECT_EQ(std::this_thread::get_id(), mainThread_);
    scripts.push_back(e);
  });
  SignIn(true);
  ASSERT_EQ(scripts.size(), 1u);
  // Comparing shared pointers compares addresses, so this demands the very same object and not an
  // equal copy.
  EXPECT_EQ(scripts[0], got_.front()) << "the hub hands over the service's own payload";
}

TEST_F(SocialLoginTest, InertPlatformBridgeAnswersNotSupported) {
  auto bridge = std::make_shared<LoginClientBridge>();
  std::vector<std::shared_ptr<LoginEventArgs>> answers;
  LoginClient::Instance().SetBridge(bridge);
  int id = LoginClient::Instance().OnLogin.Add([&](std::shared_ptr<LoginEventArgs> e) { answers.push_back(e); });
  LoginClient::Instance().Login("ignored");
  // Logout adds no answer of its own: with both calls made, one payload is expected, and it
  // arrives without a frame being run.
  LoginClient::Instance().Logout();
  LoginClient::Instance().OnLogin.Remove(id);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0]->Result);
  EXPECT_EQ(answers[0]->UserId, "");
  EXPECT_EQ(answers[0]->Log, "Not Support.");
}

}  // namespace
