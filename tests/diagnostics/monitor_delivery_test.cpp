// The monitor over the real gateway and network engine against the loopback
// development server, whose data-and-BI service keeps each batch once per
// message id and can be made to fail, stall or drop its answers.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <fstream>
#include <thread>

#include "dev_server.h"
#include "diagnostics/crash_report.h"
#include "engine/debug.h"
#include "gateway/net_lib_manager.h"
#include "gateway/service_channels.h"
#include "monitor_fixture.h"
#include "netlib/network_client.h"

namespace {

using engine::PlayerPrefs;

// The "msg" of every event of a request body.
std::vector<std::string> Messages(const std::string& body) {
  std::vector<std::string> out;
  rapidjson::Document doc;
  doc.Parse(body.c_str());
  // A body that isn't an object with "data" gives an empty list, so a comparison fails instead of
  // the parser. Each event must have a "msg" string.
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("data")) return out;
  for (const auto& e : doc["data"].GetArray()) out.emplace_back(e["msg"].GetString());
  return out;
}

class MonitorDelivery : public MonitorFixture {
 protected:
  void SetUp() override {
    server_ = std::make_unique<DevServer>(DevServerOptions{});
    server_->Start();
    SetUpFolderAndSettingsText(Settings(server_->HttpPort()));
    ServiceChannels::Install(nullptr);
    engine::Application::OverrideReachability(2);
    engine_ = std::make_unique<NetLib::NetworkClient>();
    gateway_ = world_.CreateObject("NetLibManager")->AddComponent<NetLibManager>();
    gateway_->Init();
    monitor_ = NewMonitor(world_);
    // Short back-off, so that retries come within the tests' time (the back-off itself is tested on its own).
    monitor_->backoffBaseSeconds = 0.02;
    monitor_->backoffCapSeconds = 0.1;
    monitor_->Init();
  }
  void TearDown() override {
    world_.DestroyAll();
    server_.reset();
    TearDownFolder();
  }
  virtual std::string Settings(int port) const { return LoopbackServiceSettings(port); }
  // Runs frames (gateway step, then the monitor) until `done` holds; at most
  // 40 s: a stalled answer takes the request's 8 s timeout, and a loaded
  // machine stretches the one-second checks that notice it.
  bool Frames(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      gateway_->Step();
      monitor_->Update();
      monitor_->EndFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // What a start after a kill now would find in the journal.
  std::vector<ReqData> OnDisk() const {
    ReportJournal reader;
    EXPECT_TRUE(reader.Open(dir_.string()));
    std::vector<ReqData> out;
    for (const auto& [seq, text] : reader.Events()) {
      ReqData r;
      r.messageList = {text};
      r.eventSeqs = {seq};
      r.batchSeq = reader.BatchOf(seq);
      if (r.batchSeq) r.messageId = reader.Batches().at(r.batchSeq).messageId;
      out.push_back(r);
    }
    return out;
  }
  bool JournalDrained() const { return OnDisk().empty(); }
  // Every message the service kept, in order.
  std::vector<std::string> KeptMessages() const {
    std::vector<std::string> all;
    for (const BiBatch& b : server_->Bi().Batches())
      for (std::string& m : Messages(b.body)) all.push_back(std::move(m));
    return all;
  }

  std::unique_ptr<DevServer> server_;
  std::unique_ptr<NetLib::NetworkClient> engine_;  // outlives the world's gateway
  engine::World world_;
  NetLibManager* gateway_ = nullptr;
  CSErrorMonitor* monitor_ = nullptr;
};

TEST_F(MonitorDelivery, FourErrorsThenAPauseSendOneEventOfFourEntries) {
  for (int i = 0; i < 4; ++i) engine::Debug::LogError("checkout failed " + std::to_string(i));
  monitor_->OnApplicationPause(true);
  ASSERT_TRUE(Frames([&] { return server_->Bi().Batches().size() == 1 && JournalDrained(); }));
  const BiBatch batch = server_->Bi().Batches()[0];
  EXPECT_NE(batch.messageId, 0u);
  EXPECT_EQ(batch.clientHeader.rfind("ver(1.0);game(tembra4#C60#2.7.5#abroad);device(", 0), 0u) << batch.clientHeader;
  EXPECT_TRUE(batch.clientHeader.ends_with(";app(0)")) << batch.clientHeader;
  EXPECT_TRUE(batch.body.starts_with("{\"data\":[{\"token\":\"abcdef\", ")) << batch.body;
  EXPECT_TRUE(batch.body.ends_with(",\"token\":\"abcdef\"}")) << batch.body;
  const std::vector<std::string> messages = Messages(batch.body);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("****\ncheckout failed 0\n", 0), 0u) << messages[0];
  size_t entries = 0;
  for (size_t pos = messages[0].find("****\n"); pos != std::string::npos; pos = messages[0].find("****\n", pos + 1)) ++entries;
  EXPECT_EQ(entries, 4u);
  EXPECT_TRUE(monitor_->sendLogQueue.empty());
  // Not in the preferences any more: the journal is the queue.
  PlayerPrefs::Reload();
  EXPECT_TRUE(PlayerPrefs::GetString(CSErrorMonitor::SavedErrorLogsKey).empty());
}

