// The network client core: thread, dispatch, checks, flush, shutdown.
#include "netlib/network_client.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "netlib/udp_transport.h"
#include "support/engine_fixture.h"

namespace {
using NetLib::HttpRequestCtx;
using NetLib::NetworkClient;
using NetLib::ResultCode;
using namespace NetLibTest;

using ClientCoreTest = EngineTest;

TEST_F(ClientCoreTest, StartupTwiceStartsOneThread) {
  Start();
  auto id = client->NetworkThread.get_id();
  client->Startup();
  EXPECT_EQ(client->NetworkThread.get_id(), id);
  EXPECT_EQ(client->RunningState.load(), NetworkClient::RunningStateStartup);
}

TEST_F(ClientCoreTest, ShutdownBeforeStartupDoesNothing) {
  int calls = 0;
  client->Shutdown([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(client->RunningState.load(), NetworkClient::RunningStateNone);
  EXPECT_EQ(NetworkClient::Current(), client.get());
}

TEST_F(ClientCoreTest, ShutdownTwiceRunsCallbackOnce) {
  Start();
  int calls = 0;
  client->Shutdown([&] { ++calls; });
  client->Shutdown([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(client->RunningState.load(), NetworkClient::RunningStateShutdown);
  EXPECT_FALSE(client->NetworkThread.joinable());
  EXPECT_EQ(NetworkClient::Current(), nullptr);
  // No way back.
  client->Startup();
  EXPECT_EQ(client->RunningState.load(), NetworkClient::RunningStateShutdown);
}

TEST_F(ClientCoreTest, ShutdownDoesNotWaitForTheWaitSlice) {
  client->SetWaitSliceMs(1000);
  Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto t0 = std::chrono::steady_clock::now();
  client->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

// Instance makes one client per process. After it has shut down Instance is
// null (the object itself stays valid, its message ids go on); a new engine is
// only had by constructing one. Runs once per process: the first client made
// by Instance is gone for good afterwards.
TEST(ClientInstanceTest, InstanceIsCreatedOnFirstUseAndNullAfterShutdown) {
  ASSERT_EQ(NetworkClient::Current(), nullptr);
  NetworkClient* a = NetworkClient::Instance();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(NetworkClient::Instance(), a);
  EXPECT_EQ(NetworkClient::Current(), a);
  a->Shutdown();  // never started: nothing to stop, still the instance
  EXPECT_EQ(NetworkClient::Instance(), a);
  a->SetWaitSliceMs(5);
  a->Startup();
  EXPECT_EQ(a->GetMessageId(), 1u);
  a->Shutdown();
  EXPECT_EQ(NetworkClient::Current(), nullptr);
  EXPECT_EQ(NetworkClient::Instance(), nullptr);
  EXPECT_EQ(NetworkClient::Instance(), nullptr);  // asking again makes none either
  EXPECT_EQ(a->RunningState.load(), NetworkClient::RunningStateShutdown);  // not freed
  EXPECT_EQ(a->GetMessageId(), 2u);
  {
    NetworkClient fresh;  // the explicit way to a new engine
    EXPECT_EQ(NetworkClient::Instance(), &fresh);
  }
  EXPECT_EQ(NetworkClient::Instance(), nullptr);
}

// A wait is matched by message id, and 0 names no request of the caller's.
TEST_F(ClientCoreTest, WaitOnARequestWithoutMessageIdCompletesAtOnceUnsent) {
  Start();
  auto result = Http(0)->WaitResponse();
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(result->WaitFor(std::chrono::milliseconds(3000)));
  result->Wait();  // already complete: returns at once
  EXPECT_EQ(result->RespCtx, nullptr);
  Settle();
  Drain();
  EXPECT_EQ(http.Places.load(), 0);
  EXPECT_TRUE(http_answers.empty());
}

// Only the channel transport is checked, closed and scored as one: requests
// of any other UDP transport (the fixture's test requests) never reach the
// channel code, which would take them for its own.
TEST_F(ClientCoreTest, OnlyTheChannelTransportGetsTheChannelHooks) {
  EXPECT_EQ(client->UdpSockets, nullptr);
  NetLib::RequestTransport* own = client->OwnUdpTransport.get();
  client->SetUdpTransport(own);
  EXPECT_EQ(client->UdpSockets, client->OwnUdpTransport.get());
  client->SetUdpTransport(&udp);
  EXPECT_EQ(client->UdpSockets, nullptr);
  Start();
  Udp(7, Plan())->Send();  // has a UserCtx: its outcome is reported when it ends
  ASSERT_TRUE(WaitUdpAnswers(1));
  EXPECT_EQ(udp_answers[0].Rcode, ResultCode::Succeeded);
}

TEST_F(ClientCoreTest, IdleThreadSleepsUntilAPostWakesIt) {
  client->SetWaitSliceMs(1000);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return client->CheckPasses.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(client->CheckPasses.load(), 1u);  // asleep in its first wait slice
  auto t0 = std::chrono::steady_clock::now();
  Http(1)->Send();
  ASSERT_TRUE(WaitHttpAnswers(1));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_EQ(http_answers[0].Rcode, ResultCode::Succeeded);
}

TEST_F(ClientCoreTest, PeriodicChecksRunAtOneTenAndSixtySeconds) {
  Start();
  Settle();
  EXPECT_EQ(client->OneSecondChecks.load(), 0u);
  Advance(999);
  EXPECT_EQ(client->OneSecondChecks.load(), 0u);
  Advance(1);
  EXPECT_EQ(client->OneSecondChecks.load(), 1u);
  Advance(500);
  EXPECT_EQ(client->OneSecondChecks.load(), 1u);
  for (int i = 0; i < 9; ++i) Advance(1000);  // 10.5 s
  EXPECT_EQ(client->OneSecondChecks.load(), 10u);
  EXPECT_EQ(client->TenSecondChecks.load(), 1u);
  EXPECT_EQ(client->OneMinuteChecks.load(), 0u);
  Advance(50000);  // 60.5 s: each cadence runs once more, however long the gap
  EXPECT_EQ(client->OneSecondChecks.load(), 11u);
  EXPECT_EQ(client->TenSecondChecks.load(), 2u);
  EXPECT_EQ(client->OneMinuteChecks.load(), 1u);
}

TEST_F(ClientCoreTest, MessageIdsFollowTheRestoredSequenceAndNeverRepeat) {
  client->SetMessageId(41);
  EXPECT_EQ(client->GetMessageId(), 42u);
  EXPECT_EQ(client->GetMessageId(), 43u);
  std::vector<std::vector<uint64_t>> got(4);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) got[t].push_back(client->GetMessageId());
    });
  for (auto& t : ts) t.join();
  std::set<uint64_t> all;
  for (auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 4000u);
  EXPECT_EQ(*all.begin(), 44u);
}

// Two threads post; both are dispatched, each thread's posts in posting order.
TEST_F(ClientCoreTest, PostsFromEachThreadAreDispatchedInOrder) {
  Start();
  constexpr int kPer = 200;
  std::vector<HttpRequestCtx*> ctx[2];
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < kPer; ++i) ctx[t].push_back(Http(1 + t * 1000 + i));
  std::thread a([&] {
    for (auto* c : ctx[0]) c->Send();
  });
  std::thread b([&] {
    for (auto* c : ctx[1]) c->Send();
  });
  a.join();
  b.join();
  ASSERT_TRUE(WaitHttpAnswers(2 * kPer));
  auto placed = http.Placed();
  ASSERT_EQ(placed.size(), 2u * kPer);
  size_t next[2] = {0, 0};
  for (auto* c : placed) {
    int t = c->MessageId >= 1000 ? 1 : 0;
    ASSERT_EQ(c, ctx[t][next[t]]);
    ++next[t];
  }
}

TEST_F(ClientCoreTest, BlockingFlushReturnsOnlyAfterRunningRequestsEnded) {
  Start();
  TestPlan* slow = Plan({Op::Thread});
  slow->Delay = std::chrono::milliseconds(150);
  TestPlan* never = Plan({Op::Never});
  Http(1, slow)->Send();
  Http(2, never)->Send();
  ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 2; }));
  auto t0 = std::chrono::steady_clock::now();
  auto flush = client->FlushRequests(true);
  flush->Wait();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  // Both were delivered before the flush completed.
  Drain();
  ASSERT_EQ(http_answers.size(), 2u);
  for (auto& a : http_answers) {
    EXPECT_EQ(a.Rcode, ResultCode::Abort);
    EXPECT_EQ(a.ErrorMsg, "Flushing All Request");
  }
  // Run mode again: a new request is sent.
  Http(3)->Send();
  ASSERT_TRUE(WaitHttpAnswers(3));
  EXPECT_EQ(http_answers[2].Rcode, ResultCode::Succeeded);
}

