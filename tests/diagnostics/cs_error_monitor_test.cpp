// The monitor's collecting, queueing, recovery and server time, without a
// gateway (nothing here reaches the network).
#include "diagnostics/cs_error_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "boot/pre_init.h"
#include "engine/player_prefs.h"
#include "engine/ui.h"
#include "monitor_fixture.h"

namespace {

using platform::LogType;

// Counts occurrences that do not overlap, since each search resumes after the whole of the last
// match. The part must not be empty: the position would then stop advancing and the loop would not
// end.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
  return n;
}

// Gives each test a fresh folder, settings and one monitor that is built but not yet initialised.
// Tests call Init themselves, so they can first plant preferences, a journal or a window loader
// for it to find.
class MonitorTest : public MonitorFixture {
 protected:
  void SetUp() override {
    SetUpFolderAndSettings(1);
    // This value is what the events carry as their network member, checked as "network":"0"
    // further down.
    engine::Application::OverrideReachability(0);
    monitor_ = NewMonitor(world_);
  }
  void TearDown() override {
    // The world goes before the folder: destroying the monitor still makes a batch of what is
    // pending, and its journal lives in that folder.
    world_.DestroyAll();
    TearDownFolder();
  }
  // Entries recorded so far: queued ones and those still gathered.
  int Recorded() const {
    // Every recorded entry opens with a "****" line, so counting those marks counts entries,
    // whether they are still gathered or already packed into queued events. Test messages must not
    // contain the mark themselves.
    int n = Count(monitor_->logContentStr, "****");
    for (const ReqData& r : monitor_->sendLogQueue)
      for (const std::string& m : r.messageList) n += Count(m, "****");
    return n;
  }
  engine::World world_;
  // Owned by world_. After DestroyAll this pointer is dangling, so tests that play a restart go on
  // with the pointer NewMonitor returns.
  CSErrorMonitor* monitor_ = nullptr;
};

TEST_F(MonitorTest, TheSameTextIsRecordedElevenTimesPerRun) {
  monitor_->Init();
  for (int i = 0; i < 20; ++i) monitor_->CollectLogMessage("same failure", "at frame", LogType::Error);
  // Of the 20 calls 11 are kept: two full groups of five become two queued batches, and the
  // eleventh stays gathered.
  EXPECT_EQ(Recorded(), 11);
  EXPECT_EQ(monitor_->sendLogQueue.size(), 2u);
  EXPECT_EQ(monitor_->logContentNum, 1);
  monitor_->ResetDatas();
  for (int i = 0; i < 20; ++i) monitor_->CollectLogMessage("same failure", "at frame", LogType::Exception);
  // ResetDatas starts the count per text again but keeps what was recorded, so 11 more make 22.
  EXPECT_EQ(Recorded(), 22);
}

TEST_F(MonitorTest, OnlyErrorKindsOutsideTheIgnoredPrefixesAreRecorded) {
  monitor_->Init();
  monitor_->AddLogIgnorePrefix("");  // an empty prefix would match everything: refused
  struct Case {
    const char* message;
    LogType type;
    bool recorded;
  };
  // The first two fall out by their type and the next two by their prefix, whichever error type
  // they have. The last one holds the same words further in, which must not count as a prefix
  // match.
  const Case cases[] = {
      {"plain line", LogType::Log, false},
      {"a warning", LogType::Warning, false},
      {"HTTP/1.1 404 Not Found: /hotfix/x", LogType::Error, false},
      {"HTTP/1.1 404 Not Found", LogType::Exception, false},
      {"an error", LogType::Error, true},
      {"an assertion", LogType::Assert, true},
      {"an exception", LogType::Exception, true},
      {"error: HTTP/1.1 404 Not Found", LogType::Error, true},
  };
  for (const Case& c : cases) {
    // Entries pile up over the cases, so each case is judged by the difference it makes. The texts
    // all differ, which keeps the limit per text out of play.
    const int before = Recorded();
    monitor_->CollectLogMessage(c.message, "stack", c.type);
    EXPECT_EQ(Recorded() - before, c.recorded ? 1 : 0) << c.message;
  }
}

