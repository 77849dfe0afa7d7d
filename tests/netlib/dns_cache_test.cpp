// Channel scoring, bindings and host resolution in the DnsCache. The test
// thread plays the network thread of a client that is never started: it
// handles the DemainInfo messages the resolver posts. Host names resolve
// through a DNS server on 127.0.0.1, never the system's.
#include <gtest/gtest.h>

#include <thread>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "netlib/dns_cache.h"
#include "netlib/network_client.h"
#include "support/loopback_dns_server.h"
#include "support/test_request.h"

namespace {
using namespace NetLib;
using NetLibTest::FakeClock;
using NetLibTest::WaitUntil;
using platform::net::IpAddress;

// The text must be a valid literal address, because the parse result is dereferenced without a
// test.
IpAddress Ip(const char* text) { return *IpAddress::Parse(text); }

std::vector<IpAddress> Ips(std::initializer_list<const char*> texts) {
  std::vector<IpAddress> out;
  for (const char* t : texts) out.push_back(Ip(t));
  return out;
}

// Keeps the order of Channels, so a comparison with Ips checks the ranking as well as the
// addresses.
std::vector<IpAddress> AddressesOf(const ConfigUri& config) {
  std::vector<IpAddress> out;
  for (const ChannelStatistic* c : config.Channels) out.push_back(c->Ip);
  return out;
}

// Statistic ---------------------------------------------------------------------

TEST(Statistic, SuccessesThenTimeoutThenFasterSuccess) {
  Statistic s;
  s.UpdateScore(ResultCode::Succeeded, 2000);
  s.UpdateScore(ResultCode::Succeeded, 2000);
  EXPECT_EQ(s.TotalTimeAverage, 2000u);
  // 2000 ms lies halfway between the curve points 1000 (0.75) and 3000 (0.5), hence 0.625. The
  // timeout below leaves half of that and does not touch the success count.
  EXPECT_DOUBLE_EQ(s.Score, 0.625);
  s.UpdateScore(ResultCode::Timeout, 5000);
  EXPECT_DOUBLE_EQ(s.Score, 0.3125);
  EXPECT_EQ(s.TotalSuccess, 2u);
  EXPECT_EQ(s.ConsecutiveFailure, 1u);
  // The first success after a failure replaces the average.
  s.UpdateScore(ResultCode::Succeeded, 1500);
  EXPECT_EQ(s.TotalTimeAverage, 1500u);
  // 1500 ms is a quarter of the way from 1000 to 3000: 0.75 - 0.25 / 4 = 0.6875. Had the old
  // average of 2000 still counted, the score would be lower.
  EXPECT_DOUBLE_EQ(s.Score, 0.6875);
  EXPECT_EQ(s.TotalFailure, 1u);
  EXPECT_EQ(s.ConsecutiveFailure, 0u);
}

TEST(Statistic, FailureRunsDivideTheScore) {
  struct Case {
    const char* name;
    bool earlierSuccess;
    std::vector<ResultCode> failures;
    double expected;
  };
  // A new Statistic and one with an average of 1000 ms both score 0.75, so all cases start from
  // the same value.
  const double base = 0.75;
  // The expected values are written as one factor for each failure. Three Not2xx after a success
  // give 0.75 / 1.5 = 0.5, then 0.25, then 0.0833. Without a success on record the second Not2xx
  // already divides by 3, as a first Except does in either state.
  const Case cases[] = {
      {"three Not2xx after successes", true, {ResultCode::Not2xx, ResultCode::Not2xx, ResultCode::Not2xx}, base / 1.5 * 0.5 / 3},
      {"two Not2xx, never a success", false, {ResultCode::Not2xx, ResultCode::Not2xx}, base / 1.5 / 3},
      {"Timeout without an average", false, {ResultCode::Timeout}, base / 3},
      {"Except", true, {ResultCode::Except}, base / 3},
      {"four Not2xx", true, {ResultCode::Not2xx, ResultCode::Not2xx, ResultCode::Not2xx, ResultCode::Not2xx}, base / 1.5 * 0.5 / 9},
      {"Abort, Unavailable, Unknown change nothing", false, {ResultCode::Abort, ResultCode::Unavailable, ResultCode::Unknown}, base},
  };
  for (const Case& c : cases) {
    Statistic s;
    if (c.earlierSuccess) {
      s.UpdateScore(ResultCode::Succeeded, 1000);  // average 1000: score 0.75 again
      ASSERT_DOUBLE_EQ(s.Score, base);
    }
    for (ResultCode rc : c.failures) s.UpdateScore(rc, 100);
    EXPECT_NEAR(s.Score, c.expected, 1e-12) << c.name;
  }
  // Repeats the first case with a reported time of 0 instead of 100 and must land on the same
  // score: the duration of a Not2xx plays no part.
  Statistic three;
  three.UpdateScore(ResultCode::Succeeded, 1000);
  for (int i = 0; i < 3; ++i) three.UpdateScore(ResultCode::Not2xx, 0);
  EXPECT_NEAR(three.Score, 0.0833, 0.0001);
  EXPECT_EQ(three.ConsecutiveFailure, 3u);
}

TEST(Statistic, RunningAverageAndScoreCurve) {
  Statistic s;
  // Both formulas below amount to the mean of the samples so far: (1000 + 2001) / 2 = 1500.5, then
  // (2 * 1500 + 1000) / 3 = 1333.3. Each result is truncated before the next sample builds on it.
  s.UpdateScore(ResultCode::Succeeded, 1000);
  s.UpdateScore(ResultCode::Succeeded, 2001);  // below t: 1000 + 1001/2, truncated
  EXPECT_EQ(s.TotalTimeAverage, 1500u);
  s.UpdateScore(ResultCode::Succeeded, 1000);  // above t: 1000 + (2/3)·500, truncated
  EXPECT_EQ(s.TotalTimeAverage, 1333u);
  s.UpdateScore(ResultCode::Succeeded, 1333);  // equal: unchanged
  EXPECT_EQ(s.TotalTimeAverage, 1333u);

  // The score falls in straight pieces through (0, 1), (1000, 0.75), (3000, 0.5), (7000, 0.25) and
  // (15000, 0), and stays at 0 beyond. For 12000 that is 0.25 - 0.25 * 5000 / 8000 = 0.09375.
  const std::pair<uint64_t, double> curve[] = {{0, 1.0},       {1000, 0.75}, {1001, 0.749875}, {3000, 0.5},
                                               {7000, 0.25},   {12000, 0.09375}, {15000, 0.0}, {40000, 0.0}};
  for (auto [avg, score] : curve) EXPECT_DOUBLE_EQ(Statistic::ScoreOf(avg), score) << avg;
}

TEST(Statistic, OrderIsScoreThenIndex) {
  // The constructor argument is the index. a has a higher index than b, so it can come first only
  // if the score is compared before the index.
  Statistic a(1), b(0), c(2);
  a.Score = 0.9;
  EXPECT_LT(a.CompareTo(b), 0);  // higher score first
  EXPECT_LT(b.CompareTo(c), 0);  // equal scores: lower index first
  EXPECT_EQ(b.CompareTo(Statistic(0)), 0);
}

TEST(DnsCacheStatic, KeysAndSimilarity) {
  // A key is the scheme, the host in lower case and a port that is always written out, with path
  // and query dropped. Text that does not parse gives an empty key.
  EXPECT_EQ(DnsCache::KeyOf("http://Svc.Test/a/b?c"), "http://svc.test:80/");
  EXPECT_EQ(DnsCache::KeyOf("http://svc.test:8080/a"), "http://svc.test:8080/");
  EXPECT_EQ(DnsCache::KeyOf("https://[::1]/x"), "https://[::1]:443/");
  EXPECT_EQ(DnsCache::KeyOf("not a url"), "");
  struct Case {
    const char *a, *b;
    int similarity;
  };
  // Equal scheme and port rank highest, with a default port counting as written and the case of
  // the scheme ignored. The same scheme on another port comes next, then related schemes: ws with
  // wss before http with ws.
  const Case cases[] = {{"https://h:443/", "HTTPS://h/", 4}, {"https://h/", "https://h:8443/", 3},
                        {"ws://h:80/", "wss://h:80/", 2},    {"http://h:80/", "ws://h/", 1},
                        {"http://h/", "udp://h:9000/", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(DnsCache::Similarity(*Uri::Parse(c.a), *Uri::Parse(c.b)), c.similarity) << c.a << " " << c.b;
  // WithBase swaps scheme, host and port together, so 8080 goes although the new base names no
  // port; path and query stay.
  auto url = Uri::Parse("http://svc.test:8080/api/x?y=1");
  EXPECT_EQ(url->WithBase(*Uri::Parse("https://10.0.0.1/")), "https://10.0.0.1/api/x?y=1");
}

// The cache -----------------------------------------------------------------------

class DnsCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is installed before the client exists and removed after it is gone, so the client
    // lives wholly on fake time.
    clock.Install();
    dns.AddRecord("svc.test", Ip("127.0.0.1"));
    dns.AddRecord("svc.test", Ip("127.0.0.2"));
    dns.AddRecord("six.test", Ip("::1"));
    dns.Start();
    client = std::make_unique<NetworkClient>();
    // A single try of 500 ms keeps failing lookups short, and leaving out the hosts file means
    // that the machine's own entries cannot answer for the test names.
    platform::net::ResolverOptions options;
    options.servers = dns.ServerSpec();
    options.timeout = std::chrono::milliseconds(500);
    options.tries = 1;
    options.useHostsFile = false;
    cache().SetResolverOptions(options);
    // Takes the place of closing connections: each request to close a group is noted as "base
    // message", in order, for the restart test to compare.
    cache().CloseConnectionGroup = [this](const std::string& base, std::string_view msg) {
      closed.push_back(base + " " + std::string(msg));
    };
  }
  void TearDown() override {
    client.reset();
    FakeClock::Uninstall();
  }

  DnsCache& cache() { return client->DnsCacher; }

  // Handles the resolutions posted so far, waiting up to 3 s for the first.
  int HandleResolutions() {
    // Counts messages, so a host shared by several keys counts once. The wait ends with the first
    // round that finds anything; what arrives later stays queued for the next call. After 3 s
    // without a message the result is 0.
    int handled = 0;
    WaitUntil(
        [&] {
          for (auto* m = client->WaitingMessages.Flush(); m;) {
            // The link is read and cleared before the handler gets the message, so the walk does
            // not depend on what the handler does with it.
            auto* next = m->Next;
            m->Next = nullptr;
            EXPECT_EQ(m->ClassId(), ToId(MessageClass::DemainInfo));
            // A static cast does not test the type; the ClassId check above is what would report a
            // message of another kind.
            cache().OnDemainInfo(*static_cast<DemainInfo*>(static_cast<AsyncExchange*>(m)));
            ++handled;
            m = next;
          }
          return handled > 0;
        },
        std::chrono::milliseconds(3000));
    return handled;
  }

  // Builds the outcome of a request that took ms milliseconds. A null channel needs an explicit
  // config, because the default is read from the channel.
  ReportCtx Report(ChannelInfo* info, ChannelStatistic* channel, uint64_t ms, ConfigUri* config = nullptr) {
    ReportCtx r;
    r.Reset("http://svc.test/", info, config ? config : channel->Config, channel);
    r.TimeStarted = 100;
    r.TimeFinished = 100 + ms;
    return r;
  }

  FakeClock clock;
  tembra::test::LoopbackDnsServer dns;
  std::unique_ptr<NetworkClient> client;
  std::vector<std::string> closed;
};

TEST_F(DnsCacheTest, NeverConfiguredUrlWaitsForItsHost) {
  // With no configuration given, the URL's own base becomes the single config. It is filed under
  // the bare host name, while the key also carries scheme and port.
  ChannelInfo* info = cache().TryAddChannel("http://svc.test:8080/api/call", nullptr);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Key, "http://svc.test:8080/");
  ASSERT_EQ(info->ConfigUris.size(), 1u);
  ConfigUri* config = info->ConfigUris["svc.test"].front();
  EXPECT_EQ(config->BaseUriText, "http://svc.test:8080/");
  EXPECT_EQ(info->GetBestConfigUri(), nullptr);  // not resolved yet: the request waits
  EXPECT_EQ(info->GetExcept(), nullptr);