TEST_F(ClientCoreTest, RequestsQueuedBehindAFlushAreAbortedNotSent) {
  Start();
  TestPlan* slow = Plan({Op::Thread});
  slow->Delay = std::chrono::milliseconds(50);
  Http(1, slow)->Send();
  ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 1; }));
  // The flush message and two contexts behind it, in one post.
  auto flush = std::make_shared<NetLib::FlushAsyncResult>(true);
  flush->Self = flush;
  HttpRequestCtx* b = Http(2);
  NetLib::UdpRequestCtx* c = Udp(3);
  flush->Next = b;
  b->Next = c;
  client->Notify(flush.get(), c);
  flush->Wait();
  Drain();
  EXPECT_EQ(http.Places.load(), 1);
  EXPECT_EQ(udp.Places.load(), 0);
  ASSERT_EQ(http_answers.size(), 2u);
  // b is answered at once; the running request when its transfer ends.
  EXPECT_EQ(http_answers[0].Call, b);
  EXPECT_EQ(http_answers[0].Rcode, ResultCode::Abort);
  EXPECT_EQ(http_answers[0].ErrorMsg, "Flushing HttpRequest");
  EXPECT_EQ(http_answers[1].Call, http_ctxs[0].get());
  EXPECT_EQ(http_answers[1].ErrorMsg, "Flushing All Request");
  ASSERT_EQ(udp_answers.size(), 1u);
  EXPECT_EQ(udp_answers[0].ErrorMsg, "Flushing UdpHttpRequest");
}

