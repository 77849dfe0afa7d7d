#include "gateway/net_lib_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/application.h"
#include "engine/frame_loop.h"
#include "engine/player_prefs.h"
#include "gateway/net_lib_extend.h"
#include "gateway/service_channels.h"
#include "netlib/network_client.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace {

using NetLib::HttpRequestCtx;
using NetLib::HttpResponseCtx;

// Notes each call and its arguments without acting on them. Entries stay in call order, and the
// tests rely on that when they check them by index.
struct RecordingChannels : ServiceChannels {
  std::vector<std::pair<std::string, std::vector<std::string>>> added, changed;
  std::vector<std::pair<std::string, std::string>> pings;
  std::vector<std::pair<std::string, std::vector<std::string>>> fixedIps;
  std::vector<std::tuple<std::string, std::string, bool, int>> pingChecks;
  // Empty until EnableRecords is called, so comparing with false also proves that the call was
  // made.
  std::optional<bool> records;
  bool failConfig = false;
  void TryAddChannel(const std::string& v, const std::vector<std::string>& l) override { added.push_back({v, l}); }
  void SetPingUrl(const std::string& u, const std::string& m) override { pings.push_back({u, m}); }
  void SetDemainIp(const std::string& h, const std::vector<std::string>& ips) override { fixedIps.push_back({h, ips}); }
  void EnableRecords(bool e) override { records = e; }
  void ChangeChannel(const std::string& v, const std::vector<std::string>& l) override { changed.push_back({v, l}); }
  void PingCheck(const std::string& u, const std::string& m, bool n, int s) override { pingChecks.push_back({u, m, n, s}); }
  std::string GetNetworkConfig() override {
    // Lets a test see how the gateway deals with an exception from the channels.
    if (failConfig) throw std::runtime_error("no interfaces");
    return "{}";
  }
  std::vector<std::string> GetRecords() override { return records_; }
  // Each entry is one JSON text; the gateway's GetRecords joins them into an array.
  std::vector<std::string> records_;
};

// Not valid JSON until Start replaces %TEST%. The production "ctrl" list begins with b2 while "bi"
// begins with b1, so a mix-up of the two shows in the first address. The "test" part has no "pay"
// entry, which is why payment keeps its production addresses in test mode.
constexpr const char* kSettings = R"({
  "GAME_TOKEN": "abcdef", "USER_ID_KEY": "uid", "IS_TEST_MODE": %TEST%,
  "services": {
    "virtual": {"bl": "http://bl.svc", "cdn": "http://cdn.svc", "sso": "http://sso.svc",
                "bi": "http://bi.svc", "pay": "http://pay.svc", "ctrl": "http://ctrl.svc"},
    "production": {
      "bl": ["https://bl1.example", "https://bl2.example", "https://bl3.example"],
      "cdn": ["https://c1.example", "https://c2.example", "https://c3.example"],
      "sso": ["https://s1.example", "https://s2.example", "https://s3.example"],
      "bi": ["https://b1.example", "https://b2.example", "https://b3.example"],
      "pay": ["https://p1.example", "https://p2.example", "https://p3.example"],
      "ctrl": ["https://b2.example", "https://b1.example", "https://b3.example"]},
    "test": {"domain_suffix": ".qa.example", "sso": "https://sso.qa.example", "bi": "https://bi.qa.example",
             "ctrl": "https://ctrl.qa.example", "cdn_ping_file": "https://cdn.qa.example/ping.txt"},
    "fallback_ipv4": {"sso": ["192.0.2.1", "192.0.2.2"], "bl": ["192.0.2.3", "192.0.2.4"]},
    "hotfix": {"online": ["https://h1/hotfix", "https://h2/hotfix", "https://h3/hotfix"], "offline": ["https://q/hotfix/local"]}
  }})";