  ASSERT_EQ(HandleResolutions(), 1);
  ASSERT_EQ(info->GetBestConfigUri(), config);
  EXPECT_TRUE(config->Available);
  EXPECT_EQ(AddressesOf(*config), Ips({"127.0.0.1", "127.0.0.2"}));
  // The channel's base holds the address to connect to, and Host keeps the name and port that the
  // URL asked for.
  ChannelStatistic* best = config->GetBestChannel();
  EXPECT_EQ(best->Host, "svc.test:8080");
  EXPECT_EQ(best->BaseUriText, "http://127.0.0.1:8080/");
  // A resolved host is due again after 120 s. The fake clock stands still between the handler and
  // this line, so the sum can be compared exactly.
  EXPECT_EQ(cache().Demains.at("svc.test")->NextTimeLine.load(), client->GetTickCount() + 120000);
  // The same URL again finds the same channel info; its configuration argument is ignored.
  std::vector<std::string> other{"http://elsewhere.test/"};
  EXPECT_EQ(cache().TryAddChannel("http://svc.test:8080/other", &other), info);
}

TEST_F(DnsCacheTest, KeysSharingAHostShareItsResolution) {
  // Two configs on one host name lead to one lookup and one entry in Demains.
  std::vector<std::string> first{"http://svc.test:8080/", "https://svc.test/"};
  ChannelInfo* a = cache().TryAddChannel("http://virtual-a/", &first);
  ASSERT_EQ(HandleResolutions(), 1);
  ASSERT_EQ(cache().Demains.size(), 1u);
  // Make the https config's addresses distinguishable: reorder them there only.
  ConfigUri* https = a->ConfigUris["svc.test"][1];
  a->UpdateIpAddress(*https, Ips({"127.0.0.2", "127.0.0.1"}));

  // This base equals the reordered https config in scheme and port, so the copied list must begin
  // with 127.0.0.2. A copy from the http config would begin with 127.0.0.1.
  std::vector<std::string> second{"https://svc.test/"};
  ChannelInfo* b = cache().TryAddChannel("http://virtual-b/", &second);
  EXPECT_EQ(cache().Demains.size(), 1u);
  EXPECT_EQ(cache().Demains.at("svc.test")->Keys.size(), 2u);
  // At once, without a resolution, from the most similar config (same scheme and port).
  ConfigUri* config = b->GetBestConfigUri();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(AddressesOf(*config), Ips({"127.0.0.2", "127.0.0.1"}));
  EXPECT_EQ(client->WaitingMessages.Flush(), nullptr);
}