TEST_F(MonitorDelivery, QueuedEventsLeaveOnEvery31stReachableFrame) {
  monitor_->SendBIInfo("net", "ck_cat_f", "", "net2");
  // Thirty frames only count up. The next one starts the send.
  for (int i = 0; i < 30; ++i) monitor_->Update();
  EXPECT_FALSE(monitor_->isSending);
  monitor_->Update();
  EXPECT_TRUE(monitor_->isSending);
  ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.empty(); }));
  EXPECT_EQ(KeptMessages(), std::vector<std::string>{"net2"});

  // While the network is unreachable the frames are not counted and nothing leaves.
  engine::Application::OverrideReachability(0);
  // The gateway gets a step to take in the lost network before the monitor is asked to send.
  gateway_->Step();
  monitor_->SendBIInfo("net", "", "", "offline");
  const int counted = monitor_->frameCount;
  // 200 frames would be enough for six sends if they were counted.
  for (int i = 0; i < 200; ++i) monitor_->Update();
  EXPECT_EQ(monitor_->frameCount, counted);
  EXPECT_EQ(server_->Bi().Received(), 1);
  engine::Application::OverrideReachability(2);
  ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.empty(); }));
  EXPECT_EQ(KeptMessages(), (std::vector<std::string>{"net2", "offline"}));
}

