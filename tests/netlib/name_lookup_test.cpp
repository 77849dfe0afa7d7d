// Names and addresses through the whole engine, with the faults made on
// loopback: a DNS server of the test's own that never answers for some names
// (the engine's resolver asks it alone, never the machine's configuration),
// HTTP servers on 127.0.0.1 that answer, fail or stall. The engine's clock is a
// fake one moved by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netlib/dns_cache.h"
#include "netlib/http_ctx.h"
#include "netlib/http_transport.h"
#include "netlib/network_client.h"
#include "netlib/record_ctx.h"
#include "support/loopback_dns_server.h"
#include "support/loopback_http_server.h"
#include "support/test_request.h"

namespace {
using namespace NetLib;
using NetLibTest::FakeClock;
using NetLibTest::WaitUntil;
using tembra::test::LoopbackHttpServer;

std::string BodyText(const HttpResponseCtx& r) {
  std::string out;
  for (const BufferBlock* b = r.Bodys.Head; b; b = b->Next) out.append(b->Valid().begin(), b->Valid().end());
  return out;
}

// A server whose "/ping" answers 200, 500 or not at all (for 20 s).
struct PingServer {
  enum Mode { Healthy, Failing, Stalled };
  explicit PingServer(Mode mode) {
    server.Raw().Get("/ping", [this, mode](const httplib::Request&, httplib::Response& res) {
      ++pings;
      if (mode == Stalled) server.StallFor(20000);
      res.status = mode == Failing ? 500 : 200;
      res.set_content("pong", "text/plain");
    });
    server.Start();
  }
  LoopbackHttpServer server;
  std::atomic<int> pings{0};
};

class NameLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.Install();
    dns.AddRecord("svc.test", *platform::net::IpAddress::Parse("127.0.0.1"));
    dns.AddRecord("late.test", *platform::net::IpAddress::Parse("127.0.0.1"));
    for (const char* name : {"stalled.test", "a.test", "b.invalid"}) dns.SetSilentFor(name);
    dns.Start();
    server.Start();
    client = std::make_unique<NetworkClient>();
    client->SetWaitSliceMs(2);
    platform::net::ResolverOptions resolver;
    resolver.servers = dns.ServerSpec();
    resolver.useHostsFile = false;
    // Long enough that a silent name's lookup is still pending when the test ends.
    resolver.timeout = std::chrono::milliseconds(60000);
    resolver.tries = 1;
    client->DnsCacher.SetResolverOptions(resolver);
  }
  void TearDown() override {
    client.reset();
    FakeClock::Uninstall();
  }

  std::string At(const char* host, int port) const { return "http://" + std::string(host) + ":" + std::to_string(port); }

  HttpRequestCtx* Request(const std::string& url, uint32_t timeoutMs = 0, int32_t maxRetry = 0) {
    auto c = std::make_unique<HttpRequestCtx>();
    c->MessageId = client->GetMessageId();
    c->Url = url;
    c->TimeoutMs = timeoutMs;
    c->MaxRetry = maxRetry;
    ctxs.push_back(std::move(c));
    return ctxs.back().get();
  }
  // Main thread: the response to ctx, waiting at most `wait` of real time.
  HttpResponseCtx* AnswerTo(HttpRequestCtx* ctx, std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    HttpResponseCtx* found = nullptr;
    WaitUntil(
        [&] {
          client->HandleHttpResponse([&](HttpResponseCtx* r) { answers.emplace_back(r); });
          for (auto& a : answers)
            if (a->ReqCtx == ctx) found = a.get();
          return found != nullptr;
        },
        wait);
    return found;
  }
  // Moves the engine's clock and lets the network thread run its checks with it.
  void Advance(uint32_t ms) {
    clock.Advance(ms);
    Settle();
  }
  void Settle() {
    const uint64_t n = client->CheckPasses.load();
    ASSERT_TRUE(WaitUntil([&] { return client->CheckPasses.load() >= n + 3; }));
  }

  struct Released {
    void operator()(HttpResponseCtx* r) const { r->Release(); }
  };

  FakeClock clock;
  tembra::test::LoopbackDnsServer dns;
  LoopbackHttpServer server;
  std::vector<std::unique_ptr<HttpRequestCtx>> ctxs;
  std::unique_ptr<NetworkClient> client;
  std::vector<std::unique_ptr<HttpResponseCtx, Released>> answers;
};

