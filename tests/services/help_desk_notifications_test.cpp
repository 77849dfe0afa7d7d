// The help desk (language, unread counts through the hub, FAQ or conversation)
// and local notifications on an injected clock.
#include "platform_services_fixture.h"
#include "services/help_desk_manager.h"
#include "services/notification_manager.h"
#include "services/platform_interface.h"

namespace {

using namespace Vantix;

TEST(HelpDeskLanguage, CodesFollowTheGameLanguage) {
  // Only Traditional Chinese keeps a region in its code; EN_US becomes plain "en".
  const std::pair<Language, const char*> cases[] = {
      {Language::ZH_TW, "zh_TW"}, {Language::EN_US, "en"}, {Language::ES, "es"}, {Language::FR, "fr"}, {Language::DE, "de"},
      {Language::KO, "ko"},       {Language::JA, "ja"},    {Language::PT, "pt"}, {Language::IT, "it"},
  };
  for (const auto& [language, code] : cases) EXPECT_EQ(HelpDeskManager::LangConvert(language), code);
}

class HelpDeskTest : public PlatformServicesTest {
 protected:
  void SetUp() override {
    PlatformServicesTest::SetUp();
    // The hub brings up the ad manager, so the bridge factory has to be in place before a test
    // first asks for the hub.
    AdManager::BridgeFactory = [] { return std::make_shared<AdClientBridge>(); };
    HelpDeskManager::CurrentLanguage = [] { return Language::KO; };
    sdk::helpdesk::ResetStandIn();
  }
  // The help desk manager lives as long as the process, so the language hook and the unread count
  // are put back here; a count left over would make ShowFAQ in a later test open the conversation.
  void TearDown() override {
    HelpDeskManager::CurrentLanguage = nullptr;
    HelpDeskManager::Instance().messageCount = 0;
    PlatformServicesTest::TearDown();
  }
};

TEST_F(HelpDeskTest, StartsInTheGameLanguageAndFollowsAChange) {
  // The desk is started once per process (by the hub or by this test).
  HelpDeskManager::Instance().Init();
  SDKManager::Instance();
  ASSERT_TRUE(FramesUntil([] { return HelpDeskManager::Instance().isInited; }));
  // Two changes in a row, so the result cannot come from the language the desk happened to start
  // in. Both take effect at once, with no frame in between.
  HelpDeskManager::Instance().UpdateLang(Language::ZH_TW);
  EXPECT_EQ(sdk::helpdesk::StandInLanguage(), "zh_TW");
  HelpDeskManager::Instance().UpdateLang(Language::EN_US);
  EXPECT_EQ(sdk::helpdesk::StandInLanguage(), "en");
  EXPECT_TRUE(Has(Recorded("helpdesk"), "language: en"));
}

TEST_F(HelpDeskTest, UnreadCountReachesScriptsAndOpensTheConversationOnce) {
  SDKManager* hub = SDKManager::Instance();
  std::vector<int> counts;
  hub->LuaOnMessageCountArrived.Add([&](SDKManager*, std::shared_ptr<HelpMessageEventArgs> e) { counts.push_back(e->Count); });
  HelpDeskManager::Instance().UpdateUserInfo("uid-3", "Player Three", {"vip", "android"}, {{"level", "12"}});
  // A first count of 0 arrives without any push. Waiting for it before pushing 3 keeps the two
  // events apart, so the list is exactly 0, 3.
  ASSERT_TRUE(FramesUntil([&] { return !counts.empty(); }));
  sdk::helpdesk::StandInPushUnreadCount(3);
  ASSERT_TRUE(FramesUntil([&] { return counts.size() == 2; }));
  EXPECT_EQ(counts, (std::vector<int>{0, 3}));
  EXPECT_EQ(HelpDeskManager::Instance().messageCount, 3);
  // The user line joins the tags with spaces and writes each custom field as key=value.
  EXPECT_TRUE(Has(Recorded("helpdesk"), "user: uid-3 (Player Three) tags vip android level=12"));

  // With 3 unread messages ShowFAQ opens the conversation and sets the count back to 0, so the
  // same call made again finds nothing unread and opens the FAQ.
  HelpDeskManager::Instance().ShowFAQ();
  EXPECT_EQ(sdk::helpdesk::StandInLastShown(), "conversation: WELCOME TO BRISKELL CUSTOMER SUPPORT CENTER!");
  EXPECT_EQ(HelpDeskManager::Instance().messageCount, 0);
  HelpDeskManager::Instance().ShowFAQ();
  EXPECT_EQ(sdk::helpdesk::StandInLastShown(), "faq");
}

class NotificationTest : public PlatformServicesTest {
 protected:
  void SetUp() override {
    PlatformServicesTest::SetUp();
    // Installed before the manager is made, so the manager never sees another clock. The function
    // holds a pointer to this fixture, which is why TearDown removes it before the fixture goes
    // away.
    NotificationManager::Clock = [this] { return clock_; };
    manager_ = NotificationManager::Instance();
  }
  void TearDown() override {
    NotificationManager::Clock = nullptr;
    PlatformServicesTest::TearDown();
  }
  // Time stands still unless a test moves it, so delivery times can be compared exactly.
  int64_t clock_ = 1767225600;
  NotificationManager* manager_ = nullptr;
};

// Built on the plain services fixture, because NotificationTest makes the manager in its SetUp and
// the first check here needs that there is none yet. Merely asking whether notifications are
// enabled creates it, and exactly one.
TEST_F(PlatformServicesTest, BaseNotificationAnswerMakesTheManager) {
  EXPECT_FALSE(NotificationManager::Exists());
  Vantix::PlatformInterface base;
  EXPECT_FALSE(base.IsNotificationsEnabled());
  EXPECT_TRUE(NotificationManager::Exists());
  EXPECT_EQ(world.FindObjectsOfType<NotificationManager>().size(), 1u);
}

TEST_F(NotificationTest, ChannelsAreSetUpOnceOnCreation) {
  // Asking again returns the same manager, and the two channels counted below show that nothing
  // was registered twice.
  EXPECT_EQ(NotificationManager::Instance(), manager_);
  EXPECT_EQ(manager_->sceneObject()->name(), "NotificationManager");
  auto channels = sdk::notifications::Channels();
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].id, "Vorle");
  EXPECT_EQ(channels[0].name, "Default");
  EXPECT_EQ(channels[0].description, "Generic notifications");
  EXPECT_EQ(channels[1].id, "news_push");
  EXPECT_EQ(channels[1].name, "News");
  EXPECT_EQ(channels[1].description, "News and promotions notifications");
  for (const auto& c : channels) {
    EXPECT_TRUE(c.showsBadge && c.enableVibration);
    EXPECT_FALSE(c.enableLights || c.highPriority);
    EXPECT_TRUE(c.vibrationPattern.empty());
  }
}

