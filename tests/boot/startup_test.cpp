/*
 * Starts the application manager with fake services and checks the order of start-up, the failure
 * and retry path, restarts and the side effects of a launch. The fakes append each service call to
 * one list, and the view's states are read back from the log, so order is checked by comparing
 * lists. Scripted results decide whether each content check succeeds. Start-up and restart run as
 * routines, so a test must run enough frames before it looks. The last tests slow single stages
 * down so that a retry overlaps start-up still in progress.
 */
#include "boot_fixture.h"
#include "engine/tween.h"
#include "engine/world.h"

namespace {

class QuietPlatform : public Vantix::PlatformInterface {
 public:
  bool GetLogFlag() override { return false; }
};

TEST_F(BootTest, OrderedStartupRunsEveryStageInOrderAndReachesTheInitialScene) {
  ApplicationManager* app = StartScene();
  ASSERT_NE(app, nullptr);
  Frames(30);
  // DownLoadUpdate is absent because no download was reported in this run.
  EXPECT_EQ(States(), (std::vector<std::string>{"BeginInit", "CheckGrayRelease", "CheckUpdate", "HotfixFinish", "SwitchScene"}));
  std::vector<std::string> got = services->calls;
  // The Lua host's lists are cleared before the pool: compare as the restart orders them.
  std::vector<std::string> restartOrder{"LuaClearComponentsUpdate", "ErrorMonitorResetDatas", "PoolClear", "Recycle:off"};
  // Splits the calls in two: what comes before is start-up proper, and from here on it is the
  // restart that start-up ends with.
  auto at = std::find(got.begin(), got.end(), "LuaClearComponentsUpdate");
  ASSERT_NE(at, got.end());
  EXPECT_TRUE(std::equal(restartOrder.begin(), restartOrder.end(), at));
  EXPECT_EQ(std::vector<std::string>(got.begin(), at),
            (std::vector<std::string>{"AnalyticsCheck", "NetLibInit", "ErrorMonitorInit", "CheckRemoteHotfixFolder",
                                      "AddressableInit", "InitializeCatalog", "TryHotfix:Default,Lua", "LocalizationInit",
                                      "GameTextInit", "PoolInit"}));
  // The scene load has to come last, after the clean-up calls of the restart.
  EXPECT_EQ(got.back(), "LoadScene:Init");
  EXPECT_EQ(app->initialSceneLoads(), 1);
  EXPECT_NE(world.FindByName("Marker"), nullptr);
  EXPECT_EQ(world.FindByName("[ApplicationManager]"), app->sceneObject());  // named and surviving
  EXPECT_EQ(LogCount("本地文件存储路径:\n " + platform::WritableDataFolder() + "/"), 1);
  EXPECT_EQ(LogCount("[Addressable]Hotfix download finish"), 1);
  EXPECT_EQ(engine::Application::targetFrameRate(), 60);
}

TEST_F(BootTest, FailedContentCheckThenRetryReachesTheInitialSceneExactlyOnce) {
  // One result for each content check: start-up's own check fails and the retry's succeeds.
  services->hotfixResults = {false, true};
  ApplicationManager* app = StartScene();
  Frames(30);
  EXPECT_TRUE(app->bHotfixError);
  EXPECT_EQ(app->initialSceneLoads(), 0);
  EXPECT_EQ(LogCount("[Addressable]Hotfix error, can't start game"), 1);
  // After the failure start-up must stop short of the scene, leaving it to the retry to load it.
  EXPECT_EQ(services->Count("LoadScene:Init"), 0);
  PreInitView* view = app->preInitView();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->IsErrorWindowOpen());
  ASSERT_TRUE(view->_retryButton);
  view->_retryButton->Click();
  Frames(30);
  EXPECT_FALSE(app->bHotfixError);
  EXPECT_EQ(app->initialSceneLoads(), 1);
  EXPECT_EQ(services->Count("LoadScene:Init"), 1);
  EXPECT_NE(world.FindByName("Marker"), nullptr);
  // The retry passed through the remote-content states again.
  std::vector<std::string> states = States();
  // Only the last four are compared; the states of the failed first pass come before them.
  std::vector<std::string> tail(states.end() - 4, states.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"CheckGrayRelease", "CheckUpdate", "HotfixFinish", "SwitchScene"}));
}