TEST_F(DnsCacheTest, SecondKeyWaitsWhileTheHostIsStillResolving) {
  ChannelInfo* a = cache().TryAddChannel("http://svc.test/", nullptr);
  // Another port makes another key, but lookups are shared by host name, which is the same here.
  ChannelInfo* b = cache().TryAddChannel("http://svc.test:81/", nullptr);
  EXPECT_EQ(b->GetBestConfigUri(), nullptr);
  ASSERT_EQ(HandleResolutions(), 1);
  // One resolution serves both keys.
  EXPECT_NE(a->GetBestConfigUri(), nullptr);
  EXPECT_NE(b->GetBestConfigUri(), nullptr);
}

TEST_F(DnsCacheTest, FailedResolutionMarksConfigsAndBacksOff) {
  ChannelInfo* info = cache().TryAddChannel("http://missing.test/", nullptr);
  ASSERT_EQ(HandleResolutions(), 1);
  ASSERT_NE(info->GetExcept(), nullptr);
  EXPECT_FALSE(info->GetExcept()->empty());
  EXPECT_EQ(info->GetBestConfigUri(), nullptr);
  DemainInfo* demain = cache().Demains.at("missing.test");
  EXPECT_EQ(demain->FailureCount, 1u);
  // The wait is 4 s after the first failure and 8 s after the second, counted from the moment the
  // failure was handled.
  EXPECT_EQ(demain->NextTimeLine.load(), client->GetTickCount() + 4000);

  cache().HostCheck();  // not due yet
  EXPECT_EQ(dns.QueryCount() > 0, true);
  const int queries = dns.QueryCount();
  cache().HostCheck();
  EXPECT_EQ(dns.QueryCount(), queries);
  clock.Advance(4000);
  cache().HostCheck();
  ASSERT_EQ(HandleResolutions(), 1);
  EXPECT_EQ(demain->FailureCount, 2u);
  EXPECT_EQ(demain->NextTimeLine.load(), client->GetTickCount() + 8000);
  // Steps of 120 s are as long as the longest wait, so the host is due in each round whatever the
  // back-off has reached.
  for (int i = 0; i < 40; ++i) {  // the back-off stops growing at 120 s
    clock.Advance(120000);
    cache().HostCheck();
    ASSERT_EQ(HandleResolutions(), 1);
  }
  EXPECT_EQ(demain->NextTimeLine.load(), client->GetTickCount() + 120000);
}