TEST_F(MonitorDelivery, AFailingServiceGetsEachBatchOnceItRecoversUnderItsFirstId) {
  server_->Bi().SetFault(BiFault::Fail);
  monitor_->SendBIInfo("net", "", "", "one");
  monitor_->SendBIInfo("net", "", "", "two");
  ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.front().messageId != 0; }));
  const uint64_t firstId = monitor_->sendLogQueue.front().messageId;
  const uint64_t batchSeq = monitor_->sendLogQueue.front().batchSeq;
  ASSERT_TRUE(Frames([&] { return server_->Bi().Received() >= 3; }));
  EXPECT_TRUE(server_->Bi().Batches().empty());
  // The two events went together, and stay together under the same id and identity.
  ASSERT_EQ(monitor_->sendLogQueue.size(), 1u);
  EXPECT_EQ(monitor_->sendLogQueue.front().messageId, firstId);
  EXPECT_EQ(monitor_->sendLogQueue.front().batchSeq, batchSeq);
  EXPECT_EQ(OnDisk().size(), 2u);
  server_->Bi().SetFault(BiFault::None);
  ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.empty(); }));
  EXPECT_EQ(KeptMessages(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(server_->Bi().Batches()[0].messageId, firstId);
  EXPECT_EQ(server_->Bi().Duplicates(), 0);
  EXPECT_TRUE(JournalDrained());
}

TEST_F(MonitorDelivery, AnAnswerLostAfterTheBodyArrivedIsRetriedUnderTheSameIdAndKeptOnce) {
  // With both faults the service keeps the body, but the monitor never learns of it.
  for (BiFault fault : {BiFault::Drop, BiFault::Stall}) {
    SCOPED_TRACE(static_cast<int>(fault));
    server_->Bi().SetFault(fault);
    const int before = server_->Bi().Received();
    monitor_->SendBIInfo("net", "", "", "lost answer " + std::to_string(static_cast<int>(fault)));
    // A stalled answer ends with the request's 8 s timeout.
    ASSERT_TRUE(Frames([&] { return server_->Bi().Received() > before && !monitor_->isSending; }));
    // Frames returns as soon as the send has ended, with no step in between, so the retry is sure
    // to meet a working service.
    server_->Bi().SetFault(BiFault::None);
    ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.empty(); }));
  }
  // The numbers are the enum values: Drop, 3, runs before Stall, 2.
  EXPECT_EQ(KeptMessages(), (std::vector<std::string>{"lost answer 3", "lost answer 2"}));
  // Each fault causes one resend of a batch already kept: two in all.
  EXPECT_EQ(server_->Bi().Duplicates(), 2);
}

TEST_F(MonitorDelivery, AForcedSendDuringANormalOneCountsEveryEventOnce) {
  server_->Bi().SetFault(BiFault::Stall);
  monitor_->SendBIInfo("net", "", "", "in flight");
  ASSERT_TRUE(Frames([&] { return server_->Bi().Received() == 1; }));
  ASSERT_TRUE(monitor_->isSending);
  server_->Bi().SetFault(BiFault::None);
  monitor_->SendBIInfo("net", "", "", "queued later");
  monitor_->OnApplicationPause(true);
  ASSERT_TRUE(Frames([&] { return JournalDrained() && server_->Bi().Received() == 3; }));
  EXPECT_EQ(KeptMessages(), (std::vector<std::string>{"in flight", "queued later"}));
  EXPECT_EQ(server_->Bi().Duplicates(), 1);
  EXPECT_TRUE(monitor_->sendLogQueue.empty());
}

TEST_F(MonitorDelivery, AFailedForcedSendIsRecoveredAndSentLaterUnderItsId) {
  server_->Bi().SetFault(BiFault::Fail);
  engine::Debug::LogError("disk full");
  monitor_->OnApplicationPause(true);
  ASSERT_TRUE(Frames([&] { return !monitor_->sendLogQueue.empty(); }));
  const uint64_t id = monitor_->sendLogQueue.front().messageId;
  EXPECT_NE(id, 0u);
  // Kept on disk while unconfirmed, under its id.
  const std::vector<ReqData> saved = OnDisk();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].messageId, id);
  server_->Bi().SetFault(BiFault::None);
  ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.empty(); }));
  ASSERT_EQ(server_->Bi().Batches().size(), 1u);
  EXPECT_EQ(server_->Bi().Batches()[0].messageId, id);
  EXPECT_TRUE(JournalDrained());
}