class GatewayTest : public ::testing::Test {
 protected:
  // Must be the first call in a test, since manager and channels are null before it. It is not
  // SetUp because the mode is chosen by each test. Init is left to the caller, so that preferences
  // and reachability can still be changed beforehand.
  void Start(bool testMode) {
    dir_ = std::filesystem::temp_directory_path() / ("tembra_gateway_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    platform::SetWritableDataFolder(dir_.string());
    std::string settings = kSettings;
    // 6 is the length of "%TEST%"; the bare word put in its place becomes a JSON boolean.
    settings.replace(settings.find("%TEST%"), 6, testMode ? "true" : "false");
    platform::Settings::Install(platform::Settings::FromJson(settings));
    engine::PlayerPrefs::Reload();
    auto recording = std::make_unique<RecordingChannels>();
    // The pointer is taken before ownership moves to ServiceChannels and stays valid until
    // TearDown installs null.
    channels = recording.get();
    ServiceChannels::Install(std::move(recording));
    engine::Application::OverrideReachability(2);
    // Each test gets its own engine: the one Instance makes never comes back
    // once a gateway has shut it down.
    engine_ = std::make_unique<NetLib::NetworkClient>();
    // Confirms that Instance finds the fixture's engine, so the gateway works on the one whose
    // outboxes the tests fill.
    ASSERT_EQ(NetLib::NetworkClient::Instance(), engine_.get());
    manager = world.CreateObject("gateway")->AddComponent<NetLibManager>();
    manager->ActivateNetworkCheck = [this] { ++networkChecks; };
  }
  void TearDown() override {
    world.DestroyAll();  // shuts the engine down
    ServiceChannels::Install(nullptr);
    engine::Application::OverrideReachability(-1);
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::unique_ptr<NetLib::NetworkClient> engine_;  // outlives the world's gateway
  engine::World world;
  NetLibManager* manager = nullptr;
  RecordingChannels* channels = nullptr;
  int networkChecks = 0;
};

TEST_F(GatewayTest, ProductionInitLoadsTheTablePingsAndFixedAddresses) {
  Start(false);
  NetLibManager::ValidateSettings();
  manager->Init();
  // One channel for each role under "virtual", from "bl" at index 0 to "ctrl" at index 5.
  ASSERT_EQ(channels->added.size(), 6u);
  EXPECT_EQ(channels->added[0].first, "http://bl.svc");
  EXPECT_EQ(channels->added[5].second[0], "https://b2.example");
  EXPECT_EQ(channels->pings, (std::vector<std::pair<std::string, std::string>>{{"http://bl.svc/ping", "GET"},
                                                                               {"http://bl.svc/postping", "POST"}}));
  ASSERT_EQ(channels->fixedIps.size(), 2u);
  EXPECT_EQ(channels->fixedIps[0].first, "s3.example");
  EXPECT_EQ(channels->fixedIps[1].first, "bl3.example");
  EXPECT_EQ(channels->records, false);
  EXPECT_EQ(NetLibManager::GetCheckHotfixUrl(), "http://bl.svc/api/checkupdate");
  EXPECT_EQ(NetLibManager::GetVantixBIUrl(), "http://bi.svc/dotJSON");
  EXPECT_EQ(NetLibManager::OnlineHotfixUrls.size(), 3u);
  ASSERT_NE(NetLib::NetworkClient::Current(), nullptr);
}

TEST_F(GatewayTest, TestModeUsesTheSelectedServerAndSetTestServerRewritesChannels) {
  Start(true);
  // Stored before Init, which reads the selection while it builds the channel table.
  engine::PlayerPrefs::SetString("SelectedServer", "tembra-test-07");
  manager->Init();
  // The six service channels plus one for datagrams, which the production table above does not
  // get.
  ASSERT_EQ(channels->added.size(), 7u);
  EXPECT_EQ(channels->added[0].second, (std::vector<std::string>{"https://tembra-test-07.qa.example"}));
  // The datagram port follows the number at the end of the server name: 07 gives 3007, and 01
  // below gives 3001.
  EXPECT_EQ(channels->added[6], (std::pair<std::string, std::vector<std::string>>{"udp://bl.svc", {"udp://tembra-test-07.qa.example:3007"}}));
  EXPECT_EQ(channels->added[1].second, channels->added[0].second);  // content delivery shares it
  EXPECT_EQ(channels->added[4].second.size(), 3u);                 // payment keeps production
  EXPECT_TRUE(channels->pings.empty());
  manager->SetTestServer("tembra-test-01");
  manager->SetTestServer("10.9.8.7");
  // Each SetTestServer call changes two channels, first HTTP and then datagrams, so entries 0 and
  // 1 belong to the named server and 2 and 3 to the plain address. A plain address gets no domain
  // suffix, uses http instead of https, and has fixed ports because there is no server number to
  // derive one from.
  ASSERT_EQ(channels->changed.size(), 4u);
  EXPECT_EQ(channels->changed[0].second[0], "https://tembra-test-01.qa.example");
  EXPECT_EQ(channels->changed[1], (std::pair<std::string, std::vector<std::string>>{"udp://bl.svc", {"udp://tembra-test-01.qa.example:3001"}}));
  EXPECT_EQ(channels->changed[2].second[0], "http://10.9.8.7:7784");
  EXPECT_EQ(channels->changed[3].second[0], "udp://10.9.8.7:7755");
  manager->PingCdnChannel();
  EXPECT_EQ(std::get<0>(channels->pingChecks.at(0)), "https://cdn.qa.example/ping.txt");
  EXPECT_EQ(std::get<3>(channels->pingChecks.at(0)), 0);
}

TEST_F(GatewayTest, SetTestServerOutsideTestModeChangesNothing) {
  Start(false);
  manager->Init();
  manager->SetTestServer("tembra-test-02");
  EXPECT_TRUE(channels->changed.empty());
}

TEST_F(GatewayTest, MessageIdContinuesFromTheStoredLowBits) {
  Start(false);
  // Has to be stored before Init, which picks up the last id; the next one handed out is then 41 +
  // 1 = 42 and is written back at once.
  engine::PlayerPrefs::SetInt("MessageId", 41);
  manager->Init();
  EXPECT_EQ(manager->GenerateMessageId(), 42u);
  EXPECT_EQ(engine::PlayerPrefs::GetInt("MessageId"), 42);
}

TEST_F(GatewayTest, StoredNegativeIdReadsAsUnsigned) {
  Start(false);
  // Read as unsigned, -1 is 4294967295, so the next id is 4294967296, or 0x100000000. The
  // preference holds only the low 32 bits, which are now 0. Without the unsigned reading, the next
  // id would be 0 rather than a larger one.
  engine::PlayerPrefs::SetInt("MessageId", -1);  // 0xFFFFFFFF
  manager->Init();
  EXPECT_EQ(manager->GenerateMessageId(), 0x100000000ULL);
  EXPECT_EQ(engine::PlayerPrefs::GetInt("MessageId"), 0);
}

// The callback's return value decides who has the request afterwards: true gives it back to the
// pool, false leaves it with the caller, who must release it later.
TEST_F(GatewayTest, DeliveryCallsTheCallbackAndPoolsUnlessItSaysNo) {
  Start(false);
  manager->Init();
  NetLib::NetworkClient* client = NetLib::NetworkClient::Current();
  // Stands in for a finished transfer: queues a response for the request and lets one Step deliver
  // it. The response is handed over to the queue and is not freed here.
  auto deliver = [&](HttpRequestCtx* req) {
    auto* resp = new HttpResponseCtx();  // as the network thread would post it
    resp->ReqCtx = req;
    resp->Rcode = NetLib::ResultCode::Succeeded;
    client->HttpResponses.ChainQueue(resp);
    manager->Step();
  };
  HttpRequestCtx* kept = manager->CreateHttpRequest("http://bl.svc/a", "GET", 1000);
  int calls = 0;
  NetLibExtend::SetCallback(*kept, [&](HttpResponseCtx& r) {
    ++calls;
    EXPECT_EQ(r.Rcode, NetLib::ResultCode::Succeeded);
    return false;
  });
  deliver(kept);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(manager->HttpRequestPool.IsEmpty());  // the caller kept it
  manager->ReleaseHttpRequest(kept);
  EXPECT_FALSE(manager->HttpRequestPool.IsEmpty());
  // The pool hands the same object out again. Its UserCtx is null, so the callback set for the
  // first use cannot run for the second.
  HttpRequestCtx* reused = manager->CreateHttpRequest("http://bl.svc/b", "POST", 0);
  EXPECT_EQ(reused, kept);
  EXPECT_EQ(reused->UserCtx, nullptr);
  deliver(reused);  // no callback: pooled
  EXPECT_FALSE(manager->HttpRequestPool.IsEmpty());
}

// The callback runs inside DiscardHttpRequest itself: the results are checked with no Step in
// between. It gets a response that points back to the request, and since it returns true the
// request ends in the pool.
TEST_F(GatewayTest, DiscardTellsTheCallbackAndNeverSends) {
  Start(false);
  manager->Init();
  HttpRequestCtx* req = manager->CreateHttpRequest("http://bl.svc/a", "GET", 1000);
  std::string message;
  // Starts at a value other than the expected one, so Abort can only have come from the callback.
  NetLib::ResultCode code = NetLib::ResultCode::Unknown;
  NetLibExtend::SetCallback(*req, [&](HttpResponseCtx& r) {
    code = r.Rcode;
    message = r.ErrorMsg;
    EXPECT_EQ(r.ReqCtx, req);
    return true;
  });
  manager->DiscardHttpRequest(req);
  EXPECT_EQ(code, NetLib::ResultCode::Abort);
  EXPECT_EQ(message, "This request is discarded");
  EXPECT_FALSE(manager->HttpRequestPool.IsEmpty());
}

TEST_F(GatewayTest, ReachabilityChangesRaiseOneNetworkCheckEach) {
  Start(false);
  // Set before Init, so that 1 is the starting state against which Step compares. The move to 2
  // then counts as a change, and the second Step sees the same value and raises nothing.
  engine::Application::OverrideReachability(1);
  manager->Init();
  engine::Application::OverrideReachability(2);  // carrier → local network
  manager->Step();
  manager->Step();
  EXPECT_EQ(networkChecks, 1);
  engine::Application::OverrideReachability(0);  // lost: never a check
  manager->Step();
  EXPECT_EQ(networkChecks, 1);
  engine::Application::OverrideReachability(2);  // back: one check at the return
  manager->Step();
  EXPECT_EQ(networkChecks, 2);
}

TEST_F(GatewayTest, DiagnosticsTexts) {
  Start(false);
  manager->Init();
  EXPECT_EQ(manager->GetRecords(), "[]");
  // The entries are joined with commas inside brackets and otherwise left as they are; with no
  // entries the result is still a valid array, "[]".
  channels->records_ = {"{\"a\":1}", "{\"b\":2}"};
  EXPECT_EQ(manager->GetRecords(), "[{\"a\":1},{\"b\":2}]");
  EXPECT_EQ(manager->GetNetworkConfig(), "{}");
  channels->failConfig = true;
  // The exception from the channels does not reach the caller; the text is just empty.
  EXPECT_EQ(manager->GetNetworkConfig(), "");
}

TEST_F(GatewayTest, IncompleteServiceTableIsRefused) {
  Start(false);
  // Replaces the complete table from Start with one that has a single role, whose address is no
  // URL. ValidateSettings is static and reads the installed settings, so Init is not needed.
  platform::Settings::Install(platform::Settings::FromJson(R"({"services":{"virtual":{"bl":"not a url"}}})", "bad.json"));
  EXPECT_THROW(NetLibManager::ValidateSettings(), platform::SettingsError);
}

// The engine would skip an address it cannot parse and leave its service
// without channels: every address must carry a usable port before start.
TEST_F(GatewayTest, ServiceAddressesWithoutAUsablePortAreRefusedNamingTheKey) {
  struct Case {
    std::string from, to;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {"https://bl1.example", "http://127.0.0.1:DEV_HTTP_PORT",
       "\"services.production.bl\" must list three http or https base addresses; \"DEV_HTTP_PORT\" is not a port number"},
      {"https://c2.example", "https://c2.example:65536/", "\"services.production.cdn\" must list three"},
      {"https://s3.example", "https://s3.example:0", "\"services.production.sso\" must list three"},
      {"https://bi.qa.example", "https://bi.qa.example:DEV_HTTP_PORT",
       "\"services.test.bi\" must be an http or https base address; \"DEV_HTTP_PORT\" is not a port number"},
      {"https://h2/hotfix", "http://127.0.0.1:DEV_HOTFIX_PORT_1/hotfix",
       "\"services.hotfix.online\" must list three http or https base addresses; \"DEV_HOTFIX_PORT_1\" is not"},
      {"\"http://cdn.svc\"", "\"http://cdn.svc:x\"", "\"services.virtual.cdn\" must be an http URL"},
      {"\"production\": {", "\"production\": {\"udp\": [\"udp://127.0.0.1\"], ", "\"services.production.udp\" must list udp://"},
      {"\"production\": {", "\"production\": {\"udp\": [\"udp://127.0.0.1:DEV_UDP_PORT\"], ",
       "\"services.production.udp\" must list udp:// addresses; \"DEV_UDP_PORT\" is not a port number"},
      {"https://bl1.example", "http://user@bl1.example", "\"services.production.bl\" must list three"},
      // Explicit ports, IPv6 literals and the scheme's default port (also as an empty port) are fine.
      {"https://p1.example", "https://p1.example:", nullptr},
      {"https://bl1.example", "http://127.0.0.1:8080", nullptr},
      {"https://c2.example", "https://[::1]:8443/base", nullptr},
      {"\"production\": {", "\"production\": {\"udp\": [\"udp://[::1]:3001\"], ", nullptr},
  };
  Start(false);
  for (const Case& c : cases) {
    std::string text = kSettings;
    text.replace(text.find("%TEST%"), 6, "false");
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    platform::Settings::Install(platform::Settings::FromJson(text, "edited.json"));
    if (!c.message) {
      EXPECT_NO_THROW(NetLibManager::ValidateSettings()) << c.to;
      continue;
    }
    try {
      NetLibManager::ValidateSettings();
      ADD_FAILURE() << "accepted: " << c.to;
    } catch (const platform::SettingsError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("settings file edited.json: ") + c.message), std::string::npos)
          << c.to << "\n" << e.what();
    }
  }
}

