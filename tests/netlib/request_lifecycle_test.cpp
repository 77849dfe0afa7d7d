// The request lifecycle, driven by the test request type.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "netlib/network_client.h"
#include "netlib/report_ctx.h"
#include "support/engine_fixture.h"

namespace {
using NetLib::HttpRequestCtx;
using NetLib::ResultCode;
using namespace NetLibTest;

using LifecycleTest = EngineTest;

// Byte counts past 2 GiB: the full counts stay exact, the 32-bit fields that
// scripts and records read stop at INT32_MAX instead of turning negative.
TEST(ReportCtxTest, ByteCountsPast2GiBStayExactAndThe32BitViewHolds) {
  constexpr int64_t GiB = int64_t{1} << 30;
  struct Case {
    std::vector<int64_t> adds;
    int64_t total;
    int32_t view;
  };
  const Case cases[] = {
      {{1200, 1200, 100}, 2500, 2500},
      {{INT32_MAX}, INT32_MAX, INT32_MAX},
      {{INT32_MAX, 1}, int64_t{INT32_MAX} + 1, INT32_MAX},
      {{GiB, GiB, GiB}, 3 * GiB, INT32_MAX},
      {{5 * GiB, 1200}, 5 * GiB + 1200, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    NetLib::ReportCtx report;
    for (int64_t n : c.adds) {
      report.AddDownloadBytes(n);
      report.AddUploadBytes(n);
    }
    EXPECT_EQ(report.DownloadBytesTotal, c.total);
    EXPECT_EQ(report.DownloadBytes, c.view);
    EXPECT_EQ(report.UploadBytesTotal, c.total);
    EXPECT_EQ(report.UploadBytes, c.view);
    report.Reset("http://a.test/", nullptr, nullptr, nullptr);
    EXPECT_EQ(report.DownloadBytesTotal, 0);
    EXPECT_EQ(report.DownloadBytes, 0);
    EXPECT_EQ(report.UploadBytesTotal, 0);
  }
}

TEST_F(LifecycleTest, NoChannelFailsUnavailableAfterTheEighthDeferral) {
  Start();
  http.PlaceMode = TestTransport::Mode::Wait;
  Http(1, nullptr, 0)->Send();
  ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 1; }));
  for (int second = 1; second <= 7; ++second) {
    Advance(1000);
    ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 1 + second; }));
    Drain();
    ASSERT_TRUE(http_answers.empty()) << "after " << second << " s";
  }
  Advance(1000);  // the ninth placement, 8 s after sending
  ASSERT_TRUE(WaitHttpAnswers(1));
  EXPECT_EQ(http.Places.load(), 9);
  EXPECT_EQ(http_answers[0].Rcode, ResultCode::Unavailable);
  EXPECT_EQ(http_answers[0].ErrorMsg, "Network is not available");
}

TEST_F(LifecycleTest, ChannelErrorFailsAtOnceWithExcept) {
  Start();
  http.PlaceMode = TestTransport::Mode::Fail;
  udp.PlaceMode = TestTransport::Mode::Fail;
  Http(1, nullptr, 3)->Send();
  Udp(2, nullptr, 3)->Send();
  ASSERT_TRUE(WaitUntil([&] {
    Drain(true);
    return !udp_answers.empty() && !http_answers.empty();
  }));
  EXPECT_EQ(static_cast<NetLib::UdpResponseCtx*>(udp_answers[0].Resp)->Channel, udp_ctxs[0]->Url);
  udp_answers[0].Resp->Release();
  http_answers[0].Resp->Release();
  EXPECT_EQ(http_answers[0].Rcode, ResultCode::Except);
  EXPECT_EQ(http_answers[0].ErrorMsg, "host not found");
  EXPECT_EQ(udp_answers[0].Rcode, ResultCode::Except);
  EXPECT_EQ(udp_answers[0].ErrorMsg, "host not found");
}

// Retries by result code: HTTP retries results above Abort, UDP everything but
// Succeeded and Abort; each while MaxRetry lasts.
TEST_F(LifecycleTest, RetriesFollowTheProtocolRule) {
  struct Case {
    bool udp;
    ResultCode outcome;
    int32_t maxRetry;
    int sends;
  };
  const Case cases[] = {
      {false, ResultCode::Not2xx, 3, 1},  {false, ResultCode::Timeout, 2, 3}, {false, ResultCode::Except, 1, 2},
      {false, ResultCode::Abort, 3, 1},   {false, ResultCode::Succeeded, 3, 1}, {true, ResultCode::Timeout, 1, 2},
      {true, ResultCode::Not2xx, 2, 3},   {true, ResultCode::Abort, 3, 1},    {true, ResultCode::Succeeded, 3, 1},
  };
  Start();
  size_t h = 0, u = 0;
  uint64_t id = 1;
  for (const Case& c : cases) {
    TestPlan* plan = Plan({Op::Sync}, {c.outcome});
    if (c.udp) {
      Udp(id++, plan, c.maxRetry)->Send();
      ASSERT_TRUE(WaitUdpAnswers(++u));
      EXPECT_EQ(udp_answers.back().Rcode, c.outcome);
    } else {
      Http(id++, plan, c.maxRetry)->Send();
      ASSERT_TRUE(WaitHttpAnswers(++h));
      EXPECT_EQ(http_answers.back().Rcode, c.outcome);
    }
    EXPECT_EQ(plan->Attempts.load(), c.sends)
        << (c.udp ? "UDP " : "HTTP ") << NetLib::ResultCodeName(c.outcome) << " MaxRetry " << c.maxRetry;
  }
}

