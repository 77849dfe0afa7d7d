// The frame loop: time, the lifecycle phases, routines, tweens and posted work.
// Thread: main thread; Run returns when the application quits or a limit is reached.
#pragma once

#include <cstdint>
#include <functional>
#include <functional>
#include <optional>

#include "engine/event.h"

namespace engine {

class World;

struct FrameLoopOptions {
  std::optional<float> fixedDt;       // deterministic frame time: no pacing, no clock
  std::optional<uint64_t> maxFrames;  // stop after this many frames
  std::optional<double> maxSeconds;   // stop after this much unscaled time
  // When set, the run has a start-up phase that lasts until this first
  // answers true (the game is reached). Start-up waits on real things (the
  // network), so its frames are paced and timed by the clock even with
  // fixedDt, and the limits count again from the first frame of the game:
  // start-up is bounded by the same limits on its own, and the game then
  // gets them whole.
  std::function<bool()> gameReached;
};

class FrameLoop {
 public:
  FrameLoop(World& world, FrameLoopOptions options = {});

  // Runs frames until quit or a limit; then raises quit on every component, destroys
  // every object and saves preferences.
  void Run();
  // Runs one frame with frame time `dt` (tests and tools).
  void RunFrame(float dt);
  // False while a run with a start-up phase has not reached the game.
  bool GameReached() const { return gameReached_; }
  // Called at the start of every frame, after posted work and before any
  // component runs (input from a window).
  Event<> onFrameStart;
  // Called at the end of every frame before destruction runs (console view, overlays).
  Event<> onFrameEnd;
  // Called once when Run ends (a limit or quit), before quit handlers and
  // destruction: the last frame's world is still whole (screenshots).
  Event<> onRunEnd;

 private:
  void Finish();
  bool LimitReached(uint64_t frames, double seconds) const;
  World& world_;
  FrameLoopOptions options_;
  float fixedAccumulator_ = 0;
  bool gameReached_ = true;
};

}  // namespace engine
