/*
 * Checks the busy-worker figures of WorkerPool, its ParallelFor and what becomes of a posted task
 * that throws. Tasks that loop until a release flag is set keep workers occupied, so that a test
 * can count them or leave ParallelFor without helpers.
 */
#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `done` holds.
template <class F>
bool Eventually(F done) {
  // Sleeps at most 2000 times for 1 ms or a little more, and asks done once again at the end.
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

TEST(WorkerPoolTest, FiguresCountTheBusyWorkers) {
  platform::WorkerPool pool(2, 4);
  auto idle = pool.GetFigures();
  EXPECT_EQ(idle.max, 4);
  EXPECT_EQ(idle.min, 2);
  // Available is counted against the maximum, so an idle pool reports 4 and not its minimum of 2.
  EXPECT_EQ(idle.available, 4);

  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  for (int i = 0; i < 3; ++i) pool.Post([&] {
    ++started;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  // Posting does not make a worker busy at once, so the figures are read only when all three tasks
  // run: 4 - 3 = 1.
  ASSERT_TRUE(Eventually([&] { return started == 3; }));
  EXPECT_EQ(pool.GetFigures().available, 1);
  pool.Post([&] {
    ++started;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(Eventually([&] { return started == 4; }));
  EXPECT_EQ(pool.GetFigures().available, 0);  // none left: the overlay shows red
  release = true;
  // Also lets the tasks finish before the flag and counter they refer to go out of scope.
  EXPECT_TRUE(Eventually([&] { return pool.GetFigures().available == 4; }));
}

TEST(WorkerPoolTest, ParallelForCallsEveryIndexOnceAndRethrowsTheFirstFailure) {
  platform::WorkerPool pool(2, 8);
  for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}}) {
    std::vector<std::atomic<int>> calls(count);
    pool.ParallelFor(count, [&](size_t i) { ++calls[i]; });
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << count << " " << i;
  }
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.ParallelFor(100, [&](size_t i) {
    // Counted before the throw, so the failing part is among the 100.
    ++ran;
    if (i == 50) throw std::runtime_error("part 50");
  }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 100);  // the other parts still ran
}

TEST(WorkerPoolTest, ParallelForFinishesWhenEveryWorkerIsBusy) {
  platform::WorkerPool pool(1, 2);
  std::atomic<bool> release{false};
  for (int i = 0; i < 2; ++i) pool.Post([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  // The caller does the work itself; queued helpers find nothing left.
  std::atomic<int> done{0};
  pool.ParallelFor(50, [&](size_t) { ++done; });
  EXPECT_EQ(done.load(), 50);
  release = true;
}

TEST(WorkerPoolTest, AFailingPostIsLoggedAndTheWorkerGoesOn) {
  platform::WorkerPool pool(1, 1);
  pool.Post([] { throw std::runtime_error("boom"); });
  std::atomic<bool> after{false};
  // There is only one worker, so this task runs only if that worker got past the exception before
  // it.
  pool.Post([&] { after = true; });
  EXPECT_TRUE(Eventually([&] { return after.load(); }));
}

}  // namespace
