#include "engine/frame_loop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/application.h"
#include "engine/culling_group.h"
#include "engine/main_thread.h"
#include "engine/player_prefs.h"
#include "engine/time.h"
#include "engine/tween.h"
#include "engine/ui.h"
#include "engine/world.h"

namespace engine {
namespace {
// A long stall (debugger, suspended process) counts as at most this much game time.
constexpr float kMaximumDeltaTime = 1.0f / 3.0f;
// Fixed steps per frame are capped so a slow frame cannot snowball.
constexpr int kMaxFixedSteps = 8;
}  // namespace

FrameLoop::FrameLoop(World& world, FrameLoopOptions options) : world_(world), options_(options) {}

void FrameLoop::RunFrame(float dt) {
  float unscaled = std::clamp(dt, 0.0f, kMaximumDeltaTime);
  Time::frameCount_.fetch_add(1, std::memory_order_relaxed);
  Time::unscaledDelta_ = unscaled;
  Time::delta_ = unscaled * Time::timeScale_;
  Time::unscaledTime_ += unscaled;
  Time::time_ += Time::delta_;

  MainThread::Drain();
  onFrameStart.Invoke();
  world_.RunStarts();
  // Scripts read rectangles in their updates: lay the canvases out first,
  // drawn or not, and again after the updates for what they created or moved.
  Canvas::UpdateLayouts();
  fixedAccumulator_ += Time::delta_;
  float scaledFixed = Time::fixedDelta_;
  for (int i = 0; i < kMaxFixedSteps && fixedAccumulator_ >= scaledFixed; ++i) {
    fixedAccumulator_ -= scaledFixed;
    world_.RunFixedUpdate();
  }
  if (fixedAccumulator_ >= scaledFixed) fixedAccumulator_ = 0;
  world_.RunUpdate();
  world_.RunRoutines();
  Tweens::Advance(unscaled);
  Canvas::UpdateLayouts();
  world_.RunLateUpdate();
  CullingGroup::CullAll();
  onFrameEnd.Invoke();
  world_.EndFrame();
}

void FrameLoop::Run() {
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  gameReached_ = !options_.gameReached;
  // Frames and unscaled time of the current phase, summed from the phase's
  // own frames so that fixed frame times add up exactly.
  uint64_t frames = 0;
  double seconds = 0;
  bool first = true;
  while (!Application::QuitRequested()) {
    if (!gameReached_ && options_.gameReached()) {
      gameReached_ = true;
      frames = 0;
      seconds = 0;
    }
    if (LimitReached(frames, seconds)) break;
    float dt;
    if (options_.fixedDt && gameReached_) {
      dt = *options_.fixedDt;
    } else {
      int fps = Application::targetFrameRate();
      if (fps > 0) {
        auto next = last + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
        std::this_thread::sleep_until(next);
      }
      auto now = Clock::now();
      dt = first ? 0.0f : std::chrono::duration<float>(now - last).count();
      last = now;
    }
    RunFrame(dt);
    ++frames;
    seconds += Time::unscaledDeltaTime();
    first = false;
  }
  onRunEnd.Invoke();
  Finish();
}

bool FrameLoop::LimitReached(uint64_t frames, double seconds) const {
  return (options_.maxFrames && frames >= *options_.maxFrames) || (options_.maxSeconds && seconds >= *options_.maxSeconds);
}

void FrameLoop::Finish() {
  world_.BroadcastQuit();
  // Tear the world down before saving, so what OnDisable/OnDestroy write is kept too.
  world_.DestroyAll();
  PlayerPrefs::Save();
}

}  // namespace engine
