// The step loop: exactly one of starter and completion continues.
#include "netlib/async_exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/test_request.h"

namespace {
using NetLib::AsyncExchange;
using NetLib::AsyncOperation;
using NetLibTest::CompletionThread;

// A chain of n steps; each completes inline, on the completion thread, or from a
// racing thread that completes as soon as the operation is armed.
class Chain : public AsyncExchange {
 public:
  enum class How { Inline, Completer, Race };
  Chain(int steps, How how, CompletionThread* completer) : steps_(steps), how_(how), completer_(completer) {}

  void Start() { OnStepStart(StepOf(&Chain::Next)); }
  void OnStepFinish() override { finishes.fetch_add(1); }

  std::atomic<int> finishes{0};
  std::atomic<int> ran{0};
  std::vector<std::thread::id> threads;
  int failAt = -1;  // this step's operation fails

 private:
  AsyncOperation* Next() {
    if (AsyncOperation* prev = PendingResult.load()) {
      int64_t r = prev->End();
      if (how_ != How::Completer) {
        EXPECT_EQ(r, ran.load());
      }
    }
    if (ran.load() == steps_) return nullptr;
    threads.push_back(std::this_thread::get_id());
    AsyncOperation& op = Arm(ops_[ran % 2]);
    int n = ran.fetch_add(1) + 1;
    bool fail = n - 1 == failAt;
    switch (how_) {
      case How::Inline:
        if (fail)
          op.Fail("broken");
        else
          op.Complete(n);
        break;
      case How::Completer:
        completer_->Post(&op, std::chrono::milliseconds(0), fail);
        break;
      case How::Race: {
        std::thread([&op, n] { op.Complete(n); }).detach();
        break;
      }
    }
    return &op;
  }

  const int steps_;
  const How how_;
  CompletionThread* completer_;
  AsyncOperation ops_[2];
};

TEST(AsyncExchangeTest, InlineCompletionContinuesOnTheStartingThread) {
  Chain c(5, Chain::How::Inline, nullptr);
  c.Start();
  EXPECT_EQ(c.ran.load(), 5);
  EXPECT_EQ(c.finishes.load(), 1);
  ASSERT_EQ(c.threads.size(), 5u);
  for (auto id : c.threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(c.PendingResult.load(), nullptr);
  EXPECT_FALSE(c.Except);
}

TEST(AsyncExchangeTest, CompletionThreadContinuesTheChain) {
  CompletionThread completer;
  Chain c(4, Chain::How::Completer, &completer);
  c.Start();
  ASSERT_TRUE(NetLibTest::WaitUntil([&] { return c.finishes.load() == 1; }));
  EXPECT_EQ(c.ran.load(), 4);
  // Steps after the first run where the previous operation completed.
  EXPECT_EQ(c.threads[0], std::this_thread::get_id());
}

TEST(AsyncExchangeTest, FailedOperationEndsChainWithExcept) {
  Chain c(5, Chain::How::Inline, nullptr);
  c.failAt = 1;
  c.Start();
  EXPECT_EQ(c.ran.load(), 2);
  EXPECT_EQ(c.finishes.load(), 1);
  ASSERT_TRUE(c.Except);
  EXPECT_EQ(NetLib::ExceptionMessage(c.Except), "broken");
}

// Starter and completion race on every step: every step runs once, the chain
// finishes once, whichever side wins each time.
TEST(AsyncExchangeTest, RacingCompletionsRunEachStepExactlyOnce) {
  for (int round = 0; round < 200; ++round) {
    auto c = std::make_unique<Chain>(6, Chain::How::Race, nullptr);
    c->Start();
    ASSERT_TRUE(NetLibTest::WaitUntil([&] { return c->finishes.load() == 1; }));
    EXPECT_EQ(c->ran.load(), 6);
    // Let the detached completer threads leave Complete() before the chain goes.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    EXPECT_EQ(c->finishes.load(), 1);
  }
}

TEST(AsyncExchangeTest, StepReturningPreviousHandleEndsWithError) {
  struct Bad : AsyncExchange {
    AsyncOperation op;
    int calls = 0;
    bool finished = false;
    AsyncOperation* Step1() {
      ++calls;
      Arm(op);
      if (calls == 1) {
        // Still running: the completion will continue.
        return &op;
      }
      return &op;  // the same handle again: a bug the loop must catch
    }
    void OnStepFinish() override { finished = true; }
  } b;
  b.OnStepStart(AsyncExchange::StepOf(&Bad::Step1));
  EXPECT_FALSE(b.finished);
  b.op.Complete();  // completion continues: Step1 returns the same handle
  EXPECT_TRUE(b.finished);
  ASSERT_TRUE(b.Except);
}

}  // namespace