TEST_F(NotificationTest, ScheduledForTwoSecondsFiresOnceWhenTheClockGetsThere) {
  // Due at clock + 2. The frame at + 1 shows nothing and the frame at + 2 shows it; the extra
  // frame at the same time and the one at + 12 must not show it again, hence the count of exactly
  // 1.
  manager_->ScheduleNotifi("Energy full", "Come back and play", 2);
  auto pending = sdk::notifications::Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].deliveryTime, clock_ + 2);
  EXPECT_EQ(pending[0].largeIcon, "notification");
  EXPECT_EQ(pending[0].smallIcon, "small");
  EXPECT_FALSE(pending[0].autoCancel);
  EXPECT_TRUE(Has(ReadFile(sdk::notifications::SchedulePath()), "Energy full")) << "the schedule is kept in a file";
  clock_ += 1;
  Frame();
  EXPECT_FALSE(Logged("[Notification] Energy full: Come back and play"));
  clock_ += 1;
  Frame();
  Frame();
  clock_ += 10;
  Frame();
  auto log = LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "[Notification] Energy full: Come back and play"), 1);
  EXPECT_TRUE(sdk::notifications::Pending().empty());
}

TEST_F(NotificationTest, CancelAllRemovesPendingOnes) {
  manager_->ScheduleNotifi("A", "a", 5);
  manager_->ScheduleNotifi("B", "b", 60);
  ASSERT_EQ(sdk::notifications::Pending().size(), 2u);
  manager_->CancelAllNotifi();
  EXPECT_TRUE(sdk::notifications::Pending().empty());
  // Moves past both delivery times, 5 and 60 seconds ahead, so a notification that had survived
  // the cancel would be due in this frame.
  clock_ += 120;
  Frame();
  EXPECT_FALSE(Logged("[Notification] A: a"));
  // The file has to be emptied along with the list in memory, or a cancelled notification would
  // come back when the schedule is next loaded.
  EXPECT_FALSE(Has(ReadFile(sdk::notifications::SchedulePath()), "\"A\""));
}