TEST_F(MonitorTest, LuaLinesAreFramedWithoutTheirStackAndOthersWithIt) {
  monitor_->Init();
  monitor_->CollectLogMessage("LuaException: main.lua:3: boom", "lua stack", LogType::Exception);
  monitor_->CollectLogMessage("native failure", "frame 1\nframe 2", LogType::Error);
  // The script line gains the [Lua] tag and loses "lua stack"; the native one keeps both of its
  // frames. Each entry ends in a newline, so the next mark starts on a line of its own.
  EXPECT_EQ(monitor_->logContentStr, "****\n[Lua]LuaException: main.lua:3: boom\n****\nnative failure\nframe 1\nframe 2\n");
  EXPECT_EQ(monitor_->luaExceptionCount, 1);
}

TEST_F(MonitorTest, FiveEntriesMakeOneErrorEventWithItsMembersInOrder) {
  // The saved uid stands in as the userid for as long as the monitor's own userId is not set; the
  // end of this test sets it to 7, and that value wins.
  engine::PlayerPrefs::SetInt("uid", 42);
  monitor_->Init();
  for (int i = 0; i < 5; ++i) monitor_->CollectLogMessage("failure " + std::to_string(i), "s", LogType::Error);
  ASSERT_EQ(monitor_->sendLogQueue.size(), 1u);
  EXPECT_EQ(monitor_->logContentNum, 0);
  EXPECT_TRUE(monitor_->logContentStr.empty());
  const ReqData& r = monitor_->sendLogQueue.front();
  EXPECT_EQ(r.messageId, 0u);
  ASSERT_EQ(r.messageList.size(), 1u);
  const std::string& e = r.messageList[0];
  // Holds where the previous key was found. Each key must appear no earlier than that, which
  // checks the order of the members without fixing values that vary by machine or time. The first
  // key includes the opening brace and the last one the closing brace.
  size_t last = 0;
  for (const char* key : {"{\"token\":\"abcdef\", ", "\"channelid\":\"60\", ", "\"env\":\"1\", ", "\"os_name\":",
                          "\"os_version\":", "\"os_model\":", "\"event\":\"cserror\", ", "\"msg\":\"****\\nfailure 0\\ns\\n",
                          "\"client_time\":", "\"userid\":\"42\", ", "\"cs_time\":\"0\", ", "\"app_version\":\"2.7.5\", ",
                          "\"network\":\"0\"}"}) {
    const size_t at = e.find(key);
    ASSERT_NE(at, std::string::npos) << key << "\n" << e;
    EXPECT_GE(at, last) << key << "\n" << e;
    last = at;
  }
  // Error events leave the action member out altogether; BI events with an action do carry it.
  EXPECT_EQ(e.find("\"action\""), std::string::npos);
  monitor_->userId = 7;
  monitor_->SendBIInfo("net", "", "", "m");
  EXPECT_NE(monitor_->sendLogQueue.back().messageList[0].find("\"userid\":\"7\""), std::string::npos);
}