TEST_F(ClientCoreTest, NonBlockingFlushHasNoEventAndAbortsDeferredContexts) {
  Start();
  http.PlaceMode = TestTransport::Mode::Wait;
  Http(1, nullptr, 3)->Send();
  ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 1; }));
  auto flush = client->FlushRequests(false);
  EXPECT_EQ(flush->Event, nullptr);
  ASSERT_TRUE(WaitHttpAnswers(1));
  EXPECT_EQ(http_answers[0].ErrorMsg, "Flushing HttpRequest");
}

// A flush posted during a network-change restart waits for the restart, and a
// network change reported during a flush waits for the flush.
TEST_F(ClientCoreTest, FlushAndNetworkChangeWaitForEachOther) {
  Start();
  TestPlan* slow = Plan({Op::Thread});
  slow->Delay = std::chrono::milliseconds(100);
  Http(1, slow)->Send();
  ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 1; }));
  ASSERT_TRUE(client->NetworkChecker.Activate());
  EXPECT_FALSE(client->NetworkChecker.Activate());  // one in flight
  auto flush = client->FlushRequests(true);
  flush->Wait();
  // The restart cut the request and put its context back in the pending queue;
  // only after the restart did the flush run, and it aborted that context.
  EXPECT_EQ(client->NetworkChecker.State.load(), 0);
  Drain();
  ASSERT_EQ(http_answers.size(), 1u);
  EXPECT_EQ(http_answers[0].ErrorMsg, "Flushing HttpRequest");
  EXPECT_EQ(http.Places.load(), 1);

  // Now the other way round.
  TestPlan* slow2 = Plan({Op::Thread});
  slow2->Delay = std::chrono::milliseconds(100);
  Http(2, slow2)->Send();
  ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 2; }));
  auto flush2 = client->FlushRequests(true);
  ASSERT_TRUE(client->NetworkChecker.Activate());
  flush2->Wait();
  ASSERT_TRUE(WaitUntil([&] { return client->NetworkChecker.State.load() == 0; }));
  ASSERT_TRUE(WaitHttpAnswers(2));
  EXPECT_EQ(http_answers[1].ErrorMsg, "Flushing All Request");
}

TEST_F(ClientCoreTest, NetworkChangeInsideTheIntervalIsIgnored) {
  client->SetNetworkCheckInterval(60000);
  Start();
  Advance(30000);
  TestPlan* never = Plan({Op::Never});
  Http(1, never)->Send();
  ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 1; }));
  ASSERT_TRUE(client->NetworkChecker.Activate());
  ASSERT_TRUE(WaitUntil([&] { return client->NetworkChecker.State.load() == 0; }));
  Settle();
  Drain();
  EXPECT_TRUE(http_answers.empty());  // the running request was not cut
  http_ctxs[0]->Abort();
  ASSERT_TRUE(WaitHttpAnswers(1));
  EXPECT_EQ(http_answers[0].ErrorMsg, "Aborted");
}