TEST_F(DnsCacheTest, ErrorKeepsExistingChannelsUsable) {
  ChannelInfo* info = cache().TryAddChannel("http://svc.test/", nullptr);
  ASSERT_EQ(HandleResolutions(), 1);
  ConfigUri* config = info->GetBestConfigUri();
  // A failed refresh (here: as the handler sees it) only sets the error.
  info->MarkDemainExcept("svc.test", "Domain name not found");
  // The error and the channels stand side by side: GetExcept reports the failure while requests
  // can still be placed on the addresses found earlier. A host that never resolved has none to
  // fall back on.
  EXPECT_EQ(info->GetBestConfigUri(), config);
  EXPECT_EQ(AddressesOf(*config).size(), 2u);
  ASSERT_NE(info->GetExcept(), nullptr);
  EXPECT_EQ(*info->GetExcept(), "Domain name not found");
}

TEST_F(DnsCacheTest, UnchangedResultLeavesChannelsAndWaitsTwoMinutes) {
  ChannelInfo* info = cache().TryAddChannel("http://svc.test/", nullptr);
  ASSERT_EQ(HandleResolutions(), 1);
  ChannelStatistic* best = info->GetBestConfigUri()->GetBestChannel();
  DemainInfo* demain = cache().Demains.at("svc.test");
  // Reaches the refresh time exactly, which already counts as due.
  clock.Advance(120000);
  const uint64_t now = client->GetTickCount();
  const int queries = dns.QueryCount();
  cache().HostCheck();
  // An unchanged result posts no message, so HandleResolutions would wait in vain and the host
  // entry is watched instead. The query alone would show only that the lookup has begun; the state
  // and the new deadline show that it is over.
  ASSERT_TRUE(WaitUntil([&] {
    return dns.QueryCount() > queries && demain->State.load() == DemainInfo::StateBeforeFresh &&
           demain->NextTimeLine.load() == now + 120000;
  }));
  EXPECT_EQ(client->WaitingMessages.Flush(), nullptr);  // nothing posted to the network thread
  // Comparing pointers proves that the channel object itself was kept, not replaced by one with
  // the same address.
  EXPECT_EQ(info->GetBestConfigUri()->GetBestChannel(), best);
}