TEST_F(MonitorDelivery, ACrashReportOfAnEarlierRunIsSentOnceAndDeletedOnceConfirmed) {
  namespace fs = std::filesystem;
  const std::string report = "signal 11 (SIGSEGV)\nbacktrace:\n";
  std::ofstream(dir_ / crash_report::kFileName) << report;
  // A report confirmed in a run that ended before deleting it (its event is behind the journal's sequence, gone).
  monitor_->SendBIInfo("net", "", "", "confirmed earlier");
  const uint64_t confirmedSeq = monitor_->sendLogQueue.back().eventSeqs[0];
  monitor_->OnApplicationPause(true);
  ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.empty(); }));
  const fs::path stale = dir_ / ("crash_report." + std::to_string(confirmedSeq) + ".queued");
  std::ofstream(stale) << "old";
  crash_report::SendPending(*monitor_, dir_.string());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(dir_ / crash_report::kFileName));
  ASSERT_EQ(monitor_->sendLogQueue.size(), 1u);
  const uint64_t seq = monitor_->sendLogQueue.front().eventSeqs[0];
  const fs::path queued = dir_ / ("crash_report." + std::to_string(seq) + ".queued");
  EXPECT_TRUE(fs::exists(queued));
  ASSERT_EQ(OnDisk().size(), 1u);  // the event is on disk at once
  ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.empty(); }));
  EXPECT_FALSE(fs::exists(queued));
  ASSERT_EQ(server_->Bi().Batches().size(), 2u);
  const std::string body = server_->Bi().Batches()[1].body;
  for (const char* member : {"\"event\":\"crash\"", "\"action\":\"report\"", "\"msg\":\"signal 11 (SIGSEGV)\\nbacktrace:\\n\""})
    EXPECT_NE(body.find(member), std::string::npos) << member << "\n" << body;
  CSErrorMonitor::OnEventConfirmed = nullptr;
}

// The hand-over of a report renames it to the sequence its event will have, then journals the event.
// A run that ends between the two finds the renamed report with no event and queues it, once.
TEST_F(MonitorDelivery, AReportWhoseHandOverWasCutOffIsQueuedOnceAtTheNextStart) {
  namespace fs = std::filesystem;
  const uint64_t next = monitor_->ReserveEventSeq();
  std::ofstream(dir_ / ("crash_report." + std::to_string(next) + ".queued")) << "signal 6 (SIGABRT)\n";
  crash_report::SendPending(*monitor_, dir_.string());
  ASSERT_EQ(monitor_->sendLogQueue.size(), 1u);
  // The event is on disk under the name's sequence, so handing over again queues nothing more.
  const std::vector<ReqData> onDisk = OnDisk();
  ASSERT_EQ(onDisk.size(), 1u);
  EXPECT_EQ(onDisk[0].eventSeqs[0], next);
  crash_report::SendPending(*monitor_, dir_.string());
  ASSERT_EQ(monitor_->sendLogQueue.size(), 1u);
  ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.empty(); }));
  size_t crashEvents = 0;
  for (const std::string& m : KeptMessages()) crashEvents += m == "signal 6 (SIGABRT)\n";
  EXPECT_EQ(crashEvents, 1u);
  EXPECT_EQ(std::count_if(fs::directory_iterator(dir_), fs::directory_iterator(),
                          [](const fs::directory_entry& e) { return e.path().filename().string().starts_with("crash_report"); }),
            0);
  CSErrorMonitor::OnEventConfirmed = nullptr;
}

// Two installs (or one whose data was reset) number their batches and messages from the same start:
// the identity header tells them apart, and the service keeps both.
TEST_F(MonitorDelivery, BatchesOfTwoInstallsWithTheSameMessageIdAreBothKept) {
  monitor_->SendBIInfo("net", "", "", "first install");
  monitor_->OnApplicationPause(true);
  ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.empty(); }));
  world_.DestroyAll();
  engine_.reset();
  std::filesystem::remove_all(dir_);  // a second install, with nothing of the first
  std::filesystem::create_directories(dir_);
  PlayerPrefs::Reload();
  engine_ = std::make_unique<NetLib::NetworkClient>();
  gateway_ = world_.CreateObject("NetLibManager")->AddComponent<NetLibManager>();
  gateway_->Init();
  monitor_ = NewMonitor(world_);
  monitor_->Init();
  monitor_->SendBIInfo("net", "", "", "second install");
  monitor_->OnApplicationPause(true);
  ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.empty(); }));
  const std::vector<BiBatch> kept = server_->Bi().Batches();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].messageId, kept[1].messageId);
  EXPECT_NE(kept[0].batchId, kept[1].batchId);
  EXPECT_EQ(kept[1].batchId, monitor_->Journal().InstallId() + "-1");
  EXPECT_EQ(KeptMessages(), (std::vector<std::string>{"first install", "second install"}));
}