TEST_F(GatewayTest, UdpSignatureAppendsTheDigestToTheDatagram) {
  Start(false);
  manager->Init();
  NetLib::UdpRequestCtx* req = manager->CreateUdpRequest("udp://bl.svc", 1000);
  UdpBufferWriter* w = manager->CreateUdpWriter(req);
  ASSERT_TRUE(w->writeMessageId(req->MessageId));
  std::vector<uint8_t> key = {'k'};
  ASSERT_TRUE(NetLibManager::UdpSignature(*req, key));
  // The message id takes 8 bytes and the MD5 digest 16, which makes 24. The id is written first
  // because the digest is appended after the bytes already there and covers them.
  EXPECT_EQ(req->Datagrams->Bytes, 24);
  manager->ReleaseUdpWriter(w);
  manager->ReleaseUdpRequest(req);
  NetLib::UdpRequestCtx* again = manager->CreateUdpRequest("udp://bl.svc", 1000);
  EXPECT_EQ(again, req);
  EXPECT_EQ(again->Datagrams->Bytes, 0);  // emptied for reuse
  // Bytes counts what is used, while Data keeps its full size of 1024, so the pooled block can be
  // filled again without a new allocation.
  EXPECT_EQ(again->Datagrams->Data.size(), 1024u);
}

}  // namespace

