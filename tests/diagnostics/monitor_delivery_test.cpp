// The monitor over the real gateway and network engine against the loopback
// development server, whose data-and-BI service keeps each batch once per
// message id and can be made to fail, stall or drop its answers.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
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

// Runs server, gateway and monitor together, driven by hand from Frames. The server starts first
// because its port goes into the settings, and the settings are installed before the gateway and
// the monitor start up.
class MonitorDelivery : public MonitorFixture {
 protected:
  void SetUp() override {
    server_ = std::make_unique<DevServer>(DevServerOptions{});
    server_->Start();
    SetUpFolderAndSettingsText(Settings(server_->HttpPort()));
    ServiceChannels::Install(nullptr);
    // 2 counts as reachable and 0 as unreachable, whatever network the test machine has.
    engine::Application::OverrideReachability(2);
    engine_ = std::make_unique<NetLib::NetworkClient>();
    gateway_ = world_.CreateObject("NetLibManager")->AddComponent<NetLibManager>();
    gateway_->Init();
    monitor_ = NewMonitor(world_);
    monitor_->Init();
  }
  void TearDown() override {
    // The gateway and the monitor go while the network engine and the server still exist.
    world_.DestroyAll();
    server_.reset();
    TearDownFolder();
  }
  // SetUp calls this after construction, so a derived fixture's override takes effect.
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
      // The short pause leaves time for the server to work between frames.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Batches and their message ids are saved under two keys. Both are empty once nothing waits for
  // confirmation.
  bool SavedKeysEmpty() const {
    return PlayerPrefs::GetString(CSErrorMonitor::SavedErrorLogsKey).empty() &&
           PlayerPrefs::GetString(CSErrorMonitor::SavedErrorLogMessageIdsKey).empty();
  }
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
  // The pause forces the collected errors out at once, without waiting for the 31st frame.
  monitor_->OnApplicationPause(true);
  // The service has the batch before the monitor has its answer, so the saved keys are awaited as
  // well.
  ASSERT_TRUE(Frames([&] { return server_->Bi().Batches().size() == 1 && SavedKeysEmpty(); }));
  const BiBatch batch = server_->Bi().Batches()[0];
  EXPECT_NE(batch.messageId, 0u);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(batch.clientHeader.rfind("ver(1.0);game(tembra4#C60#2.7.5#abroad);device(", 0), 0u) << batch.clientHeader;
  EXPECT_TRUE(batch.clientHeader.ends_with(";app(0)")) << batch.clientHeader;
  // The token appears twice: first in each event, and again at the end of the envelope.
  EXPECT_TRUE(batch.body.starts_with("{\"data\":[{\"token\":\"abcdef\", ")) << batch.body;
  EXPECT_TRUE(batch.body.ends_with(",\"token\":\"abcdef\"}")) << batch.body;
  const std::vector<std::string> messages = Messages(batch.body);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("****\ncheckout failed 0\n", 0), 0u) << messages[0];
  size_t entries = 0;
  // Each joined entry starts with its own "****" line, so counting those lines counts the errors.
  for (size_t pos = messages[0].find("****\n"); pos != std::string::npos; pos = messages[0].find("****\n", pos + 1)) ++entries;
  EXPECT_EQ(entries, 4u);
  EXPECT_TRUE(monitor_->sendLogQueue.empty());
  PlayerPrefs::Reload();  // and so on disk
  EXPECT_TRUE(SavedKeysEmpty());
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
  // A queued event has id 0 until its first send, so a nonzero id shows that a send has begun.
  ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.front().messageId != 0; }));
  const uint64_t firstId = monitor_->sendLogQueue.front().messageId;
  // Three attempts have reached the service, none was kept, and both events still wait in the
  // queue under an unchanged first id.
  ASSERT_TRUE(Frames([&] { return server_->Bi().Received() >= 3; }));
  EXPECT_TRUE(server_->Bi().Batches().empty());
  EXPECT_EQ(monitor_->sendLogQueue.size(), 2u);
  EXPECT_EQ(monitor_->sendLogQueue.front().messageId, firstId);
  server_->Bi().SetFault(BiFault::None);
  ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.empty(); }));
  EXPECT_EQ(KeptMessages(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(server_->Bi().Batches()[0].messageId, firstId);
  // The refused attempts were never kept, so the one that succeeds is no duplicate.
  EXPECT_EQ(server_->Bi().Duplicates(), 0);
  EXPECT_TRUE(SavedKeysEmpty());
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
  // The body has arrived but its answer is held back, so the normal send is still open when the
  // pause comes.
  ASSERT_TRUE(Frames([&] { return server_->Bi().Received() == 1; }));
  ASSERT_TRUE(monitor_->isSending);
  server_->Bi().SetFault(BiFault::None);
  monitor_->SendBIInfo("net", "", "", "queued later");
  monitor_->OnApplicationPause(true);
  // Three requests arrive: the first event twice, once normally and once forced, and the later one
  // once. The repeat has the same id, so the service counts one duplicate and keeps two messages.
  ASSERT_TRUE(Frames([&] { return SavedKeysEmpty() && server_->Bi().Received() == 3; }));
  EXPECT_EQ(KeptMessages(), (std::vector<std::string>{"in flight", "queued later"}));
  EXPECT_EQ(server_->Bi().Duplicates(), 1);
  EXPECT_TRUE(monitor_->sendLogQueue.empty());
}

TEST_F(MonitorDelivery, AFailedForcedSendIsRecoveredAndSentLaterUnderItsId) {
  server_->Bi().SetFault(BiFault::Fail);
  engine::Debug::LogError("disk full");
  monitor_->OnApplicationPause(true);
  // After the failed answer the batch is back in the queue, still with the id it was sent under.
  ASSERT_TRUE(Frames([&] { return !monitor_->sendLogQueue.empty(); }));
  const uint64_t id = monitor_->sendLogQueue.front().messageId;
  EXPECT_NE(id, 0u);
  PlayerPrefs::Reload();  // kept on disk while unconfirmed
  std::vector<ReqData> saved = SavedBatchesFromJson(PlayerPrefs::GetString(CSErrorMonitor::SavedErrorLogsKey));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].messageId, id);
  server_->Bi().SetFault(BiFault::None);
  ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.empty(); }));
  ASSERT_EQ(server_->Bi().Batches().size(), 1u);
  EXPECT_EQ(server_->Bi().Batches()[0].messageId, id);
  EXPECT_TRUE(SavedKeysEmpty());
}