TEST_F(ClientCoreTest, ShutdownAnswersEverythingWithAbort) {
  Start();
  TestPlan* never = Plan({Op::Never});
  Http(1, never)->Send();
  Udp(2, never)->Send();
  ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 1 && udp.Places.load() == 1; }));
  http.PlaceMode = TestTransport::Mode::Wait;
  udp.PlaceMode = TestTransport::Mode::Wait;
  Http(3, nullptr, 2)->Send();  // deferred: waits for a channel
  Udp(4, nullptr, 2)->Send();
  ASSERT_TRUE(WaitUntil([&] { return http.Places.load() == 2 && udp.Places.load() == 2; }));
  auto waiting = Http(5)->WaitResponse();  // queued right before shutdown
  client->Shutdown();
  EXPECT_FALSE(client->NetworkThread.joinable());
  waiting->Wait();
  ASSERT_NE(waiting->RespCtx, nullptr);
  EXPECT_EQ(waiting->RespCtx->Rcode, ResultCode::Abort);
  waiting->RespCtx->Release();  // no client any more: freed
  Drain();
  std::map<uint64_t, std::string> msg;
  for (auto& a : http_answers) {
    EXPECT_EQ(a.Rcode, ResultCode::Abort);
    msg[a.Call->MessageId] = a.ErrorMsg;
  }
  for (auto& a : udp_answers) {
    EXPECT_EQ(a.Rcode, ResultCode::Abort);
    msg[a.Call->MessageId] = a.ErrorMsg;
  }
  EXPECT_EQ(msg.size(), 4u);
  EXPECT_EQ(msg[1], "Release netlib");
  EXPECT_EQ(msg[2], "Release netlib");
  EXPECT_EQ(msg[3], "Flushing HttpRequest");
  EXPECT_EQ(msg[4], "Flushing UdpHttpRequest");
  EXPECT_EQ(client->TotalRunningRequests, 0);
}

// Several producers post chains while the engine runs and the main thread drains:
// nothing lost, nothing duplicated, each producer's order kept.
TEST_F(ClientCoreTest, StressChainsFromManyProducers) {
  Start();
  constexpr int kProducers = 4;
  constexpr int kChains = 150;
  constexpr int kLen = 3;
  std::vector<std::vector<HttpRequestCtx*>> ctx(kProducers);
  for (int p = 0; p < kProducers; ++p)
    for (int i = 0; i < kChains * kLen; ++i) ctx[p].push_back(Http(static_cast<uint64_t>(p) << 32 | (i + 1)));
  TestPlan* threaded = Plan({Op::Thread, Op::Sync});
  for (int p = 0; p < kProducers; ++p)
    for (int i = 0; i < kChains * kLen; ++i)
      if (i % 5 == 0) ctx[p][i]->UserCtx = threaded;
  std::vector<std::thread> ts;
  for (int p = 0; p < kProducers; ++p)
    ts.emplace_back([&, p] {
      for (int c = 0; c < kChains; ++c) {
        for (int k = 0; k + 1 < kLen; ++k) ctx[p][c * kLen + k]->Next = ctx[p][c * kLen + k + 1];
        client->Notify(ctx[p][c * kLen], ctx[p][c * kLen + kLen - 1]);
      }
    });
  const size_t total = kProducers * kChains * kLen;
  ASSERT_TRUE(WaitHttpAnswers(total, std::chrono::milliseconds(20000)));
  for (auto& t : ts) t.join();
  Drain();
  EXPECT_EQ(http_answers.size(), total);
  std::set<NetLib::RemotingCall*> seen;
  for (auto& a : http_answers) {
    EXPECT_EQ(a.Rcode, ResultCode::Succeeded);
    EXPECT_TRUE(seen.insert(a.Call).second) << "duplicate";
  }
  auto placed = http.Placed();
  ASSERT_EQ(placed.size(), total);
  std::vector<int> next(kProducers, 0);
  for (auto* c : placed) {
    int p = static_cast<int>(c->MessageId >> 32);
    ASSERT_EQ(c, ctx[p][next[p]]) << "producer " << p;
    ++next[p];
  }
}

}  // namespace