// A full disk is the player's to fix: the window says so, with what the
// content needs and what is free; the next failure, a network one, says that.
TEST_F(BootTest, FailedUpdateOnAFullDiskIsToldAsSuchAndRetryGoesOn) {
  services->hotfixResults = {false, false, true};
  // 5.0 * 1048576 is 5242880 bytes, shown as 5.0 MB, and 1536 / 1024 gives 1.5 KB. The player's
  // text uses these units while the log line below keeps the bytes.
  services->shortage = StorageShortage{5.0 * 1048576, 1536};
  ApplicationManager* app = StartScene();
  Frames(30);
  PreInitView* view = app->preInitView();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->IsErrorWindowOpen());
  ASSERT_TRUE(view->_errorText);
  EXPECT_EQ(view->_errorText->text, "Not enough free space: the game content needs 5.0 MB, 1.5 KB are free. Free some space, then retry.");
  EXPECT_EQ(LogCount("[PreInitView] the remote content could not be stored: 5242880 bytes needed, 1536 bytes free"), 1);
  EXPECT_EQ(LogCount("[PreInitView] the remote content could not be updated"), 0);

  // The second check fails too, but with no shortage set the same window must now tell of a
  // network error.
  services->shortage.reset();
  view->_retryButton->Click();
  Frames(30);
  // The view is asked for again instead of assuming that the retry kept it.
  view = app->preInitView();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->IsErrorWindowOpen());
  EXPECT_EQ(view->_errorText->text, "Network error: the game content could not be updated.");
  // Still one in total, so the disk failure was not logged as a network failure as well.
  EXPECT_EQ(LogCount("[PreInitView] the remote content could not be updated"), 1);

  view->_retryButton->Click();
  Frames(30);
  EXPECT_FALSE(app->bHotfixError);
  EXPECT_EQ(app->initialSceneLoads(), 1);
}

TEST_F(BootTest, RestartWhileTheContentCheckFailedOnlyLogs) {
  ApplicationManager* app = StartScene();
  Frames(30);
  services->calls.clear();
  // Set by hand after a good start, so that Restart alone is under test. The flag must stop it
  // before it touches any service, and the load count stays at start-up's 1.
  app->bHotfixError = true;
  app->Restart();
  Frames(3);
  EXPECT_TRUE(services->calls.empty());
  EXPECT_EQ(LogCount("[Addressable]Hotfix error, can't start game"), 1);
  EXPECT_EQ(app->initialSceneLoads(), 1);
}

// Two reports are made, yet the state appears once in the list, since the view logs a state only
// when it changes.
TEST_F(BootTest, DownloadReportsEnterDownLoadUpdateOnEveryReport) {
  services->downloads = {{0.25f, 2097152.0}, {1.0f, 2097152.0}};
  StartScene();
  Frames(30);
  EXPECT_EQ(States(), (std::vector<std::string>{"BeginInit", "CheckGrayRelease", "CheckUpdate", "DownLoadUpdate",
                                                "HotfixFinish", "SwitchScene"}));
}

TEST_F(BootTest, FirstOpenTimeIsRecordedOnceAndKeptByLaterLaunches) {
  StartScene();
  Frames(5);
  int first = engine::PlayerPrefs::GetInt("FirstOpenTime");
  EXPECT_GT(first, 1600000000);
  // A marker in place of the recorded time: if the second call wrote again, the current time would
  // replace it.
  engine::PlayerPrefs::SetInt("FirstOpenTime", 12345);
  engine::PlayerPrefs::Save();
  engine::PlayerPrefs::Reload();  // as a second launch reads it
  ApplicationManager::RecordFirstOpenTime();
  EXPECT_EQ(engine::PlayerPrefs::GetInt("FirstOpenTime"), 12345);
}

