// The gateway over the real network engine and HTTP stack, against the
// loopback development server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "dev_server.h"
#include "engine/application.h"
#include "engine/player_prefs.h"
#include "gateway/net_lib_extend.h"
#include "gateway/net_lib_manager.h"
#include "gateway/service_channels.h"
#include "netlib/network_client.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "service_settings.h"

namespace {

using NetLib::HttpRequestCtx;
using NetLib::HttpResponseCtx;
using NetLib::ResultCode;

// Sets up a development server, a network engine and a gateway for each test, in a data folder of
// its own. The folder, settings and preferences are in place before Init runs.
class GatewayOverTheEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tembra_gateway_e2e_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    platform::SetWritableDataFolder(dir_.string());
    DevServerOptions o;
    o.secret = "account-secret";
    // The key id and the secret must match what SendSigned signs with; the tests vary only the
    // secret.
    o.keyId = 77;
    server_ = std::make_unique<DevServer>(o);
    server_->Start();
    // The settings are built from the port of the running server, so Start has to come first.
    platform::Settings::Install(platform::Settings::FromJson(LoopbackServiceSettings(server_->HttpPort())));
    // The data folder has just changed, so preferences loaded earlier are read again.
    engine::PlayerPrefs::Reload();
    ServiceChannels::Install(nullptr);  // the engine's own
    engine::Application::OverrideReachability(2);
    engine_ = std::make_unique<NetLib::NetworkClient>();  // a fresh engine per test
    manager_ = world_.CreateObject("gateway")->AddComponent<NetLibManager>();
    manager_->Init();
  }
  void TearDown() override {
    // The gateway goes first, while the engine and the server it talks to still exist. The folder
    // is removed last, when nothing uses it any more.
    world_.DestroyAll();
    server_.reset();
    engine::Application::OverrideReachability(-1);
    std::filesystem::remove_all(dir_);
  }

  // Sends a signed POST and steps the gateway until its callback ran (at most 10 s).
  std::pair<ResultCode, int> SendSigned(const std::string& secret, const std::string& body) {
    HttpRequestCtx* req = manager_->CreateHttpRequest("http://bl.svc/api/signed?round=1", "POST", 5000);
    req->SetHeader("Content-Type", "application/json");
    HttpBufferWriter* w = manager_->CreateHttpWriter(req, 16);
    w->write(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    // The body is complete at this point, and the writer goes back to the manager that created it.
    manager_->ReleaseHttpWriter(w);
    // Stays empty until the callback runs, which is what ends the loop below.
    std::optional<std::pair<ResultCode, int>> result;
    NetLibExtend::SetCallback(*req, [&](HttpResponseCtx& r) {
      result = {r.Rcode, r.Status};
      return true;
    });
    // Signed after the body and headers are set and before Send, so the request does not change
    // once it carries its signature.
    NetLibManager::HttpSignature(*req, "X-Sign", 1700000000, secret, 77, "");
    EXPECT_TRUE(req->Send());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!result && std::chrono::steady_clock::now() < until) {
      // The callback is run by the gateway's steps, so waiting without them would never see the
      // answer.
      manager_->Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // When the time runs out the caller gets Unknown and -1, which match no expected result, so
    // the test fails instead of hanging.
    return result.value_or(std::pair{ResultCode::Unknown, -1});
  }

  std::filesystem::path dir_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<NetLib::NetworkClient> engine_;  // outlives the world's gateway
  // Members are destroyed in reverse order, so the world declared after the engine is gone before
  // it.
  engine::World world_;
  // Owned by its object in the world; DestroyAll in TearDown ends its life.
  NetLibManager* manager_ = nullptr;
};

TEST_F(GatewayOverTheEngine, SignedRequestIsAcceptedAndAWrongSecretIsRefused) {
  auto [code, status] = SendSigned("account-secret", "{\"buy\":7}");
  EXPECT_EQ(code, ResultCode::Succeeded);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(server_->SignedAccepted(), 1);
  auto [badCode, badStatus] = SendSigned("not-the-secret", "{\"buy\":7}");
  // The server did answer, so this is a status outside 2xx and not a connection failure.
  EXPECT_EQ(badCode, ResultCode::Not2xx);
  EXPECT_EQ(badStatus, 401);
  EXPECT_EQ(server_->SignedRejected(), 1);
}

}  // namespace