TEST_F(DnsCacheTest, ReResolvedAddressKeepsItsStatistics) {
  ChannelInfo* info = cache().TryAddChannel("http://svc.test/", nullptr);
  ASSERT_EQ(HandleResolutions(), 1);
  ConfigUri* config = info->GetBestConfigUri();
  ChannelStatistic* second = *std::next(config->Channels.begin());
  ChannelStatistic* first = *config->Channels.begin();
  ASSERT_EQ(second->Ip, Ip("127.0.0.2"));
  // 500 ms scores 1 - 0.25 * 500 / 1000 = 0.875, while the untried first channel still has the
  // starting score.
  ReportCtx r = Report(info, second, 500);
  cache().Report(ResultCode::Succeeded, "", r);
  ASSERT_EQ(config->GetBestChannel(), second);  // 0.875 beats 0.75

  cache().SetDemainIp("SVC.test", {"127.0.0.9", "127.0.0.2", "bogus"});
  EXPECT_EQ(AddressesOf(*config), Ips({"127.0.0.2", "127.0.0.9"}));
  EXPECT_EQ(config->GetBestChannel(), second);
  EXPECT_EQ(second->Stat.Index, 1);
  EXPECT_EQ(second->Stat.ConsecutiveSuccess, 1u);
  // A dropped channel is marked rather than freed at once, so a pointer held from before can still
  // be read.
  EXPECT_TRUE(first->MarkDelete);  // no longer resolved
  EXPECT_FALSE(second->MarkDelete);
}

TEST_F(DnsCacheTest, LiteralHostNeedsNoLookup) {
  ChannelInfo* info = cache().TryAddChannel("http://127.0.0.5:9/", nullptr);
  // Even a literal address arrives as a message, so its requests wait for the handler as well, but
  // no query is sent.
  ASSERT_EQ(HandleResolutions(), 1);
  EXPECT_EQ(dns.QueryCount(), 0);
  ConfigUri* config = info->GetBestConfigUri();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(AddressesOf(*config), Ips({"127.0.0.5"}));
  // Well past the 120 s after which a looked-up name would be due.
  clock.Advance(200000);
  cache().HostCheck();  // a literal is never refreshed
  EXPECT_EQ(client->WaitingMessages.Flush(), nullptr);
  EXPECT_EQ(dns.QueryCount(), 0);
}