TEST_F(BootTest, LoggingDisabledKeepsOnlyErrorKinds) {
  Vantix::PlatformInterface::SetInstance(std::make_unique<QuietPlatform>());
  StartScene();
  Frames(5);
  // Drops what start-up logged, so that the list below holds just these five calls. Plain messages
  // and warnings are filtered out, and the exception is recorded by its message without the stack.
  log.clear();
  engine::Debug::Log("ordinary");
  engine::Debug::LogWarning("warned");
  engine::Debug::LogError("failed");
  engine::Debug::LogAssertion("asserted");
  engine::Debug::LogException("thrown", "stack");
  EXPECT_EQ(log, (std::vector<std::string>{"failed", "asserted", "thrown"}));
}

TEST_F(BootTest, LogViewerFollowsTheLogFlag) {
  // The scene that start-up goes on to is an empty one, so the viewer checked below can only come
  // from the start scene, where it is stored inactive.
  services->scenes["Init"] = R"({"name":"Init","objects":[]})";
  engine::SceneManager::LoadSceneFromJson(
      R"({"name":"Start","objects":[{"name":"App","components":[{"type":"ApplicationManager","fields":{"_initScene":"Init"}}]},
                                    {"name":"[LogViewer]","active":false}]})",
      engine::LoadSceneMode::Single);
  Frames(3);
  engine::SceneObject* viewer = world.FindByName("[LogViewer]", true);
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->activeSelf());
}

TEST_F(BootTest, AttributionStartsWithTheSettingsOfThisPlatform) {
  StartScene();
  Frames(3);
  ASSERT_TRUE(services->attribution);
  EXPECT_EQ(services->attribution->appToken, "demoandtok12");
  EXPECT_FALSE(services->attribution->sandbox);
  EXPECT_FALSE(services->attribution->verboseLog);
  EXPECT_TRUE(services->attribution->launchDeferredDeeplink);
  EXPECT_EQ(services->attribution->secretId, 1);
  // Looks at the last number of the secret, which would be wrong if the list were cut short or
  // reordered.
  EXPECT_EQ(services->attribution->secret[3], 404u);
}

TEST_F(BootTest, LanguageRestartAppliesTheLanguageThenRestarts) {
  ApplicationManager* app = StartScene();
  Frames(30);
  // Keeps start-up's own scene load out of the list; otherwise the search below would find that
  // load instead of the restart's.
  services->calls.clear();
  app->LocalizationRestart();
  Frames(10);
  auto update = std::find(services->calls.begin(), services->calls.end(), "TryUpdateLanguage");
  auto load = std::find(services->calls.begin(), services->calls.end(), "LoadScene:Init");
  ASSERT_NE(update, services->calls.end());
  ASSERT_NE(load, services->calls.end());
  // The language has to be applied first, since the reloaded scene builds its texts from it.
  EXPECT_LT(update, load);
  EXPECT_EQ(app->initialSceneLoads(), 2);
}

TEST_F(BootTest, RestartDiscardsRunningTweens) {
  ApplicationManager* app = StartScene();
  Frames(30);
  engine::SceneObject* o = world.CreateObject("spinning");
  engine::Tweens::Scale(&o->transform(), {3, 3, 3}, 10);
  app->Restart();
  // Checked without running a frame: the ten-second tween has to be dropped inside Restart itself.
  EXPECT_EQ(engine::Tweens::ActiveCount(), 0);
}

}  // namespace

namespace {

// Holds the language stage open for twenty frames, so that a test can act while start-up is still
// running.
class SlowLanguage : public FakeServices {
 public:
  engine::Routine LocalizationInit() override {
    calls.push_back("LocalizationInit");
    for (int i = 0; i < 20; ++i) co_await engine::NextFrame{};
  }
};

TEST_F(BootTest, ARetryDuringStartUpStillReachesTheInitialSceneOnce) {
  auto slow = std::make_unique<SlowLanguage>();
  // The plain pointer is taken before the move. Install then owns the object, and the test keeps
  // using it through this pointer.
  services = slow.get();
  StartupServices::Install(std::move(slow));
  services->hotfixResults = {false, true};
  ApplicationManager* app = StartScene();
  Frames(8);  // the check failed; start-up goes on with the language
  ASSERT_TRUE(app->bHotfixError);
  PreInitView* view = app->preInitView();
  ASSERT_NE(view, nullptr);
  view->_retryButton->Click();
  // If both clicks were obeyed, the content check would run a third time, for which no result is
  // scripted, and the scene could be loaded twice.
  view->_retryButton->Click();  // a second retry while the first runs is ignored
  Frames(60);
  EXPECT_EQ(app->initialSceneLoads(), 1);
  EXPECT_EQ(services->Count("LoadScene:Init"), 1);
  EXPECT_FALSE(app->bHotfixError);
}

}  // namespace

