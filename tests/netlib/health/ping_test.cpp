// Pings through the whole engine against loopback servers: one service key
// "svc.test" with two base addresses, 127.0.0.1 and [::1], each on its own
// server. Which addresses were pinged is read from the request records (the
// engine records every request, pings too); the engine's clock is a fake one
// moved by the test, so the 10 s ping check needs no sleeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
using tembra::test::LoopbackServerOptions;

// A loopback server that counts the pings it answered.
struct PingServer {
  explicit PingServer(const char* address) : server(Options(address)) {
    server.Raw().Get("/ping", [this](const httplib::Request&, httplib::Response& res) {
      ++gets;
      res.set_content("pong", "text/plain");
    });
    server.Raw().Post("/postping", [this](const httplib::Request&, httplib::Response& res) {
      ++posts;
      res.set_content("pong", "text/plain");
    });
    server.Start();
  }
  static LoopbackServerOptions Options(const char* address) {
    LoopbackServerOptions o;
    o.bindAddress = address;
    return o;
  }
  LoopbackHttpServer server;
  std::atomic<int> gets{0}, posts{0};
};

// The "Url" and "Result" fields of a request record.
struct Seen {
  std::string Url, Result;
};
std::string FieldOf(const std::string& json, const std::string& key) {
  const std::string open = "\"" + key + "\":\"";
  size_t at = json.find(open);
  if (at == std::string::npos) return {};
  at += open.size();
  return json.substr(at, json.find('"', at) - at);
}

class PingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.Install();
    client = std::make_unique<NetworkClient>();
    client->SetWaitSliceMs(2);
    client->EnableRecords(true);
    key = "http://svc.test:" + std::to_string(four.server.Port()) + "/";
    configs = {four.server.BaseUrl() + "/", six.server.BaseUrl() + "/"};
    client->LoadUriConfig(key, &configs);
    // The addresses are known before any ping URL, as a seeded host would be.
    client->SetDemainIp("127.0.0.1", {"127.0.0.1"});
    client->SetDemainIp("[::1]", {"::1"});
  }
  void TearDown() override {
    client.reset();
    FakeClock::Uninstall();
  }

  std::string PingUrl() const { return key + "ping"; }
  std::string FourPing() const { return four.server.BaseUrl() + "/ping"; }
  std::string SixPing() const { return six.server.BaseUrl() + "/ping"; }

  // Main thread: collects the records made so far.
  const std::vector<Seen>& Records() {
    RecordCtx* head = client->GetRecords();
    for (RecordCtx* r = head; r; r = r->Next) seen.push_back({FieldOf(r->Record, "Url"), FieldOf(r->Record, "Result")});
    DeleteRecords(head);
    return seen;
  }
  bool WaitRecords(size_t n) {
    return WaitUntil([&] { return Records().size() >= n; });
  }
  // No further record within a short real-time window (pings on loopback end
  // in milliseconds, so one that was sent would show up).
  void ExpectNoNewRecord(size_t have) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Records().size(), have);
  }
  void Advance(uint32_t ms) {
    clock.Advance(ms);
    const uint64_t n = client->CheckPasses.load();
    ASSERT_TRUE(WaitUntil([&] { return client->CheckPasses.load() >= n + 2; }));
  }
  int TotalPings() const { return four.gets + six.gets + four.posts + six.posts; }

  FakeClock clock;
  PingServer four{"127.0.0.1"};
  PingServer six{"::1"};
  std::string key;
  std::vector<std::string> configs;
  std::vector<Seen> seen;
  std::unique_ptr<NetworkClient> client;
};