TEST_F(MonitorDelivery, FailedSendsBackOffExponentiallyWithJitterUpToTheCapAndASuccessResetsIt) {
  double now = 1000;
  CSErrorMonitor::Clock = [&] { return now; };
  monitor_->backoffBaseSeconds = 1;
  monitor_->backoffCapSeconds = 8;
  server_->Bi().SetFault(BiFault::Fail);
  monitor_->SendBIInfo("net", "", "", "waits");
  const auto failOnce = [&](int failures) {
    const int before = server_->Bi().Received();
    monitor_->TrySendBI(false);
    ASSERT_TRUE(Frames([&] { return monitor_->SendFailures() == failures; }));
    EXPECT_EQ(server_->Bi().Received(), before + 1);
  };
  for (int failures = 1; failures <= 6; ++failures) {
    SCOPED_TRACE(failures);
    failOnce(failures);
    const double full = std::min(8.0, std::ldexp(1.0, failures - 1));
    const double delay = monitor_->NextSendAt() - now;
    EXPECT_GE(delay, full / 2);
    EXPECT_LE(delay, full);
    // Nothing leaves before the delay is over, however many frames run.
    now += delay / 2;
    for (int i = 0; i < 100; ++i) monitor_->TrySendBI(false);
    EXPECT_EQ(server_->Bi().Received(), failures);
    now += delay / 2 + 0.001;
  }
  server_->Bi().SetFault(BiFault::None);
  monitor_->TrySendBI(false);
  ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.empty(); }));
  EXPECT_EQ(monitor_->SendFailures(), 0);
  EXPECT_EQ(monitor_->NextSendAt(), 0);
  CSErrorMonitor::Clock = nullptr;
}

// A backlog of 2,000 events of 600 bytes after a pause: no request body above the cap, and a
// service that refuses smaller bodies (413) gets each batch split until it fits; every event once.
TEST_F(MonitorDelivery, ABacklogIsSentInBodiesUnderTheCapAndA413SplitsABatchFurther) {
  const std::string filler(600, 'f');
  for (int i = 0; i < 2000; ++i) monitor_->SendBIInfo("net", "", "", std::to_string(i) + filler);
  server_->Bi().SetMaxBodyBytes(100 * 1024);
  monitor_->OnApplicationPause(true);
  ASSERT_TRUE(Frames([&] {
    if (!monitor_->isSending) monitor_->TrySendBI(false);
    return monitor_->sendLogQueue.empty();
  }));
  EXPECT_GT(server_->Bi().TooLarge(), 0);
  // Batches of a forced send go at once and may arrive in any order: each event once is what counts.
  std::vector<std::string> kept = KeptMessages();
  std::vector<std::string> raised;
  for (int i = 0; i < 2000; ++i) raised.push_back(std::to_string(i) + filler);
  std::sort(kept.begin(), kept.end());
  std::sort(raised.begin(), raised.end());
  EXPECT_TRUE(kept == raised) << kept.size();
  for (const BiBatch& b : server_->Bi().Batches()) EXPECT_LE(b.body.size(), 100u * 1024);
  EXPECT_EQ(server_->Bi().Duplicates(), 0);
  EXPECT_TRUE(JournalDrained());
}

TEST_F(MonitorDelivery, NoRequestBodyIsLargerThanTheCap) {
  const std::string filler(1000, 'g');
  for (int i = 0; i < 1000; ++i) monitor_->SendBIInfo("net", "", "", filler);
  monitor_->OnApplicationPause(true);
  ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.empty(); }));
  EXPECT_GE(server_->Bi().Batches().size(), 4u);
  for (const BiBatch& b : server_->Bi().Batches()) EXPECT_LE(b.body.size(), CSErrorMonitor::kMaxBodyBytes);
  EXPECT_EQ(KeptMessages().size(), 1000u);
}