TEST_F(MonitorDelivery, ACrashReportOfAnEarlierRunIsSentAsABIEventAndDeletedOnceConfirmed) {
  std::ofstream(dir_ / crash_report::kFileName) << "signal 11 (SIGSEGV)\nbacktrace:\n";
  // The ".sent" ending marks a report already confirmed, so it is deleted without a second event.
  std::ofstream(dir_ / "crash_report.99.sent") << "confirmed in a run that ended before deleting it";
  crash_report::SendPending(*monitor_, dir_.string());
  EXPECT_FALSE(std::filesystem::exists(dir_ / crash_report::kFileName));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "crash_report.99.sent"));
  // Only the new report became an event. Its id is set before any send, because the renamed file
  // carries it.
  ASSERT_EQ(monitor_->sendLogQueue.size(), 1u);
  const uint64_t id = monitor_->sendLogQueue.front().messageId;
  const std::filesystem::path sent = dir_ / ("crash_report." + std::to_string(id) + ".sent");
  EXPECT_TRUE(std::filesystem::exists(sent));
  PlayerPrefs::Reload();  // the event is on disk before the report is renamed
  ASSERT_EQ(SavedBatchesFromJson(PlayerPrefs::GetString(CSErrorMonitor::SavedErrorLogsKey)).size(), 1u);
  ASSERT_TRUE(Frames([&] { return monitor_->sendLogQueue.empty(); }));
  // The id in the file name ties the confirmation to the report, which is deleted only then. Until
  // that point the file remains for a later run.
  EXPECT_FALSE(std::filesystem::exists(sent));
  ASSERT_EQ(server_->Bi().Batches().size(), 1u);
  EXPECT_EQ(server_->Bi().Batches()[0].messageId, id);
  EXPECT_NE(server_->Bi().Batches()[0].body.find("\"event\":\"crash\", \"action\":\"report\", \"msg\":\"signal 11 (SIGSEGV)\\nbacktrace:\\n\""),
            std::string::npos)
      << server_->Bi().Batches()[0].body;
  // The callback is static and would otherwise outlive this test's monitor and folder.
  CSErrorMonitor::OnBatchConfirmed = nullptr;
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
  ASSERT_TRUE(Frames([&] { return server_->Bi().Batches().size() == 1 && SavedKeysEmpty(); }));
  const BiBatch batch = server_->Bi().Batches()[0];
  // Events of a test build carry "env" 0.
  EXPECT_NE(batch.body.find("\"env\":\"0\""), std::string::npos) << batch.body;
  // The copy is the separator, the id, "->" and the exact body the service received. Full equality
  // also rules out a second copy.
  EXPECT_EQ(monitor_->TestCacheSendErrorLog(),
            "\n------------割以永治-------------\n" + std::to_string(batch.messageId) + "->" + batch.body);
}

}  // namespace