TEST_F(LifecycleTest, RetryThatSucceedsDeliversTheSuccess) {
  Start();
  TestPlan* plan = Plan({Op::Thread}, {ResultCode::Except, ResultCode::Succeeded});
  Http(1, plan, 5)->Send();
  ASSERT_TRUE(WaitHttpAnswers(1));
  EXPECT_EQ(http_answers[0].Rcode, ResultCode::Succeeded);
  EXPECT_EQ(plan->Attempts.load(), 2);
  EXPECT_EQ(http_ctxs[0]->MaxRetry, 4);
}

TEST_F(LifecycleTest, InlineCompletionsContinueOnTheNetworkThread) {
  Start();
  TestPlan* plan = Plan({Op::Sync, Op::Sync, Op::Sync});
  Http(1, plan)->Send();
  ASSERT_TRUE(WaitHttpAnswers(1));
  auto threads = plan->Threads();
  ASSERT_EQ(threads.size(), 3u);
  for (auto id : threads) EXPECT_EQ(id, client->NetworkThread.get_id());
  EXPECT_EQ(plan->Finishes.load(), 1);
}

TEST_F(LifecycleTest, ThreadCompletionsContinueOnTheCompletionThread) {
  Start();
  TestPlan* plan = Plan({Op::Thread, Op::Sync, Op::Thread});
  // Late enough that the starter has published each handle: a completion that
  // comes first is legitimately continued by the starter instead.
  plan->Delay = std::chrono::milliseconds(20);
  Http(1, plan)->Send();
  ASSERT_TRUE(WaitHttpAnswers(1));
  auto threads = plan->Threads();
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads[0], client->NetworkThread.get_id());
  EXPECT_EQ(threads[1], completer.Id());
  EXPECT_EQ(threads[2], completer.Id());  // the Sync step continued where it was started
  EXPECT_EQ(plan->Finishes.load(), 1);
}

TEST_F(LifecycleTest, FailingOperationEndsWithExcept) {
  Start();
  TestPlan* plan = Plan({Op::Sync, Op::ThreadFail, Op::Sync});
  Http(1, plan)->Send();
  ASSERT_TRUE(WaitHttpAnswers(1));
  EXPECT_EQ(http_answers[0].Rcode, ResultCode::Except);
  EXPECT_EQ(http_answers[0].ErrorMsg, "transfer failed");
  EXPECT_EQ(plan->Threads().size(), 2u);
}

TEST_F(LifecycleTest, ErrorInOnStepBeforeEndsWithExcept) {
  Start();
  TestPlan* plan = Plan();
  plan->ThrowInBefore = true;
  Http(1, plan)->Send();
  ASSERT_TRUE(WaitHttpAnswers(1));
  EXPECT_EQ(http_answers[0].Rcode, ResultCode::Except);
  EXPECT_EQ(http_answers[0].ErrorMsg, "bad header");
  EXPECT_TRUE(plan->Threads().empty());
}

// TimeoutMs 1500 with the check once a second: ends 1.5 to 2.5 s after start.
TEST_F(LifecycleTest, HardDeadlineIsCheckedOnceASecond) {
  Start();
  TestPlan* plan = Plan({Op::Never});
  Http(1, plan, 0, 1500)->Send();
  ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 1; }));
  Settle();
  const uint32_t start = clock.Now.load();
  uint32_t ended = 0;
  for (int step = 0; step < 40 && !ended; ++step) {
    Advance(100);
    Drain();
    if (!http_answers.empty()) ended = clock.Now.load();
  }
  ASSERT_FALSE(http_answers.empty());
  EXPECT_EQ(http_answers[0].Rcode, ResultCode::Timeout);
  EXPECT_EQ(http_answers[0].ErrorMsg, "Timeout");
  EXPECT_GE(ended - start, 1500u);
  EXPECT_LE(ended - start, 2500u);
}

