// A running client with test transports, a completion thread and a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "netlib/network_client.h"
#include "platform/log.h"
#include "support/test_request.h"

namespace NetLibTest {

// The result is copied out at drain time because the response is normally released straight away.
// After a plain Drain(), Resp is good only for comparing pointers; after Drain(true) it may be
// read until the test calls Release().
struct Answer {
  NetLib::RemotingCall* Call;
  ResultCode Rcode;
  std::string ErrorMsg;
  NetLib::RemotingBack* Resp;
};

class EngineTest : public ::testing::Test {
 protected:
  // The clock goes in first, so ticks read while the client is being built are already fake ones.
  void SetUp() override {
    clock.Install();
    client = std::make_unique<NetLib::NetworkClient>();
    ASSERT_EQ(NetLib::NetworkClient::Current(), client.get());
    client->SetWaitSliceMs(2);
    client->SetHttpTransport(&http);
    client->SetUdpTransport(&udp);
  }
  void TearDown() override {
    // The client goes before the tick source, which reads this fixture's clock.
    client.reset();
    FakeClock::Uninstall();
  }

  void Start() { client->Startup(); }

  // Moves the fake clock and waits until the network thread has run its checks
  // with the new time at least once.
  void Advance(uint32_t ms) {
    clock.Advance(ms);
    Settle();
  }
  void Settle() {
    const uint64_t n = client->CheckPasses.load();
    // A pass already under way when n is read may have used the old time, so one more count proves
    // nothing. With n = 10 the wait ends at 12, by which time a whole pass has run after the read.
    ASSERT_TRUE(WaitUntil([&] { return client->CheckPasses.load() >= n + 2; }));
  }

  // Main thread: drains both outboxes into answers (released at once unless keep).
  void Drain(bool keep = false) {
    client->HandleHttpResponse([&](NetLib::HttpResponseCtx* r) {
      http_answers.push_back({r->ReqCtx, r->Rcode, r->ErrorMsg, r});
      if (!keep) r->Release();
    });
    client->HandleUdpResponse([&](NetLib::UdpResponseCtx* r) {
      udp_answers.push_back({r->ReqCtx, r->Rcode, r->ErrorMsg, r});
      if (!keep) r->Release();
    });
  }
  // n is the total since the test began, not the number of new answers, because the vector is
  // never emptied. Each poll drains and releases responses of both protocols, so a test that needs
  // a live response must poll with Drain(true) instead.
  bool WaitHttpAnswers(size_t n, std::chrono::milliseconds t = std::chrono::milliseconds(5000)) {
    return WaitUntil(
        [&] {
          Drain();
          return http_answers.size() >= n;
        },
        t);
  }
  bool WaitUdpAnswers(size_t n) {
    return WaitUntil([&] {
      Drain();
      return udp_answers.size() >= n;
    });
  }

  // A context made and kept by the test (as the gateway would).
  NetLib::HttpRequestCtx* Http(uint64_t id, TestPlan* plan = nullptr, int32_t maxRetry = 0, uint32_t timeoutMs = 0) {
    // The vector owns the context through a unique_ptr, so the returned pointer stays valid as
    // more are added. A null plan makes the transport use its default one.
    auto c = std::make_unique<NetLib::HttpRequestCtx>();
    c->MessageId = id;
    c->Url = "https://svc.example/api/" + std::to_string(id);
    c->MaxRetry = maxRetry;
    c->TimeoutMs = timeoutMs;
    c->UserCtx = plan;
    http_ctxs.push_back(std::move(c));
    return http_ctxs.back().get();
  }
  NetLib::UdpRequestCtx* Udp(uint64_t id, TestPlan* plan = nullptr, int32_t maxRetry = 0) {
    auto c = std::make_unique<NetLib::UdpRequestCtx>();
    c->MessageId = id;
    c->Url = "udp://svc.example:9000";
    c->MaxRetry = maxRetry;
    c->UserCtx = plan;
    udp_ctxs.push_back(std::move(c));
    return udp_ctxs.back().get();
  }
  TestPlan* Plan(std::vector<Op> steps = {Op::Sync}, std::vector<ResultCode> outcomes = {}) {
    // One plan may serve several contexts, which then share its attempt counter and so its
    // sequence of outcomes.
    plans.push_back(std::make_unique<TestPlan>());
    plans.back()->Steps = std::move(steps);
    plans.back()->Outcomes = std::move(outcomes);
    return plans.back().get();
  }

  FakeClock clock;
  CompletionThread completer;
  TestTransport http{false, &completer};
  TestTransport udp{true, &completer};
  std::vector<std::unique_ptr<TestPlan>> plans;
  std::vector<std::unique_ptr<NetLib::HttpRequestCtx>> http_ctxs;
  std::vector<std::unique_ptr<NetLib::UdpRequestCtx>> udp_ctxs;
  std::vector<Answer> http_answers;
  std::vector<Answer> udp_answers;
  std::unique_ptr<NetLib::NetworkClient> client;  // last: destroyed first
};

}  // namespace NetLibTest