TEST_F(PingTest, FirstPingUrlOfAKeyPingsEveryBaseAddressAtOnce) {
  client->SetPingUrl("UDP://svc.test:9000/ping", "GET");  // datagram keys are never pinged
  EXPECT_EQ(client->DnsCacher.Channels.size(), 1u);
  client->SetPingUrl(PingUrl(), "GET");
  client->SetPingUrl(key + "postping", "POST");  // the second URL sends nothing now
  ChannelInfo* info = client->DnsCacher.Channels.at(key).get();
  ASSERT_EQ(info->Pings.size(), 2u);
  EXPECT_EQ(info->Pings[1].Method, "POST");

  client->Startup();
  ASSERT_TRUE(WaitRecords(2));
  ExpectNoNewRecord(2);
  EXPECT_EQ(four.gets.load(), 1);
  EXPECT_EQ(six.gets.load(), 1);
  EXPECT_EQ(four.posts + six.posts, 0);
  // Pings go to each known address of each base address.
  std::vector<std::string> urls{seen[0].Url, seen[1].Url};
  std::sort(urls.begin(), urls.end());
  std::vector<std::string> want{FourPing(), SixPing()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(urls, want);
  EXPECT_EQ(seen[0].Result, "Succeeded");
  // A ping's response never reaches the main thread.
  int delivered = 0;
  client->HandleHttpResponse([&](HttpResponseCtx* r) {
    ++delivered;
    r->Release();
  });
  EXPECT_EQ(delivered, 0);
  client->Shutdown();
  EXPECT_EQ(client->PingContexts->Free(), client->PingContexts->Made());
}

TEST_F(PingTest, PingCheckFillsItsQueueThenSendsOnePingPerTick) {
  client->SetPingUrl(PingUrl(), "GET");
  client->Startup();
  ASSERT_TRUE(WaitRecords(2));  // the two immediate pings, one per address

  Advance(10000);  // fills the queue with one ping per address, sends none
  ExpectNoNewRecord(2);
  Advance(10000);  // both addresses answered 20 s ago: their pings are recycled
  ExpectNoNewRecord(2);
  Advance(10000);  // the queue was empty: refilled, nothing sent
  ExpectNoNewRecord(2);
  Advance(10000);  // 40 s after the immediate pings: one ping on this tick
  ASSERT_TRUE(WaitRecords(3));
  ExpectNoNewRecord(3);
  Advance(10000);
  ASSERT_TRUE(WaitRecords(4));
  // Both addresses were checked, one per tick.
  EXPECT_NE(seen[2].Url, seen[3].Url);
  EXPECT_EQ(four.gets.load(), 2);
  EXPECT_EQ(six.gets.load(), 2);
  Advance(10000);  // the queue was empty again: refilled, nothing sent
  ExpectNoNewRecord(4);
  client->Shutdown();
  EXPECT_EQ(client->PingContexts->Made() - client->PingContexts->Free(), 2u);  // the refilled queue
}

TEST_F(PingTest, RecentlySucceededAddressIsNotPingedAndItsPingIsRecycled) {
  configs = {four.server.BaseUrl() + "/"};
  client->DnsCacher.ChangeChannel(key, &configs);
  client->SetDemainIp("127.0.0.1", {"127.0.0.1"});
  ChannelInfo* info = client->DnsCacher.Channels.at(key).get();
  info->Pings.push_back({PingUrl(), "GET"});  // registered without the immediate ping
  client->Startup();

  HttpRequestCtx ctx;  // a real request puts the address in a fresh success run
  ctx.MessageId = client->GetMessageId();
  ctx.Url = key + "ping";
  ASSERT_TRUE(ctx.Send());
  ASSERT_TRUE(WaitRecords(1));
  client->HandleHttpResponse([](HttpResponseCtx* r) { r->Release(); });

  Advance(10000);  // fills
  Advance(10000);  // 20 s after the success: no check needed, recycled
  ExpectNoNewRecord(1);
  Advance(10000);  // empty again: fills
  ExpectNoNewRecord(1);
  Advance(10000);  // 40 s after the success: pinged
  ASSERT_TRUE(WaitRecords(2));
  EXPECT_EQ(seen[1].Url, FourPing());
  EXPECT_EQ(four.gets.load(), 2);
  client->Shutdown();
  EXPECT_EQ(client->PingContexts->Free(), client->PingContexts->Made());
}

// HttpPingCheck: State filters the address families; NoDelay sends at once.
struct PingCheckCase {
  int32_t State;
  bool NoDelay;
  bool Four, Six;  // which addresses are pinged at once
};

class PingCheckTest : public PingTest, public ::testing::WithParamInterface<PingCheckCase> {};

TEST_P(PingCheckTest, PingsTheAddressesThatPassTheFilter) {
  const PingCheckCase c = GetParam();
  client->Startup();
  ASSERT_TRUE((new HttpPingCheck(PingUrl(), "GET", c.State, c.NoDelay))->Notify());
  const size_t want = (c.Four ? 1 : 0) + (c.Six ? 1 : 0);
  if (want) {
    ASSERT_TRUE(WaitRecords(want));
  }
  ExpectNoNewRecord(want);
  EXPECT_EQ(four.gets.load(), c.Four ? 1 : 0);
  EXPECT_EQ(six.gets.load(), c.Six ? 1 : 0);
  client->Shutdown();
  // Queued pings (NoDelay false) are freed with the client; the rest were reused.
  if (c.NoDelay) {
    EXPECT_EQ(client->PingContexts->Free(), client->PingContexts->Made());
  }
}

INSTANTIATE_TEST_SUITE_P(Filters, PingCheckTest,
                         ::testing::Values(PingCheckCase{0, true, true, true}, PingCheckCase{1, true, true, false},
                                           PingCheckCase{2, true, false, true}, PingCheckCase{7, true, false, false},
                                           PingCheckCase{0, false, false, false}));

TEST_F(PingTest, PingCheckForANewKeyOnlyStartsItsResolution) {
  configs = {six.server.BaseUrl() + "/"};
  client->DnsCacher.ChangeChannel(key, &configs);  // 127.0.0.1 is no longer known
  client->Startup();
  const std::string fresh = four.server.BaseUrl() + "/ping";  // its own key, never loaded
  ASSERT_TRUE((new HttpPingCheck(fresh, "GET", 0, true))->Notify());
  ExpectNoNewRecord(0);
  EXPECT_EQ(four.gets.load(), 0);
  // Once resolved, the next check pings it.
  ASSERT_TRUE((new HttpPingCheck(fresh, "GET", 0, true))->Notify());
  ASSERT_TRUE(WaitRecords(1));
  EXPECT_EQ(seen[0].Url, FourPing());
}

TEST_F(PingTest, PingCheckIsIgnoredWhileFlushing) {
  client->Startup();
  // One chain: the flush puts the client in Flush mode before the check is handled.
  auto flush = std::make_shared<FlushAsyncResult>(true);
  flush->Self = flush;
  auto* check = new HttpPingCheck(PingUrl(), "GET", 0, true);
  flush->Next = check;
  client->Notify(flush.get(), check);
  flush->Wait();
  ExpectNoNewRecord(0);
  EXPECT_EQ(TotalPings(), 0);
  // Back in Run mode the same check pings both addresses.
  ASSERT_TRUE((new HttpPingCheck(PingUrl(), "GET", 0, true))->Notify());
  ASSERT_TRUE(WaitRecords(2));
  EXPECT_EQ(TotalPings(), 2);
}

TEST_F(PingTest, NewAddressOfAPingedKeyGetsAQueuedPing) {
  configs = {four.server.BaseUrl() + "/"};
  client->DnsCacher.ChangeChannel(key, &configs);  // a config with no address yet
  ChannelInfo* info = client->DnsCacher.Channels.at(key).get();
  info->Pings.push_back({PingUrl(), "GET"});
  EXPECT_TRUE(client->PingRequests.IsEmpty());
  client->SetDemainIp("127.0.0.1", {"127.0.0.1"});
  ASSERT_FALSE(client->PingRequests.IsEmpty());
  EXPECT_EQ(client->PingRequests.Head, client->PingRequests.Tail);  // one, for the one address
  client->Startup();
  ExpectNoNewRecord(0);  // queued, not sent
  Advance(10000);        // the queue was not empty: this tick sends it
  ASSERT_TRUE(WaitRecords(1));
  EXPECT_EQ(seen[0].Url, FourPing());
  EXPECT_EQ(four.gets.load(), 1);
}

TEST_F(PingTest, FailedPingLowersTheScoresAndIsNotRetried) {
  const int dead = [] {
    LoopbackHttpServer gone;
    gone.Start();
    return gone.Port();
  }();  // nobody listens there any more
  configs = {"http://127.0.0.1:" + std::to_string(dead) + "/"};
  client->DnsCacher.ChangeChannel(key, &configs);
  client->SetDemainIp("127.0.0.1", {"127.0.0.1"});
  ConfigUri* config = client->DnsCacher.Channels.at(key)->GetBestConfigUri();
  ASSERT_NE(config, nullptr);
  ChannelStatistic* channel = config->GetBestChannel();
  client->Startup();
  ASSERT_TRUE((new HttpPingCheck(PingUrl(), "GET", 0, true))->Notify());
  ASSERT_TRUE(WaitRecords(1));
  ExpectNoNewRecord(1);
  EXPECT_EQ(seen[0].Result, "Except");
  client->Shutdown();
  EXPECT_EQ(channel->Stat.ConsecutiveFailure, 1u);
  EXPECT_LT(channel->Stat.Score, Statistic::InitialScore);
  EXPECT_EQ(config->PendingFailure, 1u);
  EXPECT_LT(config->Stat.Score, Statistic::InitialScore);
}

TEST_F(PingTest, FirstPingsStartFromTheCallingThreadBeforeStartup) {
  client->SetPingUrl(PingUrl(), "GET");
  EXPECT_EQ(client->TotalRunningRequests, 2);
  ASSERT_TRUE(WaitUntil([&] { return TotalPings() == 2; }));  // served before the network thread runs
  EXPECT_TRUE(Records().empty());  // they are finished (and recorded) by the network thread
  client->Startup();
  ASSERT_TRUE(WaitRecords(2));
}

}  // namespace