// A name whose DNS server never answers: its request ends with Timeout when
// its own TimeoutMs has passed, not a second later nor after the placement
// budget, while a healthy service keeps being answered.
TEST_F(NameLookupTest, StalledLookupCostsOnlyItsOwnRequestsTheirTimeout) {
  client->LoadUriConfig(At("svc.test", server.Port()) + "/", nullptr);
  client->LoadUriConfig(At("stalled.test", server.Port()) + "/", nullptr);
  client->Startup();
  ASSERT_TRUE(WaitUntil([&] { return dns.QueryCountFor("stalled.test") >= 1; }));

  ASSERT_TRUE(WaitUntil([&] { return dns.QueryCountFor("svc.test") >= 2; }));  // A and AAAA, answered
  HttpRequestCtx* stalled = Request(At("stalled.test", server.Port()) + "/bytes/4", 1500, 2);
  ASSERT_TRUE(stalled->Send());
  Settle();  // the stalled request waits for its channel from now on
  Advance(1000);
  HttpRequestCtx* first = Request(At("svc.test", server.Port()) + "/bytes/4");
  ASSERT_TRUE(first->Send());
  HttpResponseCtx* healthy = AnswerTo(first);
  ASSERT_NE(healthy, nullptr);
  EXPECT_EQ(healthy->Rcode, ResultCode::Succeeded) << healthy->ErrorMsg;
  EXPECT_EQ(AnswerTo(stalled, std::chrono::milliseconds(200)), nullptr);  // 1000 of its 1500 ms

  // 1499 ms: still waiting. 1500 ms: ended at once, without the next second's check.
  clock.Advance(499);
  EXPECT_EQ(AnswerTo(stalled, std::chrono::milliseconds(200)), nullptr);
  clock.Advance(1);
  HttpResponseCtx* r = AnswerTo(stalled, std::chrono::milliseconds(2000));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Timeout);
  EXPECT_EQ(r->ErrorMsg, "Timeout");
  EXPECT_EQ(server.RequestCount(), 1);  // only the healthy request reached a server

  HttpRequestCtx* after = Request(At("svc.test", server.Port()) + "/bytes/4");
  ASSERT_TRUE(after->Send());
  HttpResponseCtx* again = AnswerTo(after);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Rcode, ResultCode::Succeeded) << again->ErrorMsg;
}

// A request waiting for its host's first addresses goes as soon as the DNS
// server answers, not at the next second's check, so a timeout shorter than a
// second is enough.
TEST_F(NameLookupTest, WaitingRequestGoesWhenItsHostIsResolved) {
  client->Startup();
  HttpRequestCtx* ctx = Request(At("svc.test", server.Port()) + "/bytes/4", 500);  // resolved on first use
  ASSERT_TRUE(ctx->Send());
  HttpResponseCtx* r = AnswerTo(ctx);  // the engine's clock does not move meanwhile
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Succeeded) << r->ErrorMsg;
  EXPECT_EQ(client->OneSecondChecks.load(), 0u);
  EXPECT_EQ(ctx->MaxRetry, -1);  // one wait counted, when it was first placed
}

// A redirect to a host name the engine has not resolved is not followed (the
// lookup would be libcurl's): the request ends at once with Except, as a
// failure of this side, neither retried nor counted against the service.
TEST_F(NameLookupTest, RedirectToAnUnresolvedNameEndsTheRequest) {
  LoopbackHttpServer redirecting;
  redirecting.Raw().Get("/away", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://elsewhere.invalid/bytes/4");
  });
  redirecting.Start();
  client->LoadUriConfig(At("svc.test", redirecting.Port()) + "/", nullptr);
  client->SetDemainIp("svc.test", {"127.0.0.1"});
  client->Startup();
  HttpRequestCtx* ctx = Request(At("svc.test", redirecting.Port()) + "/away", 2000, 2);
  ASSERT_TRUE(ctx->Send());
  HttpResponseCtx* r = AnswerTo(ctx);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Except);
  EXPECT_NE(r->ErrorMsg.find("Redirect refused"), std::string::npos) << r->ErrorMsg;
  EXPECT_TRUE(r->Report.LocalFailure);
  EXPECT_EQ(redirecting.RequestCount(), 1);  // not retried
  ConfigUri* config = r->Report.Config;
  ASSERT_NE(config, nullptr);
  client->Shutdown();  // the score is read once the network thread is gone
  EXPECT_EQ(config->Stat.ConsecutiveFailure, 0u);
  EXPECT_DOUBLE_EQ(config->Stat.Score, Statistic::InitialScore);
}