namespace {

TEST_F(GatewayOverTheEngine, FailedRequestsAreRecordedAndTheNetworkIsDescribed) {
  // Recording of failures is on from Init; a 401 is a failure.
  SendSigned("not-the-secret", "{}");
  std::string records = manager_->GetRecords();
  // The records are a JSON array, and the text "[]" is what an empty one looks like.
  EXPECT_EQ(records.front(), '[');
  EXPECT_NE(records.find("bl.svc"), std::string::npos) << records;
  EXPECT_EQ(manager_->GetRecords(), "[]");  // taken once
  std::string config = manager_->GetNetworkConfig();
  EXPECT_NE(config.find("\"lo\""), std::string::npos) << config;
}

}  // namespace

namespace {

// The same setup as for the HTTP tests, with a server that also answers datagrams.
class DatagramsOverTheEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tembra_gateway_udp_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    platform::SetWritableDataFolder(dir_.string());
    DevServerOptions o;
    // Port 0 lets the system pick a free port; the settings below take the real one from the
    // started server.
    o.udpPort = 0;
    server_ = std::make_unique<DevServer>(o);
    server_->Start();
    platform::Settings::Install(
        platform::Settings::FromJson(LoopbackServiceSettings(server_->HttpPort(), server_->UdpPort())));
    engine::PlayerPrefs::Reload();
    ServiceChannels::Install(nullptr);
    engine::Application::OverrideReachability(2);
    engine_ = std::make_unique<NetLib::NetworkClient>();  // a fresh engine per test
    manager_ = world_.CreateObject("gateway")->AddComponent<NetLibManager>();
    manager_->Init();
  }
  void TearDown() override {
    world_.DestroyAll();
    server_.reset();
    engine::Application::OverrideReachability(-1);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<NetLib::NetworkClient> engine_;  // outlives the world's gateway
  engine::World world_;
  NetLibManager* manager_ = nullptr;
};

TEST_F(DatagramsOverTheEngine, SignedDatagramIsAnsweredByItsMessageId) {
  NetLib::UdpRequestCtx* req = manager_->CreateUdpRequest("udp://bl.svc", 3000);
  UdpBufferWriter* w = manager_->CreateUdpWriter(req);
  // The id has to be the first eight bytes, because the reader in the callback takes it from the
  // front of the answer.
  ASSERT_TRUE(w->writeMessageId(req->MessageId));
  std::string payload = "hello";
  ASSERT_TRUE(w->write(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size())));
  manager_->ReleaseUdpWriter(w);
  std::vector<uint8_t> key = {'k', 'e', 'y'};
  // The digest goes behind what is already written, so the id and the payload must be complete
  // before signing.
  ASSERT_TRUE(NetLibManager::UdpSignature(*req, key));
  std::optional<NetLib::ResultCode> code;
  std::string echoed;
  uint64_t answeredId = 0;
  NetLibExtend::SetCallback(*req, [&](NetLib::UdpResponseCtx& r) {
    code = r.Rcode;
    // The reader is bound to the response passed to this callback, so it is used and released
    // before the callback returns.
    UdpBufferReader* reader = manager_->CreateUdpReader(&r);
    answeredId = reader->readMessageId();
    if (auto rest = reader->read(reader->getLeftBytes())) echoed.assign(rest->begin(), rest->end());
    manager_->ReleaseUdpReader(reader);
    return true;
  });
  // Copied before sending, so the comparison at the end does not need the request again.
  uint64_t id = req->MessageId;
  ASSERT_TRUE(req->Send());
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!code && std::chrono::steady_clock::now() < until) {
    manager_->Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An empty code means that no answer came within 10 seconds, and the checks below read its
  // value.
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, NetLib::ResultCode::Succeeded);
  EXPECT_EQ(answeredId, id);
  EXPECT_EQ(echoed.substr(0, 10), "echo:hello");  // then the 16-byte digest, echoed back
  // After the id the answer holds "echo:" and "hello", 5 + 5 = 10 bytes, and then the digest.
  EXPECT_EQ(echoed.size(), 10u + 16u);
}

}  // namespace
