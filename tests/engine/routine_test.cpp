/*
 * Checks coroutines that components run across frames (Routine) and coroutines that yield a value
 * once a callback delivers it (Task), and that the first can await the second. A routine runs at
 * once up to its first wait and is then resumed by the frame loop, at most one NextFrame per
 * frame. Routine bodies log to the shared g_trace, while the Task tests hold on to the resolve
 * callbacks and call them by hand to decide when a task goes on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frame_loop.h"
#include "engine/routine.h"
#include "engine/world.h"
#include "platform/log.h"

namespace engine {
namespace {

std::vector<std::string> g_trace;

Routine Inner() {
  g_trace.push_back("inner.begin");
  co_await NextFrame{};
  g_trace.push_back("inner.end");
}

Routine Outer() {
  g_trace.push_back("outer.begin");
  co_await Inner();
  g_trace.push_back("outer.after-inner");  // same step as inner's end
  co_await NextFrame{};
  g_trace.push_back("outer.end");
}

// The wait comes first so that the exception is thrown while the frame loop resumes the routine,
// not inside StartRoutine.
Routine Thrower() {
  co_await NextFrame{};
  throw std::runtime_error("boom");
}

struct Host : Component {};

// host belongs to world and is only borrowed here. A new world, loop and host are made for each
// test, but g_trace is global and has to be cleared.
class RoutineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_trace.clear();
    host = world.CreateObject("host")->AddComponent<Host>();
  }
  World world;
  FrameLoop loop{world};
  Host* host = nullptr;
};

// Frame 1 ends Inner and goes straight on in Outer to its own NextFrame, and frame 2 finishes
// Outer. Nesting therefore costs no extra frame.
TEST_F(RoutineTest, NestedRoutineRunsAtOnceAndHandsBackInTheSameStep) {
  host->StartRoutine(Outer());
  EXPECT_EQ(g_trace, (std::vector<std::string>{"outer.begin", "inner.begin"}));
  loop.RunFrame(0.01f);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"outer.begin", "inner.begin", "inner.end", "outer.after-inner"}));
  loop.RunFrame(0.01f);
  EXPECT_EQ(g_trace.back(), "outer.end");
  EXPECT_FALSE(host->HasRoutines());
}

TEST_F(RoutineTest, StartedDuringAFrameWaitsForTheNextOne) {
  struct Starter : Component {
    void Update() override {
      // Without the flag each frame would start another Inner, and the last trace entry would no
      // longer tell how far the first one got.
      if (!started) {
        started = true;
        StartRoutine(Inner());
      }
    }
    bool started = false;
  };
  world.CreateObject("s")->AddComponent<Starter>();
  loop.RunFrame(0.01f);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"inner.begin"}));
  loop.RunFrame(0.01f);
  EXPECT_EQ(g_trace.back(), "inner.end");
}

TEST_F(RoutineTest, WaitUntilAndWaitSeconds) {
  bool flag = false;
  // The lambda captures by reference, and a coroutine reaches its captures through the lambda
  // object. That object must outlive the routine, so it is a named local and not a temporary.
  auto routine = [&]() -> Routine {
    WaitUntil flagSet{[&] { return flag; }};
    co_await flagSet;
    g_trace.push_back("flag");
    WaitSeconds shortWait{0.05f};
    co_await shortWait;
    g_trace.push_back("time");
  };
  host->StartRoutine(routine());
  loop.RunFrame(0.01f);
  EXPECT_TRUE(g_trace.empty());
  flag = true;
  loop.RunFrame(0.01f);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"flag"}));
  // Four frames add up to 0.04 s, short of the 0.05 s wait. The next frame adds 0.02 s for 0.06 s,
  // clearly past it, so float rounding at the exact limit plays no part.
  for (int i = 0; i < 4; ++i) loop.RunFrame(0.01f);
  EXPECT_EQ(g_trace.size(), 1u);
  loop.RunFrame(0.02f);
  EXPECT_EQ(g_trace.back(), "time");
}

// Both routines sit on the same host and are resumed in the same frame. The throwing one is
// dropped, and Outer still gets its two frames.
TEST_F(RoutineTest, ExceptionEndsOnlyThatRoutine) {
  platform::Logger::SetConsoleEnabled(false);
  host->StartRoutine(Thrower());
  host->StartRoutine(Outer());
  loop.RunFrame(0.01f);
  loop.RunFrame(0.01f);
  platform::Logger::SetConsoleEnabled(true);
  EXPECT_EQ(g_trace.back(), "outer.end");
  EXPECT_FALSE(host->HasRoutines());
}

TEST_F(RoutineTest, DeactivationAndDestructionStopRoutines) {
  host->StartRoutine(Outer());
  host->sceneObject()->SetActive(false);
  loop.RunFrame(0.01f);
  EXPECT_EQ(g_trace.size(), 2u);  // never resumed
  // Reactivation does not revive the stopped Outer. Had either routine been resumed, "inner.end"
  // would follow in the trace.
  host->sceneObject()->SetActive(true);
  host->StartRoutine(Inner());
  world.Destroy(host->sceneObject());
  loop.RunFrame(0.01f);
  EXPECT_EQ(g_trace.back(), "inner.begin");
}

// The killer has no wait before StopRoutine, so it does its work inside its own StartRoutine call.
// The co_return is what makes the lambda a coroutine.
TEST_F(RoutineTest, StopRoutineFromInsideAnotherRoutine) {
  int victim = host->StartRoutine(Inner());
  auto killer = [&]() -> Routine {
    host->StopRoutine(victim);
    co_return;
  };
  host->StartRoutine(killer());
  loop.RunFrame(0.01f);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"inner.begin"}));
}

}  // namespace
}  // namespace engine

#include "engine/task.h"

namespace engine {
namespace {

// FromCallback hands start a resolve function and suspends Twice until that is called with the
// value.
Task<int> Twice(std::function<void(std::function<void(int)>)> start) {
  FromCallback<int> value{start};
  int v = co_await value;
  co_return v * 2;
}

Task<int> SumOfTwo(std::function<void(std::function<void(int)>)> start) {
  Task<int> first = Twice(start);
  int a = co_await first;
  Task<int> second = Twice(start);
  int b = co_await second;
  co_return a + b;
}

// SumOfTwo starts the second Twice only after the first has its result, so pending grows from one
// entry to two. The values 3 and 4 give 3 * 2 + 4 * 2 = 14.
TEST(Task, AwaitsCallbacksAndNestedTasks) {
  std::vector<std::function<void(int)>> pending;
  auto start = [&](std::function<void(int)> resolve) { pending.push_back(std::move(resolve)); };
  Task<int> t = SumOfTwo(start);
  EXPECT_FALSE(t.IsCompleted());
  ASSERT_EQ(pending.size(), 1u);
  pending[0](3);
  pending[0](100);  // a second call does nothing
  ASSERT_EQ(pending.size(), 2u);
  pending[1](4);
  ASSERT_TRUE(t.IsCompleted());
  EXPECT_EQ(t.Result(), 14);
}

// resolve is called before start returns, so the awaiting code must cope with a value that is
// there already.
TEST(Task, ImmediateCallbackCompletesSynchronously) {
  Task<int> t = Twice([](std::function<void(int)> resolve) { resolve(5); });
  ASSERT_TRUE(t.IsCompleted());
  EXPECT_EQ(t.Result(), 10);
}

// The first frame finds the task unresolved and leaves got at 0. After resolve(21) the next frame
// hands the routine 21 * 2 = 42.
TEST(Task, RoutineAwaitsTaskAcrossFrames) {
  World world;
  FrameLoop loop{world};
  auto* host = world.CreateObject("h")->AddComponent<Host>();
  std::function<void(int)> resolve;
  int got = 0;
  auto routine = [&]() -> Routine {
    Task<int> twice = Twice([&](std::function<void(int)> r) { resolve = std::move(r); });
    got = co_await twice;
  };
  host->StartRoutine(routine());
  loop.RunFrame(0.01f);
  EXPECT_EQ(got, 0);
  resolve(21);
  loop.RunFrame(0.01f);
  EXPECT_EQ(got, 42);
}

TEST(Task, DetachedTaskFinishesAndExceptionsReachTheAwaiter) {
  std::function<void(int)> resolve;
  Twice([&](std::function<void(int)> r) { resolve = std::move(r); }).Detach();
  resolve(1);  // runs to the end and frees itself
  auto failing = []() -> Task<int> {
    throw std::runtime_error("bad");
    // Never reached, but without a co_return this would be a plain function that throws at the
    // call, instead of a task that keeps the exception until Result.
    co_return 0;
  };
  Task<int> t = failing();
  ASSERT_TRUE(t.IsCompleted());
  EXPECT_THROW(t.Result(), std::runtime_error);
}

}  // namespace
}  // namespace engine