TEST_F(MonitorTest, BIInfoQueuesThePendingErrorLinesFirst) {
  monitor_->Init();
  monitor_->CollectLogMessage("first", "s", LogType::Error);
  monitor_->CollectLogMessage("second", "s", LogType::Error);
  // Two lines are too few to make an event by themselves, so the call has to flush them early. Its
  // arguments become event, action, scene and msg, in that order.
  monitor_->SendBIInfo("net", "ck_cat_f", "title", "net2");
  ASSERT_EQ(monitor_->sendLogQueue.size(), 2u);
  const std::string& errors = monitor_->sendLogQueue[0].messageList[0];
  const std::string& bi = monitor_->sendLogQueue[1].messageList[0];
  EXPECT_NE(errors.find("\"event\":\"cserror\""), std::string::npos);
  EXPECT_EQ(Count(errors, "****"), 2);
  EXPECT_NE(bi.find("\"event\":\"net\""), std::string::npos) << bi;
  EXPECT_NE(bi.find("\"action\":\"ck_cat_f\""), std::string::npos) << bi;
  EXPECT_NE(bi.find("\"scene\":\"title\""), std::string::npos) << bi;
  EXPECT_NE(bi.find("\"msg\":\"net2\""), std::string::npos) << bi;
  // Without pending lines only the BI event is queued.
  monitor_->SendBIInfo("net", "", "", "again");
  // Two entries before plus one now. An empty error event queued along with it would have made
  // four.
  EXPECT_EQ(monitor_->sendLogQueue.size(), 3u);
}