namespace {

// Start-up's later stages take as many frames as a case says; each records
// when it has ended. The second content check (the retry's) can be slowed too.
class SlowStages : public FakeServices {
 public:
  int languageFrames = 0;
  int textFrames = 0;
  int retryCheckFrames = 0;
  // Counts the content checks, so that the first, start-up's own, can be told from the retry's.
  int tryHotfixCalls = 0;

  engine::Routine LocalizationInit() override {
    calls.push_back("LocalizationInit");
    for (int i = 0; i < languageFrames; ++i) co_await engine::NextFrame{};
    // Recorded after the wait, so that a test can see whether a stage had ended, and not only
    // begun, when something else happened.
    calls.push_back("LocalizationInit:end");
  }
  engine::Routine GameTextInit() override {
    calls.push_back("GameTextInit");
    for (int i = 0; i < textFrames; ++i) co_await engine::NextFrame{};
    calls.push_back("GameTextInit:end");
  }
  engine::Routine TryHotfix(std::vector<std::string> labels, std::function<void(bool)> result,
                            std::function<void(float, double)> download) override {
    // Only the second call is delayed. The result and the reports still come from the base class,
    // run as an inner routine.
    if (++tryHotfixCalls == 2)
      for (int i = 0; i < retryCheckFrames; ++i) co_await engine::NextFrame{};
    engine::Routine inner = FakeServices::TryHotfix(std::move(labels), std::move(result), std::move(download));
    co_await inner;
  }
};

TEST_F(BootTest, ARetryDuringStartUpRestartsOnlyAfterStartUpsOwnStepsEnded) {
  struct Case {
    const char* name;
    int languageFrames, textFrames, retryCheckFrames;
  };
  // The first two cases make the retry finish while start-up is still busy; in the third start-up
  // is done long before the retry's check ends. The restart has to wait for the slower side each
  // time.
  const Case cases[] = {
      {"slow language", 25, 0, 0},
      {"slow text tables", 0, 25, 0},
      {"retry outlasts start-up", 0, 0, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto slow = std::make_unique<SlowStages>();
    slow->languageFrames = c.languageFrames;
    slow->textFrames = c.textFrames;
    slow->retryCheckFrames = c.retryCheckFrames;
    slow->hotfixResults = {false, true};
    // Has to come before Install replaces the services, since the old routines may still be using
    // them.
    world.DestroyAll();  // the previous case's managers and routines
    services = slow.get();
    StartupServices::Install(std::move(slow));
    ApplicationManager* app = StartScene();
    ASSERT_NE(app, nullptr);
    // Retry as soon as the failed check opens the error window.
    for (int i = 0; i < 30 && !(app->preInitView() && app->preInitView()->IsErrorWindowOpen()); ++i) Frames(1);
    PreInitView* view = app->preInitView();
    ASSERT_TRUE(view && view->IsErrorWindowOpen());
    view->_retryButton->Click();
    // Long enough for the slowest case, 25 extra frames, with the restart after it.
    Frames(90);

    const std::vector<std::string>& calls = services->calls;
    auto load = std::find(calls.begin(), calls.end(), "LoadScene:Init");
    ASSERT_NE(load, calls.end());
    // A step that never ran gives calls.end(), which is not before the load either, so a skipped
    // step fails here just like a late one.
    for (const char* step : {"LocalizationInit:end", "GameTextInit:end", "PoolInit"})
      EXPECT_LT(std::find(calls.begin(), calls.end(), step), load) << step << " came after the restart";
    EXPECT_EQ(services->Count("LoadScene:Init"), 1);
    EXPECT_EQ(app->initialSceneLoads(), 1);
    EXPECT_FALSE(app->bHotfixError);
  }
}

}  // namespace
