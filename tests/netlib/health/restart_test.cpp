// Connection restarts made by the health checks: the one-minute channel status
// check ("Too high failure rate") and the restart after a network change ("The
// network has changed"), with the requests it cuts. Closed connection groups are
// seen through the cache's CloseConnectionGroup hook, wrapped around the real one.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "netlib/dns_cache.h"
#include "netlib/health_check.h"
#include "netlib/http_ctx.h"
#include "netlib/network_client.h"
#include "netlib/record_ctx.h"
#include "support/loopback_http_server.h"
#include "support/test_request.h"

namespace {
using namespace NetLib;
using NetLibTest::FakeClock;
using NetLibTest::WaitUntil;
using tembra::test::LoopbackHttpServer;

// One server and one HTTP key with a single base address, so a restart of that key shows up as
// exactly one entry in closed. The client is not started here: a test can still change counters
// and settings before the network thread runs.
class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the client is built, so the client runs on fake time from the beginning.
    clock.Install();
    server.Raw().Get("/once-stall", [this](const httplib::Request&, httplib::Response& res) {
      if (++onceStall == 1) server.StallFor(5000);  // the first attempt hangs until it is cut
      res.set_content("done", "text/plain");
    });
    // Stalls on every attempt, unlike the handler above, so a ping sent again would raise
    // pingStall to 2.
    server.Raw().Get("/ping-stall", [this](const httplib::Request&, httplib::Response& res) {
      ++pingStall;
      server.StallFor(5000);
      res.set_content("late", "text/plain");
    });
    server.Start();
    client = std::make_unique<NetworkClient>();
    client->SetWaitSliceMs(2);
    key = "http://svc.test:" + std::to_string(server.Port()) + "/";
    const std::vector<std::string> configs{server.BaseUrl() + "/"};
    info = client->LoadUriConfig(key, &configs);
    client->SetDemainIp("127.0.0.1", {"127.0.0.1"});
    config = *info->Channels.begin();
    auto real = client->DnsCacher.CloseConnectionGroup;
    // Replaced before Startup, so the network thread never sees the hook change. The inner block
    // frees the mutex before the real close runs, so the lock covers just the list.
    client->DnsCacher.CloseConnectionGroup = [this, real](const std::string& base, std::string_view msg) {
      {
        std::lock_guard lock(mutex);
        closed.push_back(base + " " + std::string(msg));
      }
      real(base, msg);
    };
  }
  void TearDown() override {
    // The client goes first: its hook captures this fixture and writes to closed under mutex.
    client.reset();
    FakeClock::Uninstall();
  }

  std::vector<std::string> Closed() {
    std::lock_guard lock(mutex);
    return closed;
  }
  // Call after Startup. The pass count is read after the clock has moved; the first increase may
  // come from a pass already under way with the old time, so the second is needed to know that a
  // whole pass saw the new one.
  void Advance(uint32_t ms) {
    clock.Advance(ms);
    const uint64_t n = client->CheckPasses.load();
    ASSERT_TRUE(WaitUntil([&] { return client->CheckPasses.load() >= n + 2; }));
  }
  // True means the checker took the change and became free again, not that a restart happened. An
  // ignored change also returns true, so callers look at Closed() to tell the two apart.
  bool Activated() {
    if (!client->NetworkChecker.Activate()) return false;
    return WaitUntil([&] { return client->NetworkChecker.State.load() == 0; });
  }

  FakeClock clock;
  LoopbackHttpServer server;
  std::atomic<int> onceStall{0}, pingStall{0};
  std::string key;
  ChannelInfo* info = nullptr;
  ConfigUri* config = nullptr;
  std::mutex mutex;
  std::vector<std::string> closed;
  std::unique_ptr<NetworkClient> client;
};

struct StatusCase {
  uint32_t Failures, Successes;
  bool RestartAllowed;
  bool Restarted;
};

class StatusCheckTest : public RestartTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusCheckTest, RestartsAConfigWhoseFailuresReachItsSuccesses) {
  const StatusCase c = GetParam();
  client->SetRestartSocket(c.RestartAllowed);
  // The counters are filled in directly, while no network thread is running to update them.
  config->PendingFailure = c.Failures;
  config->PendingSuccess = c.Successes;
  config->PendingCount = c.Failures + c.Successes;
  client->Startup();
  Advance(59000);
  EXPECT_TRUE(Closed().empty());  // not a minute yet
  Advance(1000);
  // Stops the client before its counters are read from this thread.
  client->Shutdown();
  if (c.Restarted)
    EXPECT_EQ(Closed(), (std::vector<std::string>{config->BaseUriText + " Too high failure rate"}));
  else
    EXPECT_TRUE(Closed().empty());
  // The minute's counts start again from zero whether or not the config was restarted, so 2
  // failures against 3 successes are dropped too.
  EXPECT_EQ(config->PendingCount, 0u);
  EXPECT_EQ(config->PendingSuccess, 0u);
  EXPECT_EQ(config->PendingFailure, 0u);
}