TEST_F(MonitorTest, The31stLuaErrorOpensTheWindowOnceUntilTheNextRestart) {
  std::vector<std::pair<std::string, engine::Transform*>> opened;
  // Records the request and answers at once with no window, so the test sees how often and under
  // which parent the monitor asks for one.
  CSErrorMonitor::WindowLoader = [&](const std::string& key, engine::Transform* parent, auto loaded) {
    opened.emplace_back(key, parent);
    loaded(nullptr);
  };
  monitor_->Init();
  auto luaErrors = [&](int n) {
    // The numbering restarts at e0 on each call, so no text comes up more than three times before
    // the reset, well under the limit of eleven.
    for (int i = 0; i < n; ++i) monitor_->CollectLogMessage("LuaException: e" + std::to_string(i), "", LogType::Exception);
  };
  luaErrors(30);
  EXPECT_TRUE(opened.empty());
  luaErrors(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first, "Assets/Prefabs/Window/ForceRestartWindowWithCanvas.prefab");
  EXPECT_EQ(opened[0].second, &monitor_->transform());
  luaErrors(20);
  // The count is already past 30 here, at 51 script errors; the window stays at one opening
  // because errorWindowOpened is set.
  monitor_->CollectLogMessage("not from a script", "", LogType::Error);
  EXPECT_EQ(opened.size(), 1u);
  monitor_->ResetDatas();
  EXPECT_FALSE(monitor_->errorWindowOpened);
  luaErrors(30);
  // The reset cleared the count as well as the flag: 30 errors are tolerated again, and the next
  // one opens a second window.
  EXPECT_EQ(opened.size(), 1u);
  // Past the tolerated count any error opens it, script or not.
  monitor_->CollectLogMessage("LuaException: last", "", LogType::Exception);
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(MonitorTest, ServerTimeIsZeroUntilItsDeltaIsSetAndNeverGoesBack) {
  EXPECT_EQ(monitor_->GetServerTime(), "0");
  monitor_->serverTimeDelta = 1000000;
  const long long first = std::stoll(monitor_->GetServerTime());
  EXPECT_GE(first, 1000000);
  monitor_->lastRecordCpuTime = 500000;
  // This is 1000000 + 500000: the last recorded clock value is used when the running clock is
  // behind it. The test relies on that clock not having reached 500000 yet.
  EXPECT_EQ(monitor_->GetServerTime(), "1500000");
  EXPECT_EQ(monitor_->lastRecordCpuTime, 500000);
}

TEST_F(MonitorTest, ACorruptSavedLogIsDroppedWithAClearLineAndStartGoesOn) {
  // Cut off in the middle of the list, as a half-written value would be.
  engine::PlayerPrefs::SetString(CSErrorMonitor::SavedErrorLogsKey, "{\"messageId\":12,\"messageList\":[");
  engine::PlayerPrefs::SetString(CSErrorMonitor::SavedErrorLogMessageIdsKey, "not json");
  std::vector<std::string> errors;
  // Subscribed before Init, because both complaints are logged while it runs, and removed
  // afterwards because the callback writes to a local vector. The ids are read before the batches,
  // which fixes the order of the two lines.
  int sub = platform::Logger::Subscribe([&](std::string_view m, std::string_view, LogType t) {
    if (t == LogType::Error) errors.emplace_back(m);
  });
  monitor_->Init();
  platform::Logger::Unsubscribe(sub);
  EXPECT_TRUE(monitor_->Initialized());
  EXPECT_TRUE(monitor_->sendLogQueue.empty());
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("confirmed message ids are unreadable"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("saved ErrorLog is unreadable and was dropped"), std::string::npos) << errors[1];
  engine::PlayerPrefs::Reload();  // what is on disk
  EXPECT_EQ(engine::PlayerPrefs::GetString(CSErrorMonitor::SavedErrorLogsKey), "");
  EXPECT_EQ(engine::PlayerPrefs::GetString(CSErrorMonitor::SavedErrorLogMessageIdsKey), "");
  // The two lines themselves are reported like any error.
  monitor_->DrainLogInbox();
  EXPECT_EQ(monitor_->logContentNum, 2);
}

TEST_F(MonitorTest, SavedBatchesOfAnOlderInstallMoveIntoTheJournalOnceWithTheirIds) {
  ReqData confirmed, waiting;
  confirmed.messageId = 41;
  confirmed.messageList = {"{\"a\":\"1\"}"};
  waiting.messageId = 42;
  waiting.messageList = {"{\"b\":\"2\"}"};
  engine::PlayerPrefs::SetString(CSErrorMonitor::SavedErrorLogsKey, SavedBatchesToJson({confirmed, waiting}));
  // Marks batch 41 as confirmed, so it is dropped during the move and 42 alone is queued.
  engine::PlayerPrefs::SetString(CSErrorMonitor::SavedErrorLogMessageIdsKey, R"({"41":true})");
  monitor_->Init();
  ASSERT_EQ(monitor_->sendLogQueue.size(), 1u);
  // A copy, because the queue it comes from goes away with the first monitor, and its numbers are
  // compared again after the restart.
  const ReqData migrated = monitor_->sendLogQueue.front();
  EXPECT_EQ(migrated.messageId, 42u);
  EXPECT_EQ(migrated.messageList, std::vector<std::string>{"{\"b\":\"2\"}"});
  EXPECT_NE(migrated.batchSeq, 0u);
  // The preferences no longer hold the queue, on disk either.
  engine::PlayerPrefs::Reload();
  EXPECT_EQ(engine::PlayerPrefs::GetString(CSErrorMonitor::SavedErrorLogsKey), "");
  EXPECT_EQ(engine::PlayerPrefs::GetString(CSErrorMonitor::SavedErrorLogMessageIdsKey), "");
  // The next start finds it in the journal, as the same batch, and takes nothing over again,
  // even if the preferences still held the old keys (a kill before they were saved).
  world_.DestroyAll();
  engine::PlayerPrefs::SetString(CSErrorMonitor::SavedErrorLogsKey, SavedBatchesToJson({waiting}));
  CSErrorMonitor* next = NewMonitor(world_);
  next->Init();
  ASSERT_EQ(next->sendLogQueue.size(), 1u);
  EXPECT_EQ(next->sendLogQueue.front().messageId, 42u);
  // Equal sequence numbers prove that the batch came from the journal. Taking it over again from
  // the planted preferences would have queued a second batch or given it new numbers.
  EXPECT_EQ(next->sendLogQueue.front().batchSeq, migrated.batchSeq);
  EXPECT_EQ(next->sendLogQueue.front().eventSeqs, migrated.eventSeqs);
  EXPECT_EQ(engine::PlayerPrefs::GetString(CSErrorMonitor::SavedErrorLogsKey), "");
}

TEST_F(MonitorTest, EveryLineAndEventIsOnDiskAtTheEndOfTheFrameThatRaisedIt) {
  monitor_->Init();
  const auto onDisk = [&] {
    // A second journal object on the same folder sees what has reached the disk, not what the
    // monitor holds in memory.
    ReportJournal reader;  // what a start after a kill now would read
    EXPECT_TRUE(reader.Open(dir_.string()));
    return std::make_pair(reader.PendingLines().size(), reader.Events().size());
  };
  // These lines are merely handed over here. SendBIInfo has to collect them before it queues its
  // own event, otherwise the BI event would not come third, as events[2] shows below.
  for (int i = 0; i < 7; ++i) platform::Logger::Write(LogType::Error, "failure " + std::to_string(i), "stack");
  monitor_->SendBIInfo("shop", "buy", "", "bi message");
  // Buffered until the frame ends: one sync per frame, not one per line.
  EXPECT_EQ(onDisk(), std::make_pair(size_t{0}, size_t{0}));
  monitor_->EndFrame();
  // Five lines made an event; the other two and the BI event's lines are one more event; the BI event.
  EXPECT_EQ(onDisk(), std::make_pair(size_t{0}, size_t{3}));
  platform::Logger::Write(LogType::Error, "one more", "stack");
  monitor_->EndFrame();
  EXPECT_EQ(onDisk(), std::make_pair(size_t{1}, size_t{3}));
  // A start after a kill takes it all back: the pending line too.
  // (The forced send on destruction has no gateway: it makes one batch of them, confirmed by nobody.)
  world_.DestroyAll();
  CSErrorMonitor* next = NewMonitor(world_);
  next->Init();
  ASSERT_EQ(next->sendLogQueue.size(), 1u);
  const std::vector<std::string>& events = next->sendLogQueue[0].messageList;
  // Three events from the journal, and a fourth made from the single pending line.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(Count(events[0], "****"), 5);
  EXPECT_NE(events[2].find("\"msg\":\"bi message\""), std::string::npos);
  EXPECT_NE(events[3].find("one more"), std::string::npos);
}

TEST_F(MonitorTest, LinesAKilledRunLeftPendingBecomeItsOwnEventAtTheNextStart) {
  {
    // The inner block closes this journal before Init opens the same folder.
    ReportJournal earlier;  // a run killed with three lines gathered
    ASSERT_TRUE(earlier.Open(dir_.string()));
    for (int i = 0; i < 3; ++i) earlier.AppendLine("****\nearlier " + std::to_string(i) + "\n");
  }
  monitor_->Init();
  ASSERT_EQ(monitor_->sendLogQueue.size(), 1u);
  const std::string& event = monitor_->sendLogQueue[0].messageList[0];
  // The closing quote straight after the third line shows that the msg holds these three lines and
  // nothing else.
  EXPECT_NE(event.find("\"msg\":\"****\\nearlier 0\\n****\\nearlier 1\\n****\\nearlier 2\\n\""), std::string::npos) << event;
  EXPECT_EQ(monitor_->logContentNum, 0);
  // This run's lines are gathered apart, and on disk as pending lines again.
  monitor_->CollectLogMessage("now", "stack", LogType::Error);
  monitor_->EndFrame();
  ReportJournal reader;
  ASSERT_TRUE(reader.Open(dir_.string()));
  // The earlier lines must no longer be pending, or another start would turn them into an event a
  // second time.
  EXPECT_EQ(reader.PendingLines(), std::vector<std::string>{"****\nnow\nstack\n"});
  EXPECT_EQ(reader.Events().size(), 1u);
}

TEST_F(MonitorTest, LinesLoggedFromAnyThreadAreCollectedOnTheMainThread) {
  monitor_->Init();
  std::thread other([] { platform::Logger::Write(LogType::Error, "from a worker", "worker stack"); });
  // Joining first makes sure the line has been handed over, so the zero below means it is waiting,
  // not that it has yet to be written.
  other.join();
  EXPECT_EQ(monitor_->logContentNum, 0);  // handed over, not yet collected
  monitor_->Update();
  EXPECT_EQ(monitor_->logContentStr, "****\nfrom a worker\nworker stack\n");
}

// Once a text is capped its lines are dropped where they are logged; the
// script errors among them still count towards the force-restart window.
TEST_F(MonitorTest, LinesOfACappedTextStillCountAsScriptErrorsFromAnyThread) {
  int opened = 0;
  CSErrorMonitor::WindowLoader = [&](const std::string&, engine::Transform*, auto loaded) {
    ++opened;
    loaded(nullptr);
  };
  monitor_->Init();
  // Waits for its thread to finish, so each Update below sees all the lines logged before it.
  auto logFromWorker = [](const std::string& text, int times) {
    std::thread worker([&] {
      for (int i = 0; i < times; ++i) platform::Logger::Write(LogType::Exception, text, "stack");
    });
    worker.join();
  };
  logFromWorker("LuaException: same", 11);
  monitor_->Update();
  EXPECT_EQ(Recorded(), 11);
  // All 19 are over the limit and go unrecorded, yet they bring the script errors to 11 + 19 = 30,
  // the last tolerated count.
  logFromWorker("LuaException: same", 19);
  logFromWorker("capped elsewhere", 1);
  monitor_->Update();
  EXPECT_EQ(Recorded(), 12);  // the other text only
  EXPECT_EQ(opened, 0);       // 30 script errors
  logFromWorker("LuaException: same", 1);
  monitor_->Update();
  EXPECT_EQ(opened, 1);

  // A new run records the text again; a prefix added later covers it.
  monitor_->ResetDatas();
  logFromWorker("LuaException: same", 11);
  monitor_->Update();
  // The 12 from before plus 11 for the new run.
  EXPECT_EQ(Recorded(), 23);
  monitor_->AddLogIgnorePrefix("LuaException: sa");
  logFromWorker("LuaException: same", 40);
  monitor_->Update();
  EXPECT_EQ(Recorded(), 23);
  // The 40 ignored lines are not counted as script errors either. Had they been, 11 + 40 = 51
  // would have passed the limit and opened the window again.
  EXPECT_EQ(monitor_->luaExceptionCount, 11);
  EXPECT_EQ(opened, 1);
}

TEST_F(MonitorTest, TheLoadedWindowSitsAtZeroUnderTheMonitorAndShowsTheDescription) {
  engine::Text* desc = nullptr;
  CSErrorMonitor::WindowLoader = [&](const std::string&, engine::Transform* parent, auto loaded) {
    engine::SceneObject* window = world_.CreateObject("ForceRestartWindowWithCanvas");
    window->transform().SetParent(parent);
    // Deliberately away from zero, so the check below can tell that the monitor moved the window.
    window->transform().SetLocalPosition({3, 4, 5});
    auto* component = window->AddComponent<ForceRestartWindow>();
    desc = world_.CreateObject("desc")->AddComponent<engine::Text>();
    component->m_descText = desc;
    // Comes last, since the monitor fills in the description through m_descText when it receives
    // the window.
    loaded(window);
  };
  monitor_->Init();
  CSErrorMonitor::OpenForceRestartWindow("force_restart_desc");
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->text, "force_restart_desc");  // no text model: the key itself
  ASSERT_EQ(monitor_->transform().childCount(), 1);
  const engine::Vec3 at = monitor_->transform().GetChild(0)->localPosition();
  EXPECT_EQ(at.x + at.y + at.z, 0.0f);
  EXPECT_TRUE(monitor_->errorWindowOpened);
  // The window is already open, so this call must not reach the loader, which would add a second
  // child.
  CSErrorMonitor::OpenForceRestartWindow("force_restart_desc");
  EXPECT_EQ(monitor_->transform().childCount(), 1);
}

}  // namespace