// Two host names given one fallback address and port: the first claims it
// under the binding rule, and the second's requests still go to that address
// under their own name, with no lookup of their own (its DNS server is silent).
TEST_F(NameLookupTest, FallbackAddressHeldByAnotherHostStillServesItsOwnName) {
  std::vector<std::string> configA{At("a.test", server.Port()) + "/"}, configB{At("b.invalid", server.Port()) + "/"};
  client->LoadUriConfig("http://virtual-a/", &configA);
  client->LoadUriConfig("http://virtual-b/", &configB);
  client->SetDemainIp("a.test", {"127.0.0.1"});
  client->SetDemainIp("b.invalid", {"127.0.0.1"});
  client->Startup();

  HttpRequestCtx* a = Request("http://virtual-a/bytes/4");
  ASSERT_TRUE(a->Send());
  HttpResponseCtx* ra = AnswerTo(a);
  ASSERT_NE(ra, nullptr);
  ASSERT_EQ(ra->Rcode, ResultCode::Succeeded) << ra->ErrorMsg;
  ASSERT_NE(ra->Report.Channel, nullptr);  // a.test holds 127.0.0.1 now

  const int lookups = dns.QueryCountFor("b.invalid");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    HttpRequestCtx* b = Request("http://virtual-b/headers", 2000);
    ASSERT_TRUE(b->Send());
    HttpResponseCtx* rb = AnswerTo(b);
    ASSERT_NE(rb, nullptr);
    ASSERT_EQ(rb->Rcode, ResultCode::Succeeded) << rb->ErrorMsg;
    EXPECT_NE(BodyText(*rb).find("Host: b.invalid:" + std::to_string(server.Port())), std::string::npos)
        << BodyText(*rb);
  }
  EXPECT_EQ(dns.QueryCountFor("b.invalid"), lookups);  // no request asked the DNS server
}

// The first ping URL of a key whose host is not resolved yet sends nothing by
// name; once the DNS server answers, the new address is pinged at once.
TEST_F(NameLookupTest, StartupPingsWaitForTheAddressesOfTheirHost) {
  PingServer late(PingServer::Healthy);
  client->LoadUriConfig(At("late.test", late.server.Port()) + "/", nullptr);
  client->LoadUriConfig(At("stalled.test", late.server.Port()) + "/", nullptr);
  client->SetPingUrl(At("stalled.test", late.server.Port()) + "/ping", "GET");
  client->SetPingUrl(At("late.test", late.server.Port()) + "/ping", "GET");
  client->Startup();
  ASSERT_TRUE(WaitUntil([&] { return late.pings.load() >= 1; }));
  // late.test's address, pinged before any 10-s ping check ran.
  EXPECT_EQ(client->TenSecondChecks.load(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(late.pings.load(), 1);  // stalled.test has no address: nothing went out for it
  client->Shutdown();  // closes the pooled connection before its server goes
}

// Three base addresses on one IP with three ports are three servers: each is
// pinged, and each one's outcome moves its own score (the stalled one's too).
TEST_F(NameLookupTest, BaseAddressesOnOneIpBindByPortAndAreScoredApart) {
  PingServer healthy(PingServer::Healthy), failing(PingServer::Failing), stalled(PingServer::Stalled);
  const std::string key = At("svc.test", healthy.server.Port()) + "/";
  std::vector<std::string> configs{key, At("svc.test", failing.server.Port()) + "/",
                                   At("svc.test", stalled.server.Port()) + "/"};
  client->LoadUriConfig(key, &configs);
  client->SetDemainIp("svc.test", {"127.0.0.1"});
  client->EnableRecords(true);
  client->SetPingUrl(key + "ping", "GET");
  client->Startup();
  ASSERT_TRUE(WaitUntil([&] { return healthy.pings + failing.pings + stalled.pings >= 3; }));
  EXPECT_EQ(healthy.pings.load(), 1);
  EXPECT_EQ(failing.pings.load(), 1);
  EXPECT_EQ(stalled.pings.load(), 1);
  int records = 0;
  auto recorded = [&](int n) {
    return WaitUntil([&] {
      RecordCtx* head = client->GetRecords();
      for (RecordCtx* r = head; r; r = r->Next) ++records;
      DeleteRecords(head);
      return records >= n;
    });
  };
  ASSERT_TRUE(recorded(2));  // the answered two

  Advance(9000);  // past the stalled ping's 8 s
  ASSERT_TRUE(recorded(3));
  client->Shutdown();  // the scores are read once the network thread is gone

  ChannelInfo& info = *client->DnsCacher.Channels.at(key);
  auto scoreOf = [&](int port) {
    for (auto& [host, list] : info.ConfigUris)
      for (ConfigUri* c : list)
        if (c->BaseUri.Port == port) return c->GetBestChannel()->Stat;
    return Statistic{};
  };
  const Statistic h = scoreOf(healthy.server.Port()), f = scoreOf(failing.server.Port()),
                  s = scoreOf(stalled.server.Port());
  EXPECT_EQ(h.ConsecutiveSuccess, 1u);
  EXPECT_GT(h.Score, Statistic::InitialScore);
  EXPECT_EQ(f.ConsecutiveFailure, 1u);
  EXPECT_DOUBLE_EQ(f.Score, Statistic::InitialScore / 1.5);
  EXPECT_EQ(s.ConsecutiveFailure, 1u);
  EXPECT_DOUBLE_EQ(s.Score, Statistic::InitialScore / 3);
  EXPECT_EQ(info.GetBestConfigUri()->BaseUri.Port, healthy.server.Port());
}

}  // namespace
