// A running client whose UDP requests go over real loopback sockets to an echo
// server, routed by FixedUdpRoutes, with the engine's clock moved by hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "netlib/network_client.h"
#include "netlib/udp_ctx.h"
#include "netlib/udp_transport.h"
#include "support/test_request.h"
#include "udp/support/fixed_udp_routes.h"
#include "udp/support/udp_echo_server.h"

namespace NetLibTest {

struct UdpAnswer {
  NetLib::UdpRequestCtx* Call;
  NetLib::ResultCode Rcode;
  std::string ErrorMsg;
  std::string Channel;
  std::vector<uint8_t> Bytes;  // the datagram received, if any
  int32_t UploadBytes;
  int32_t DownloadBytes;
};

class UdpEngineTest : public ::testing::Test {
 protected:
  static constexpr const char* kUrl = "udp://game.example:7000";

  void SetUp() override {
    clock.Install();
    client = std::make_unique<NetLib::NetworkClient>();
    client->SetWaitSliceMs(2);
    client->SetUdpTransport(&transport);
    client->SetParseMessageId([](NetLib::BufferBlock* b) { return b ? DatagramId(b->Valid()) : 0; });
    routes.Route(kUrl, server.Port());
  }
  void TearDown() override {
    client.reset();
    FakeClock::Uninstall();
  }

  void Start() { client->Startup(); }

  // Moves the engine's clock and waits until the network thread has run its
  // checks with the new time.
  void Advance(uint32_t ms) {
    clock.Advance(ms);
    Settle();
  }
  void Settle() {
    const uint64_t n = client->CheckPasses.load();
    ASSERT_TRUE(WaitUntil([&] { return client->CheckPasses.load() >= n + 3; }));
  }
  // Advances one second at a time (at most steps times) until pred holds.
  template <class Pred>
  bool AdvanceUntil(Pred pred, int steps) {
    for (int i = 0; i < steps; ++i) {
      Advance(1000);
      if (WaitUntil([&] { return Drain(), pred(); }, std::chrono::milliseconds(300))) return true;
    }
    return false;
  }

  void Drain() {
    client->HandleUdpResponse([&](NetLib::UdpResponseCtx* r) {
      UdpAnswer a{r->ReqCtx, r->Rcode, r->ErrorMsg, r->Channel, {}, r->Report.UploadBytes, r->Report.DownloadBytes};
      if (r->Datagrams) a.Bytes.assign(r->Datagrams->Valid().begin(), r->Datagrams->Valid().end());
      answers.push_back(std::move(a));
      r->Release();
    });
  }
  bool WaitAnswers(size_t n, std::chrono::milliseconds t = std::chrono::milliseconds(3000)) {
    return WaitUntil([&] { return Drain(), answers.size() >= n; }, t);
  }

  // A request context kept by the test, as the gateway keeps its own.
  NetLib::UdpRequestCtx* Request(uint64_t id, const std::string& payload = "ping", bool expectsReply = true,
                                 uint32_t timeoutMs = 0, int32_t maxRetry = 0, const std::string& url = kUrl) {
    auto c = std::make_unique<NetLib::UdpRequestCtx>();
    c->MessageId = id;
    c->Url = url;
    c->TimeoutMs = timeoutMs;
    c->MaxRetry = maxRetry;
    c->UserCtx = expectsReply ? this : nullptr;
    c->SetData(std::make_shared<std::vector<uint8_t>>(MakeDatagram(id, payload)));
    ctxs.push_back(std::move(c));
    return ctxs.back().get();
  }
  // Sends a request and waits (at most a few seconds of engine time) for its answer.
  const UdpAnswer* RoundTrip(uint64_t id) {
    NetLib::UdpRequestCtx* ctx = Request(id);
    ctx->Send();
    const UdpAnswer* found = nullptr;
    auto answered = [&] {
      for (const UdpAnswer& a : answers)
        if (a.Call == ctx) found = &a;
      return found != nullptr;
    };
    return AdvanceUntil(answered, 4) ? found : nullptr;
  }
  static std::vector<uint8_t> Echo(uint64_t id, const std::string& payload) {
    std::vector<uint8_t> d = MakeDatagram(id, payload);
    const std::string suffix = UdpEchoServer::kSuffix;
    d.insert(d.end(), suffix.begin(), suffix.end());
    return d;
  }

  FakeClock clock;
  UdpEchoServer server;
  FixedUdpRoutes routes;
  NetLib::UdpChannelTransport transport{routes};
  std::vector<std::unique_ptr<NetLib::UdpRequestCtx>> ctxs;
  std::vector<UdpAnswer> answers;
  std::unique_ptr<NetLib::NetworkClient> client;  // last: destroyed first
};

}  // namespace NetLibTest