TEST_F(DnsCacheTest, AddressServesOneHostAtATime) {
  std::vector<std::string> configA{"http://a.test/"}, configB{"http://b.test/"};
  ChannelInfo* a = cache().TryAddChannel("http://virtual-a/", &configA);
  ChannelInfo* b = cache().TryAddChannel("http://virtual-b/", &configB);
  cache().SetDemainIp("a.test", {"127.0.0.7"});
  cache().SetDemainIp("b.test", {"127.0.0.7"});
  ConfigUri* ca = a->GetBestConfigUri();
  ConfigUri* cb = b->GetBestConfigUri();
  ASSERT_TRUE(ca && cb);

  ChannelStatistic* chosenA = ca->GetBestChannel(cache().Bindings);
  ASSERT_NE(chosenA, nullptr);
  clock.Advance(60000);
  EXPECT_NE(ca->GetBestChannel(cache().Bindings), nullptr);  // renews A's claim
  clock.Advance(120000);
  EXPECT_EQ(cb->GetBestChannel(cache().Bindings), nullptr);  // exactly 120000 ms: still A's
  clock.Advance(1);
  ChannelStatistic* chosenB = cb->GetBestChannel(cache().Bindings);
  ASSERT_NE(chosenB, nullptr);
  EXPECT_EQ(cache().Bindings.at(BindingKey{Ip("127.0.0.7"), 80}), chosenB);
  EXPECT_EQ(ca->GetBestChannel(cache().Bindings), nullptr);  // now A waits
  // Another config of the same host name shares the claim.
  std::vector<std::string> configB2{"http://b.test/"};
  ChannelInfo* b2 = cache().TryAddChannel("http://virtual-b2/", &configB2);
  EXPECT_NE(b2->GetBestConfigUri()->GetBestChannel(cache().Bindings), nullptr);
}

TEST_F(DnsCacheTest, ChangeChannelReplacesTheConfiguration) {
  std::vector<std::string> configs{"http://svc.test/"};
  std::vector<std::string> replacement{"http://127.0.0.3:81/"};
  cache().ChangeChannel("http://unknown.test/", &replacement);  // unknown key: nothing happens
  EXPECT_TRUE(cache().Channels.empty());
  EXPECT_TRUE(cache().Demains.empty());

  ChannelInfo* info = cache().TryAddChannel("http://virtual/", &configs);
  ASSERT_EQ(HandleResolutions(), 1);
  ConfigUri* old = info->GetBestConfigUri();
  ChannelStatistic* oldChannel = old->GetBestChannel();
  // Made before the change, so it keeps pointing at the config and channel that are about to be
  // replaced.
  ReportCtx inFlight = Report(info, oldChannel, 300);

  // The path does not matter: this URL has the same key as the one the channel was added with.
  cache().ChangeChannel("http://virtual/x", &replacement);
  EXPECT_EQ(cache().Demains.count("svc.test"), 0u);  // no key uses it any more
  EXPECT_TRUE(oldChannel->MarkDelete);
  EXPECT_EQ(info->GetBestConfigUri(), nullptr);
  ASSERT_EQ(HandleResolutions(), 1);  // the literal's result
  ConfigUri* now = info->GetBestConfigUri();
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->BaseUriText, "http://127.0.0.3:81/");

  // A request placed before the change is counted on its old config, not on its channel.
  cache().Report(ResultCode::Succeeded, "", inFlight);
  // The old config and channel are still read and counted here, so they have to outlive the change
  // for as long as a request may report on them.
  EXPECT_EQ(old->Stat.ConsecutiveSuccess, 1u);
  EXPECT_EQ(old->PendingCount, 1u);
  EXPECT_EQ(oldChannel->Stat.ConsecutiveSuccess, 0u);
  EXPECT_EQ(now->Stat.ConsecutiveSuccess, 0u);

  // Posted as a message, it is applied by the network thread's handler.
  auto* change = new ChangeUriConfigCtx("http://virtual/", {"http://127.0.0.4/"});
  ASSERT_TRUE(change->Notify());
  // From here the client's own network thread handles the messages, so the test looks at the cache
  // again only after Shutdown.
  client->Startup();
  client->FlushRequests(true)->Wait();  // handled after the change, in posting order
  client->Shutdown();
  EXPECT_EQ(info->ConfigUris.count("127.0.0.4"), 1u);
}

