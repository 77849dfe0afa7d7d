// The frame loop's limits and its start-up phase: until the game is reached,
// frames follow the clock even with a fixed frame time, and the limits count
// again from the game's first frame.
#include "engine/frame_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "engine/application.h"
#include "engine/time.h"
#include "engine/world.h"
#include "platform/paths.h"

namespace engine {
namespace {

// Keeps each frame's time where the test reads it after the run, which
// destroys every object.
class FrameRecorder : public Component {
 public:
  std::vector<float>* deltas = nullptr;
  void Update() override { deltas->push_back(Time::unscaledDeltaTime()); }
};

class FrameLoopRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Run() saves the preferences when it ends.
    dir_ = std::filesystem::temp_directory_path() / ("tembra_frame_loop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    platform::SetWritableDataFolder(dir_.string());
    Application::ResetQuit();
    Application::SetTargetFrameRate(100);
  }
  void AddRecorder() { world.CreateObject("recorder")->AddComponent<FrameRecorder>()->deltas = &deltas; }
  void TearDown() override {
    Application::SetTargetFrameRate(-1);
    std::filesystem::remove_all(dir_);
  }
  // A game reached once `startupFrames` frames have run.
  std::function<bool()> ReachedAfter(size_t startupFrames) {
    return [this, startupFrames] { return deltas.size() >= startupFrames; };
  }
  std::filesystem::path dir_;
  World world;
  std::vector<float> deltas;
};

TEST_F(FrameLoopRun, LimitsCountFromTheGamesFirstFrameAndTheGameRunsOnTheFixedTime) {
  struct Case {
    std::optional<uint64_t> frames;
    std::optional<double> seconds;
    size_t gameFrames;
  };
  const Case cases[] = {
      {120, std::nullopt, 120},
      {std::nullopt, 0.5, 10},  // 0.5 s of 0.05 s frames
  };
  for (const Case& c : cases) {
    deltas.clear();
    AddRecorder();
    FrameLoopOptions options;
    options.fixedDt = 0.05f;
    options.maxFrames = c.frames;
    options.maxSeconds = c.seconds;
    options.gameReached = ReachedAfter(5);
    FrameLoop loop(world, options);
    loop.Run();
    EXPECT_TRUE(loop.GameReached());
    ASSERT_EQ(deltas.size(), 5 + c.gameFrames);
    for (size_t i = 5; i < deltas.size(); ++i) EXPECT_FLOAT_EQ(deltas[i], 0.05f) << "frame " << i;
  }
}

// Start-up waits on real things: with a fixed frame time of 0.05 s, ten
// frames would be "half a second" at once. Paced by the clock, start-up
// ends at its bound with the game not reached, and no sooner in real time.
TEST_F(FrameLoopRun, StartUpThatNeverReachesTheGameIsBoundInRealTime) {
  AddRecorder();
  FrameLoopOptions options;
  options.fixedDt = 0.05f;
  options.maxSeconds = 0.3;
  options.gameReached = [] { return false; };
  FrameLoop loop(world, options);
  const auto begin = std::chrono::steady_clock::now();
  loop.Run();
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_FALSE(loop.GameReached());
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  ASSERT_FALSE(deltas.empty());
  EXPECT_EQ(deltas.front(), 0.0f);  // the first frame has no time before it
}

// Without a start-up phase the loop behaves as before: fixed frames at once.
TEST_F(FrameLoopRun, WithoutAStartUpPhaseFixedFramesCountFromTheFirst) {
  AddRecorder();
  FrameLoopOptions options;
  options.fixedDt = 0.05f;
  options.maxSeconds = 0.5;
  FrameLoop loop(world, options);
  loop.Run();
  EXPECT_TRUE(loop.GameReached());
  EXPECT_EQ(deltas.size(), 10u);
}

}  // namespace
}  // namespace engine