namespace {

TEST_F(GatewayTest, HeadersAreSignedInTheOrderFirstSet) {
  Start(false);
  HttpRequestCtx* req = manager->CreateHttpRequest("http://bl.svc/a", "GET", 0);
  req->SetHeader("Zeta", "1");
  req->SetHeader("alpha", "2");
  req->SetHeader("Zeta", "3");  // a new value keeps the first position
  NetLibManager::HttpSignature(*req, "X-Sign", 1700000000, "s", 1, "");
  std::string value = req->GetHeader("X-Sign");
  // The signed names form one field of the value, in lower case and separated by commas. The order
  // is that of the first SetHeader call for each name, not alphabetical, or "alpha" would come
  // first.
  EXPECT_NE(value.find(";zeta,alpha;"), std::string::npos) << value;
  manager->ReleaseHttpRequest(req);
  // Order list and map are both emptied on release; a name left in either would leak into the next
  // request that uses this object.
  EXPECT_TRUE(req->HeaderOrder.empty());
  EXPECT_TRUE(req->Headers.empty());
}

}  // namespace

namespace {

// The throwing callback belongs to the request delivered first, so the second response arrives
// only if Step catches the exception and goes on. The first callback never returned a value, yet
// its request is pooled too.
TEST_F(GatewayTest, AFailingCallbackIsLoggedAndEveryResponseStillDelivered) {
  Start(false);
  manager->Init();
  NetLib::NetworkClient* client = NetLib::NetworkClient::Current();
  int second = 0;
  HttpRequestCtx* a = manager->CreateHttpRequest("http://bl.svc/a", "GET", 0);
  HttpRequestCtx* b = manager->CreateHttpRequest("http://bl.svc/b", "GET", 0);
  NetLibExtend::SetCallback(*a, [](HttpResponseCtx&) -> bool { throw std::runtime_error("script error"); });
  NetLibExtend::SetCallback(*b, [&](HttpResponseCtx&) {
    ++second;
    return true;
  });
  for (HttpRequestCtx* req : {a, b}) {
    auto* resp = new HttpResponseCtx();  // as the network thread would post it
    resp->ReqCtx = req;
    client->HttpResponses.ChainQueue(resp);
  }
  // The error is expected, so console output is off just for this Step.
  platform::Logger::SetConsoleEnabled(false);
  manager->Step();
  platform::Logger::SetConsoleEnabled(true);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(manager->HttpRequestPool.Count(), 2u);  // both pooled
}

// The callback releases the request and then returns true, which asks for the same release again.
// The pool must end up with one entry: with two, the next two CreateHttpRequest calls would return
// the same object to different callers.
TEST_F(GatewayTest, ACallbackThatReleasesItsOwnRequestPoolsItOnce) {
  Start(false);
  manager->Init();
  NetLib::NetworkClient* client = NetLib::NetworkClient::Current();
  HttpRequestCtx* req = manager->CreateHttpRequest("http://bl.svc/a", "GET", 0);
  int calls = 0;
  NetLibExtend::SetCallback(*req, [&](HttpResponseCtx& r) {
    ++calls;
    manager->ReleaseHttpRequest(r.ReqCtx);  // frees the callback only after this call
    return true;
  });
  auto* resp = new HttpResponseCtx();  // as the network thread would post it
  resp->ReqCtx = req;
  client->HttpResponses.ChainQueue(resp);
  manager->Step();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(manager->HttpRequestPool.Count(), 1u);
  EXPECT_EQ(manager->CreateHttpRequest("http://bl.svc/b", "GET", 0), req);
  EXPECT_NE(manager->CreateHttpRequest("http://bl.svc/c", "GET", 0), req);  // not handed out twice
}

// Once the engine has shut down it does not come back: a gateway started
// after that starts nothing, hands out id 0, and what it hands out cannot be sent.
TEST_F(GatewayTest, AfterTheEngineHasShutDownInitStartsNothing) {
  Start(false);
  engine_.reset();
  // With the fixture's engine gone, Instance may still make one of its own. Starting and shutting
  // that one down leads to the state under test, in which Instance returns null.
  if (NetLib::NetworkClient* made = NetLib::NetworkClient::Instance()) {
    made->Startup();
    made->Shutdown();
  }
  ASSERT_EQ(NetLib::NetworkClient::Instance(), nullptr);
  platform::Logger::SetConsoleEnabled(false);
  manager->Init();
  platform::Logger::SetConsoleEnabled(true);
  EXPECT_FALSE(manager->Initialized());
  EXPECT_EQ(NetLib::NetworkClient::Instance(), nullptr);
  // 0 marks the missing engine: in normal running the id is one more than the last. Step and
  // CreateHttpRequest must still work without an engine, Send reports failure by returning false,
  // and the unsent request can be released to the pool as usual.
  EXPECT_EQ(manager->GenerateMessageId(), 0u);
  manager->Step();
  HttpRequestCtx* req = manager->CreateHttpRequest("http://bl.svc/a", "GET", 0);
  EXPECT_EQ(req->MessageId, 0u);
  platform::Logger::SetConsoleEnabled(false);
  EXPECT_FALSE(req->Send());
  platform::Logger::SetConsoleEnabled(true);
  manager->ReleaseHttpRequest(req);
  EXPECT_EQ(manager->HttpRequestPool.Count(), 1u);
}

// The gateway's requests go with it once the engine has stopped: pooled,
// lent out, or answered but never delivered (no callback runs at teardown).
TEST_F(GatewayTest, RequestsGoWithTheGatewayAndTheirCallbacksWithThem) {
  Start(false);
  manager->Init();
  NetLib::NetworkClient* client = NetLib::NetworkClient::Current();
  // Each callback captures a copy of the token, so its use count tells how many callbacks are
  // still alive.
  auto token = std::make_shared<int>(0);
  int calls = 0;
  HttpRequestCtx* http = manager->CreateHttpRequest("http://bl.svc/a", "GET", 0);
  NetLibExtend::SetCallback(*http, [token, &calls](HttpResponseCtx&) { return ++calls, true; });
  NetLib::UdpRequestCtx* udp = manager->CreateUdpRequest("udp://bl.svc", 0);
  NetLibExtend::SetCallback(*udp, [token, &calls](NetLib::UdpResponseCtx&) { return ++calls, true; });
  HttpRequestCtx* lent = manager->CreateHttpRequest("http://bl.svc/b", "GET", 0);
  NetLibExtend::SetCallback(*lent, [token, &calls](HttpResponseCtx&) { return ++calls, true; });
  // Covers the remaining states at teardown: a request already pooled, a reader already returned,
  // and a writer still open on a request that is lent out.
  manager->ReleaseHttpRequest(manager->CreateHttpRequest("http://bl.svc/c", "GET", 0));
  manager->ReleaseUdpReader(manager->CreateUdpReader(nullptr));
  manager->CreateHttpWriter(lent, 16);
  // Answers waiting in the engine's outboxes, as if finished during the last frame.
  auto* httpResp = new HttpResponseCtx();
  httpResp->ReqCtx = http;
  client->HttpResponses.ChainQueue(httpResp);
  auto* udpResp = new NetLib::UdpResponseCtx();
  udpResp->ReqCtx = udp;
  client->UdpResponses.ChainQueue(udpResp);
  // The test's own copy plus one for each of the three callbacks.
  ASSERT_EQ(token.use_count(), 4);
  world.DestroyAll();  // the gateway shuts the engine down and goes
  // Both waiting answers were dropped without being delivered. The count back at 1 shows that all
  // three callbacks were destroyed, including that of the request the caller never gave back.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