TEST_F(DnsCacheTest, ReportCountsTimeWithoutServerProcessing) {
  ChannelInfo* info = cache().TryAddChannel("http://svc.test/", nullptr);
  ASSERT_EQ(HandleResolutions(), 1);
  ConfigUri* config = info->GetBestConfigUri();
  ChannelStatistic* channel = config->GetBestChannel();
  // 2500 ms in all less 500 ms of server processing leaves 2000 ms, which goes into the averages
  // of both the config and the channel.
  ReportCtx r = Report(info, channel, 2500);
  r.TimeProcessed = 500;
  cache().Report(ResultCode::Succeeded, "", r);
  EXPECT_EQ(config->Stat.TotalTimeAverage, 2000u);
  EXPECT_EQ(channel->Stat.TotalTimeAverage, 2000u);
  EXPECT_EQ(channel->LastTickCount, client->GetTickCount());
  EXPECT_EQ(config->PendingSuccess, 1u);
  // Without a channel only the config counts; without a config nothing does.
  ReportCtx configOnly = Report(info, nullptr, 100, config);
  cache().Report(ResultCode::Except, "refused", configOnly);
  EXPECT_EQ(config->PendingFailure, 1u);
  ReportCtx none;
  cache().Report(ResultCode::Except, "x", none);
  // One success and one failure; the empty report added nothing.
  EXPECT_EQ(config->PendingCount, 2u);
}

TEST_F(DnsCacheTest, Ipv6NoRouteDropsThatAddressAtOnce) {
  ChannelInfo* info = cache().TryAddChannel("http://six.test/", nullptr);
  ASSERT_EQ(HandleResolutions(), 1);
  ConfigUri* config = info->GetBestConfigUri();
  ChannelStatistic* channel = config->GetBestChannel();
  ASSERT_TRUE(channel->Ip.IsV6());
  ReportCtx r = Report(info, channel, 10);
  // The error text decides the case. An ordinary Except would take the channel from 0.75 to 0.25,
  // but this one takes it to 0 in a single step.
  cache().Report(ResultCode::Except, "Couldn't connect to server: No Route To Host", r);
  EXPECT_EQ(channel->Stat.Score, 0.0);
  // The fault lies with the route to one address, so the host as a whole keeps its score.
  EXPECT_EQ(config->Stat.Score, 0.75);  // the config is not counted
  EXPECT_EQ(config->PendingCount, 0u);
}

TEST_F(DnsCacheTest, ThreeFailuresRestartConnectionsAtMostEveryEightSeconds) {
  client->SetRestartSocket(true);
  ChannelInfo* info = cache().TryAddChannel("http://svc.test:8080/", nullptr);
  ASSERT_EQ(HandleResolutions(), 1);
  ConfigUri* config = info->GetBestConfigUri();
  ChannelStatistic* channel = config->GetBestChannel();
  auto fail = [&] {
    ReportCtx r = Report(info, channel, 10);
    cache().Report(ResultCode::Except, "refused", r);
  };
  // Two failures in a row are still tolerated; the third one triggers the restart.
  fail();
  fail();
  EXPECT_TRUE(closed.empty());
  // Taken before the third failure, so that the lookup it sets off shows up as a higher count.
  const int queries = dns.QueryCount();
  fail();
  // The config's group and the failing address's group; then the host is re-resolved.
  EXPECT_EQ(closed, (std::vector<std::string>{"http://svc.test:8080/ Too many consecutive failures",
                                              "http://127.0.0.1:8080/ Too many consecutive failures"}));
  DemainInfo* demain = cache().Demains.at("svc.test");
  EXPECT_TRUE(WaitUntil([&] {
    return dns.QueryCount() > queries && demain->State.load() == DemainInfo::StateBeforeFresh;
  }));
  closed.clear();
  // One millisecond short of the 8 s since the last restart. The failure run is already past
  // three, so the interval alone holds the restart back.
  clock.Advance(7999);
  fail();
  EXPECT_TRUE(closed.empty());
  clock.Advance(1);
  fail();
  EXPECT_EQ(closed.size(), 2u);

  client->SetRestartSocket(false);  // restarts not allowed: only counted
  closed.clear();
  // More than 8 s, so it is the setting and not the interval that prevents the restart.
  clock.Advance(10000);
  fail();
  EXPECT_TRUE(closed.empty());
}