TEST_F(NotificationTest, ZeroSecondsIsNowAndAServiceErrorOnlyLogs) {
  manager_->ScheduleNotifi("Now", "now", 0);
  ASSERT_EQ(sdk::notifications::Pending().size(), 1u);
  // A delay of 0 is still scheduled, with the current time as its delivery time.
  EXPECT_EQ(sdk::notifications::Pending()[0].deliveryTime, clock_);
  sdk::notifications::StandInFailNextSchedule("the service is busy");
  manager_->ScheduleNotifi("Lost", "lost", 5);
  // Still 1, which is "Now": the failed one was not added, and the service's error went to the log
  // instead of to the caller.
  EXPECT_EQ(sdk::notifications::Pending().size(), 1u);
  EXPECT_TRUE(Logged("[NotificationManager] ScheduleNotifi failed: the service is busy"));
}

TEST_F(NotificationTest, ScheduleOutlivesTheServiceAndRequestAuthorizationNeverCalls) {
  manager_->ScheduleNotifi("Later", "later", 30);
  sdk::notifications::ResetStandIn();  // as if the process ended
  // The service starts with nothing in memory here, so the pending entry checked next can only
  // have come from the schedule file.
  sdk::notifications::Initialize({});
  ASSERT_EQ(sdk::notifications::Pending().size(), 1u);
  EXPECT_EQ(sdk::notifications::Pending()[0].title, "Later");
  bool called = false;
  manager_->RequestAuthorization([&] { called = true; });
  // A few frames give a callback that was merely put off the chance to run; it must not come even
  // then.
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_FALSE(called);
  EXPECT_FALSE(manager_->IsNotificationsEnabled());
}

}  // namespace

namespace {

using Vantix::NotificationManager;

// Delays a script may pass by mistake: none of them overflows the delivery
// time, none past the horizon is scheduled, and each is said in a warning.
TEST_F(NotificationTest, DelaysPastTheHorizonAreRefusedAndNegativeOnesAreDueNow) {
  // Taken from the manager, so the rows just at and just past the limit follow it if it changes.
  constexpr int64_t kMax = NotificationManager::kMaxDelaySeconds;
  struct Case {
    int64_t seconds;
    std::optional<int64_t> delay;  // scheduled this far ahead; none: refused
    const char* warning;           // part of the warning line; empty: none
  };
  // kMax itself is still accepted and kMax + 1 is the first to be refused. The two extreme values
  // would overflow if they were added to or subtracted from the clock unchecked. The refused rows
  // come first because the due-now rows log the very line that a refused row checks is absent.
  const Case cases[] = {
      {std::numeric_limits<int64_t>::max(), std::nullopt, "is not scheduled"},
      {kMax + 1, std::nullopt, "is not scheduled"},
      {kMax, kMax, ""},
      {0, 0, ""},
      {-5, 0, "is negative"},
      {std::numeric_limits<int64_t>::min(), 0, "is negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    // Clears what the row before may have left pending, such as the one at kMax, so that the
    // counts below belong to this row alone.
    manager_->CancelAllNotifi();
    manager_->ScheduleNotifi("Chest", "ready", c.seconds);
    auto pending = sdk::notifications::Pending();
    // The search text includes the number of seconds, which differs from row to row, so a warning
    // from an earlier row cannot match. An empty warning is found in any line, so for the rows
    // without one the check means that there is no line at all about that delay.
    auto warned = [&] {
      for (const auto& line : LogLines())
        if (line.starts_with("[NotificationManager] a delay of " + std::to_string(c.seconds) + " seconds") &&
            line.find(c.warning) != std::string::npos)
          return true;
      return false;
    };
    EXPECT_EQ(warned(), *c.warning != '\0');
    if (!c.delay) {
      EXPECT_TRUE(pending.empty());
      Frame();
      EXPECT_FALSE(Logged("[Notification] Chest: ready")) << "a refused notification is never shown";
      continue;
    }
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].deliveryTime, clock_ + *c.delay);
    // Only a delay of 0 is due with the clock standing still; the one at kMax stays pending until
    // the next row cancels it.
    if (*c.delay == 0) {
      Frame();
      EXPECT_TRUE(sdk::notifications::Pending().empty()) << "due now: shown on the next frame";
    }
  }
}

}  // namespace