TEST_F(LifecycleTest, SoftDeadlineEndsWithLowSpeed) {
  Start();
  TestPlan* plan = Plan({Op::Never});
  plan->SoftDeadlineMs = 500;
  Http(1, plan, 0, 0)->Send();
  ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 1; }));
  Advance(1000);
  Advance(1000);
  ASSERT_TRUE(WaitHttpAnswers(1));
  EXPECT_EQ(http_answers[0].Rcode, ResultCode::Timeout);
  EXPECT_EQ(http_answers[0].ErrorMsg, "LowSpeed");
}

// In Reset mode a request cut by the restart, with a message id, is not delivered
// but sent again after the restart, ahead of contexts that arrived during it.
TEST_F(LifecycleTest, ResetModeRequeuesCutRequestsAheadOfDeferredOnes) {
  Start();
  TestPlan* never = Plan({Op::Never}, {ResultCode::Abort, ResultCode::Succeeded});
  HttpRequestCtx* a = Http(1, never);
  a->Send();
  NetLib::UdpRequestCtx* ua = Udp(2, never);
  ua->Send();
  ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 1 && udp.Places.load() == 1; }));
  // The network change and a new context in one post: the context arrives during the reset.
  HttpRequestCtx* b = Http(3);
  client->NetworkChecker.State.store(1);
  client->NetworkChecker.Next = b;
  client->Notify(&client->NetworkChecker, b);
  ASSERT_TRUE(WaitUntil([&] { return client->NetworkChecker.State.load() == 0; }));
  Settle();
  Drain();
  EXPECT_TRUE(http_answers.empty());
  EXPECT_TRUE(udp_answers.empty());
  // The next one-second check sends them again: the cut one first.
  never->Steps = {Op::Sync};  // second attempts complete (the plan is read at placement)
  Advance(1000);
  ASSERT_TRUE(WaitHttpAnswers(2));
  ASSERT_TRUE(WaitUdpAnswers(1));
  auto placed = http.Placed();
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0], a);
  EXPECT_EQ(placed[1], a);
  EXPECT_EQ(placed[2], b);
  for (auto& ans : http_answers) EXPECT_EQ(ans.Rcode, ResultCode::Succeeded);
  EXPECT_EQ(udp.Places.load(), 2);
}

// During a reset, a Not2xx outcome is delivered at once; a request with message
// id 0 cut by the restart simply ends; one with an id waits for the next check.
TEST_F(LifecycleTest, ResetModeDeliversNot2xxAndDropsIdZero) {
  Start();
  TestPlan* late = Plan({Op::Thread}, {ResultCode::Not2xx});
  late->Delay = std::chrono::milliseconds(60);
  late->IgnoreAbort = true;  // ends with its own outcome while the reset waits for it
  TestPlan* never = Plan({Op::Never}, {ResultCode::Abort, ResultCode::Succeeded});
  Http(7, late)->Send();
  Http(0, never)->Send();
  Http(8, never)->Send();
  ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 3; }));
  ASSERT_TRUE(client->NetworkChecker.Activate());
  ASSERT_TRUE(WaitUntil([&] { return client->NetworkChecker.State.load() == 0; }));
  Settle();
  Drain();
  ASSERT_EQ(http_answers.size(), 1u);
  EXPECT_EQ(http_answers[0].Call->MessageId, 7u);
  EXPECT_EQ(http_answers[0].Rcode, ResultCode::Not2xx);
  never->Steps = {Op::Sync};
  Advance(1000);
  ASSERT_TRUE(WaitHttpAnswers(2));
  EXPECT_EQ(http_answers[1].Call->MessageId, 8u);
  Settle();
  EXPECT_EQ(http.Places.load(), 4);  // only id 8 was sent again
}

TEST_F(LifecycleTest, ResponsesToMessageIdZeroNeverReachTheOutbox) {
  Start();
  Http(0, Plan({Op::Never}), 0, 500)->Send();  // times out
  Http(0)->Send();                             // completes
  ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 2; }));
  Advance(1000);
  Advance(1000);
  Http(9)->Send();  // a marker behind them
  ASSERT_TRUE(WaitHttpAnswers(1));
  Settle();  // the marker's release reaches the pool
  Drain();
  ASSERT_EQ(http_answers.size(), 1u);
  EXPECT_EQ(http_answers[0].Call->MessageId, 9u);
  client->Shutdown();
  // Both id-0 responses went back to the pool (the marker reused one of them).
  EXPECT_EQ(client->HttpResponsePool.Count(), 2u);
}