// A host whose lookups fail (NXDOMAIN) but that has fallback addresses: its
// failing requests restart connections as usual, yet never ask the DNS server
// again before the back-off of its lookups has passed.
TEST_F(DnsCacheTest, FailuresOfAHostWhoseLookupsFailKeepItsBackOff) {
  client->SetRestartSocket(true);
  ChannelInfo* info = cache().TryAddChannel("http://missing.test/", nullptr);
  cache().SetDemainIp("missing.test", {"127.0.0.9"});
  ASSERT_EQ(HandleResolutions(), 1);
  DemainInfo* demain = cache().Demains.at("missing.test");
  ASSERT_EQ(demain->FailureCount, 1u);
  ConfigUri* config = info->GetBestConfigUri();
  ASSERT_NE(config, nullptr);  // the fallback address serves
  ChannelStatistic* channel = config->GetBestChannel();
  auto fail = [&] {
    ReportCtx r = Report(info, channel, 10);
    cache().Report(ResultCode::Except, "refused", r);
  };
  const int queries = dns.QueryCount();
  for (int i = 0; i < 6; ++i) fail();
  EXPECT_FALSE(closed.empty());  // restarted all the same
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a lookup would have reached the server
  EXPECT_EQ(dns.QueryCount(), queries);
  EXPECT_EQ(demain->State.load(), DemainInfo::StateBeforeFresh);

  clock.Advance(4000);  // the back-off is over: the next failure re-resolves
  fail();
  EXPECT_TRUE(WaitUntil([&] { return dns.QueryCount() > queries; }));
  ASSERT_EQ(HandleResolutions(), 1);
  EXPECT_EQ(demain->FailureCount, 2u);
}

// Base addresses on one IP with different ports are different servers: each
// host claims its own port, and two hosts on one port still exclude each other.
TEST_F(DnsCacheTest, BindingsAreByAddressAndPort) {
  std::vector<std::string> configs{"http://a.test:8001/", "http://b.test:8002/", "http://c.test:8001/"};
  ChannelInfo* info = cache().TryAddChannel("http://virtual/", &configs);
  for (const char* host : {"a.test", "b.test", "c.test"}) cache().SetDemainIp(host, {"127.0.0.7"});
  struct Case {
    const char* host;
    bool free;
  } cases[] = {{"a.test", true}, {"b.test", true}, {"c.test", false}, {"a.test", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ConfigUri* config = info->ConfigUris.at(c.host).front();
    EXPECT_EQ(config->GetBestChannel(cache().Bindings) != nullptr, c.free);
  }
  EXPECT_EQ(cache().Bindings.size(), 2u);
}

TEST_F(DnsCacheTest, RestartAndCheckRules) {
  ChannelInfo* info = cache().TryAddChannel("http://127.0.0.1/", nullptr);
  ASSERT_EQ(HandleResolutions(), 1);
  ChannelStatistic& c = *info->GetBestConfigUri()->GetBestChannel();
  const uint64_t t = client->GetTickCount();
  EXPECT_FALSE(c.NeedRestart(t));  // no outcome yet
  EXPECT_TRUE(c.NeedCheck(t));     // no success run
  // The fields are set by hand to test the time limits alone. After a success, a restart is wanted
  // from 10000 ms on but no longer at 100000 ms, and a check once more than 30000 ms have passed.
  c.LastTickCount = t;
  c.Stat.ConsecutiveSuccess = 1;
  EXPECT_FALSE(c.NeedRestart(t + 9999));   // succeeding recently
  EXPECT_TRUE(c.NeedRestart(t + 10000));
  EXPECT_FALSE(c.NeedRestart(t + 100000)); // connections idle out anyway
  EXPECT_FALSE(c.NeedCheck(t + 30000));
  EXPECT_TRUE(c.NeedCheck(t + 30001));
  // With a failure run in place of a success run neither time limit is waited for: one millisecond
  // later both a restart and a check are wanted.
  c.Stat.ConsecutiveSuccess = 0;
  c.Stat.ConsecutiveFailure = 2;
  EXPECT_TRUE(c.NeedRestart(t + 1));
  EXPECT_TRUE(c.NeedCheck(t + 1));
  // The mark outweighs the failure run, since an address no longer in use is not worth checking.
  c.MarkDelete = true;
  EXPECT_FALSE(c.NeedCheck(t + 1));
}

}  // namespace