// A batch the service keeps refusing (one event too large for it) waits out its own back-off while the
// batches behind it go; after kMaxRefusals it is set aside, kept in the aside file and counted in a BI event.
TEST_F(MonitorDelivery, ARefusedBatchHoldsNothingBackAndIsSetAsideAndCounted) {
  server_->Bi().SetMaxBodyBytes(4096);
  monitor_->SendBIInfo("net", "", "", std::string(8000, 'r'));
  monitor_->TrySendBI(false);  // alone in its batch
  ASSERT_TRUE(Frames([&] { return !monitor_->isSending; }));
  for (int i = 0; i < 3; ++i) monitor_->SendBIInfo("net", "", "", "behind " + std::to_string(i));
  ASSERT_TRUE(Frames([&] {
    if (!monitor_->isSending) monitor_->TrySendBI(false);
    return monitor_->SetAsideCount() == 1 && monitor_->sendLogQueue.empty();
  }));
  EXPECT_EQ(server_->Bi().TooLarge(), CSErrorMonitor::kMaxRefusals);
  EXPECT_EQ(KeptMessages(), (std::vector<std::string>{"behind 0", "behind 1", "behind 2", "1"}));
  const std::vector<BiBatch> kept = server_->Bi().Batches();
  for (const char* member : {"\"event\":\"report_set_aside\"", "\"action\":\"refused\"", "\"msg\":\"1\""})
    EXPECT_NE(kept.back().body.find(member), std::string::npos) << member << "\n" << kept.back().body;
  std::ifstream aside(dir_ / ReportJournal::kAsideFileName);
  std::string line;
  ASSERT_TRUE(std::getline(aside, line));
  EXPECT_NE(line.find(std::string(8000, 'r')), std::string::npos);
  EXPECT_TRUE(JournalDrained());
}

// A test build: the data-and-BI service is the test table's, and every body sent is copied.
class TestModeDelivery : public MonitorDelivery {
 protected:
  // The test table points "sso", "bi" and "ctrl" at the loopback server, so in test mode the
  // batches still reach the service that the checks read.
  std::string Settings(int port) const override {
    const std::string bi = "http://127.0.0.1:" + std::to_string(port);
    return R"({"GAME_TOKEN":"abcdef","USER_ID_KEY":"uid","IS_TEST_MODE":true,"services":{
      "virtual":{"bl":"http://bl.svc","cdn":"http://cdn.svc","sso":"http://sso.svc","bi":"http://bi.svc","pay":"http://pay.svc","ctrl":"http://ctrl.svc"},
      "production":{"pay":[")" + bi + "\",\"" + bi + "\",\"" + bi + R"("]},
      "test":{"domain_suffix":".test.invalid","sso":")" + bi + R"(","bi":")" + bi + R"(","ctrl":")" + bi +
           R"(","cdn_ping_file":")" + bi + R"(/ping.txt"}}})";
  }
};

TEST_F(TestModeDelivery, EveryBodySentIsCopiedAfterTheSeparatorWithItsId) {
  engine::Debug::LogError("test build failure");
  monitor_->OnApplicationPause(true);
  ASSERT_TRUE(Frames([&] { return server_->Bi().Batches().size() == 1 && JournalDrained(); }));
  const BiBatch batch = server_->Bi().Batches()[0];
  EXPECT_NE(batch.body.find("\"env\":\"0\""), std::string::npos) << batch.body;
  EXPECT_EQ(monitor_->TestCacheSendErrorLog(),
            "\n------------割以永治-------------\n" + std::to_string(batch.messageId) + "->" + batch.body);
}

}  // namespace