TEST_F(LifecycleTest, SecondAbortHasNoEffect) {
  Start();
  TestPlan* never = Plan({Op::Never});
  HttpRequestCtx* c = Http(1, never, 3);
  c->Send();
  ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 1; }));
  c->Abort();
  c->Abort();
  ASSERT_TRUE(WaitHttpAnswers(1));
  Settle();
  Drain();
  ASSERT_EQ(http_answers.size(), 1u);
  EXPECT_EQ(http_answers[0].Rcode, ResultCode::Abort);
  EXPECT_EQ(http_answers[0].ErrorMsg, "Aborted");
  EXPECT_EQ(never->Finishes.load(), 1);
  EXPECT_EQ(never->Attempts.load(), 1);  // the abort took the retries too
  // An abort after the request ended changes nothing but MaxRetry.
  c->Abort();
  Settle();
  Drain();
  EXPECT_EQ(http_answers.size(), 1u);
}

TEST_F(LifecycleTest, AbortOfADeferredCallOnlyTakesItsRetries) {
  Start();
  http.PlaceMode = TestTransport::Mode::Wait;
  HttpRequestCtx* c = Http(1, nullptr, 5);
  c->Send();
  ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 1; }));
  c->Abort();
  Settle();
  Drain();
  EXPECT_TRUE(http_answers.empty());
  http.PlaceMode = TestTransport::Mode::Place;
  Advance(1000);
  ASSERT_TRUE(WaitHttpAnswers(1));
  EXPECT_EQ(http_answers[0].Rcode, ResultCode::Succeeded);
  EXPECT_EQ(c->MaxRetry, 0);
}

TEST_F(LifecycleTest, WaitResponseCompletesTheResultInsteadOfTheOutbox) {
  Start();
  TestPlan* plan = Plan({Op::Thread});
  HttpRequestCtx* c = Http(4, plan);
  auto result = c->WaitResponse();
  ASSERT_NE(result, nullptr);
  result->Wait();
  ASSERT_NE(result->RespCtx, nullptr);
  EXPECT_EQ(result->RespCtx->Rcode, ResultCode::Succeeded);
  EXPECT_EQ(result->RespCtx->ReqCtx, c);
  result->RespCtx->Release();
  Settle();
  Drain();
  EXPECT_TRUE(http_answers.empty());
}

TEST_F(LifecycleTest, ReleasedResponsesAndRequestsAreReused) {
  Start();
  NetLib::RemotingBack* first = nullptr;
  for (uint64_t id = 1; id <= 5; ++id) {
    Http(id)->Send();
    ASSERT_TRUE(WaitHttpAnswers(id));
    if (!first) first = http_answers[0].Resp;
    EXPECT_EQ(http_answers.back().Resp, first);
    Settle();  // let the release reach the pool
  }
  EXPECT_EQ(http.Created.load(), 1);
}

TEST_F(LifecycleTest, ReceiverVerdictIsKeptUntilRelease) {
  Start();
  Http(1)->Send();
  ASSERT_TRUE(WaitUntil([&] {
    Drain(true);
    return !http_answers.empty();
  }));
  auto* resp = static_cast<NetLib::HttpResponseCtx*>(http_answers[0].Resp);
  resp->Report.Rcode = ResultCode::Except;  // the receiver judged the content bad
  resp->Release();
  Settle();
  client->Shutdown();
  ASSERT_EQ(client->HttpResponsePool.Count(), 1u);
  auto* pooled = static_cast<NetLib::HttpResponseCtx*>(client->HttpResponsePool.Head);
  EXPECT_EQ(pooled, resp);
  EXPECT_EQ(pooled->Report.Rcode, ResultCode::Unknown);
  EXPECT_EQ(pooled->ReqCtx, nullptr);
  EXPECT_TRUE(pooled->ErrorMsg.empty());
}

TEST_F(LifecycleTest, UnsolicitedDatagramGoesToTheUdpOutbox) {
  client->SetParseMessageId([](NetLib::BufferBlock* b) -> uint64_t { return b && b->Bytes >= 1 ? b->Data[0] : 0; });
  Start();
  auto* pkg = new NetLib::UdpPackage();
  pkg->Channel = "udp://svc.example:9000";
  pkg->Datagrams = new NetLib::BufferBlock(16);
  pkg->Datagrams->Write(uint8_t{42});  // id 42: no such request
  client->Notify(pkg);
  ASSERT_TRUE(WaitUntil([&] {
    Drain(true);
    return !udp_answers.empty();
  }));
  auto* resp = static_cast<NetLib::UdpResponseCtx*>(udp_answers[0].Resp);
  EXPECT_EQ(resp->Rcode, ResultCode::Succeeded);
  EXPECT_EQ(resp->ReqCtx, nullptr);
  EXPECT_EQ(resp->Channel, "udp://svc.example:9000");
  ASSERT_NE(resp->Datagrams, nullptr);
  EXPECT_EQ(resp->Datagrams->Data[0], 42);
  resp->Release();
}

}  // namespace