// Equal counts are enough (3 and 3), one failure fewer is not (2 and 3), and a single failure with
// no success restarts. With restarts switched off, 3 and 3 closes nothing.
INSTANTIATE_TEST_SUITE_P(Rates, StatusCheckTest,
                         ::testing::Values(StatusCase{3, 3, true, true}, StatusCase{2, 3, true, false},
                                           StatusCase{3, 3, false, false}, StatusCase{1, 0, true, true}));

TEST_F(RestartTest, NetworkChangeRestartsHttpKeysButNotDatagramKeys) {
  const std::vector<std::string> udp{"udp://127.0.0.1:9/"};
  client->LoadUriConfig("UDP://datagram.test:9/", &udp);
  client->SetDemainIp("127.0.0.1", {"127.0.0.1"});
  client->Startup();
  ASSERT_TRUE(Activated());
  // The whole list is compared, so an entry for the datagram key would fail the test.
  EXPECT_EQ(Closed(), (std::vector<std::string>{config->BaseUriText + " The network has changed"}));
}

// Changes arrive at 30, 60 and 70 s. The one at 60 s restarts although an ignored change came 30 s
// earlier, so ignored changes do not push the interval forward; exactly 60 s is already long
// enough.
TEST_F(RestartTest, ChangeInsideTheIntervalIsIgnoredALaterOneRestarts) {
  client->SetNetworkCheckInterval(60000);
  client->Startup();
  Advance(30000);
  ASSERT_TRUE(Activated());  // 30 s after the last restart: ignored, checker free again
  EXPECT_TRUE(Closed().empty());
  Advance(30000);
  ASSERT_TRUE(Activated());
  EXPECT_EQ(Closed().size(), 1u);
  Advance(10000);
  ASSERT_TRUE(Activated());  // 10 s after that restart: ignored again
  EXPECT_EQ(Closed().size(), 1u);
}

TEST_F(RestartTest, RestartWaitsForRunningRequestsResendsCutOnesAndEndsPings) {
  client->EnableRecords(true);
  client->Startup();
  HttpRequestCtx call;
  call.MessageId = client->GetMessageId();
  call.Url = key + "once-stall";
  ASSERT_TRUE(call.Send());
  ASSERT_TRUE((new HttpPingCheck(key + "ping-stall", "GET", 0, true))->Notify());
  // Both handlers must have been entered before the network change, otherwise there would be no
  // running transfer to cut.
  ASSERT_TRUE(WaitUntil([&] { return onceStall.load() == 1 && pingStall.load() == 1; }));

  ASSERT_TRUE(client->NetworkChecker.Activate());
  // The restart completes only once both cut transfers have ended: their
  // records are made before the checker is free again.
  ASSERT_TRUE(WaitUntil([&] { return client->NetworkChecker.State.load() == 0; }));
  int cut = 0;
  NetLib::RecordCtx* records = client->GetRecords();
  for (NetLib::RecordCtx* r = records; r; r = r->Next)
    if (r->Record.find("\"Result\":\"Abort\",\"Error\":\"Restart socket\"") != std::string::npos) ++cut;
  NetLib::DeleteRecords(records);
  EXPECT_EQ(cut, 2);
  EXPECT_EQ(Closed(), (std::vector<std::string>{config->BaseUriText + " The network has changed"}));
  HttpResponseCtx* answer = nullptr;
  client->HandleHttpResponse([&](HttpResponseCtx* r) { answer = r; });
  EXPECT_EQ(answer, nullptr);  // the cut request waits to be sent again

  Advance(1000);  // the first one-second check sends it again
  ASSERT_TRUE(WaitUntil([&] {
    // Polled repeatedly because the response is handed over in this call, on the test's thread,
    // once the second attempt has ended.
    client->HandleHttpResponse([&](HttpResponseCtx* r) { answer = r; });
    return answer != nullptr;
  }));
  EXPECT_EQ(answer->ReqCtx, &call);
  EXPECT_EQ(answer->Rcode, ResultCode::Succeeded) << answer->ErrorMsg;
  // The first attempt was cut while stalled; the second finds the counter at 2, skips the stall
  // and answers at once.
  EXPECT_EQ(onceStall.load(), 2);
  EXPECT_EQ(pingStall.load(), 1);  // the ping simply ended
  answer->Release();
  client->Shutdown();
  // The cut ping's context went back to the pool, so as many are free as were ever made.
  EXPECT_EQ(client->PingContexts->Free(), client->PingContexts->Made());
}

}  // namespace
