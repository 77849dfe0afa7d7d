// The window run of the host (--window): opens the desktop window, feeds its
// input to the game at the start of every frame and draws every frame on the
// GPU at its end. Closing the window quits the way a quit request does.
// Thread: main thread. Lives for the whole frame loop; the world outlives it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "engine/frame_loop.h"
#include "engine/pointer_input.h"
#include "engine/render/gpu_renderer.h"
#include "engine/world.h"
#include "platform/window/audio_device.h"
#include "platform/window/window.h"

class WindowSession {
 public:
  // Null with a reason in `error` when no window can be opened (no display).
  static std::unique_ptr<WindowSession> Open(engine::World& world, std::string& error);
  ~WindowSession();

  // Hooks the session into the loop's frame start (input) and end (drawing).
  void Attach(engine::FrameLoop& loop);
  // The current frame as the GPU draws it, written as a PNG.
  bool Screenshot(const std::string& pngPath);
  // Draws and presents one frame now (benchmarks, tests).
  void DrawFrame();

  platform::Window& window() { return *window_; }
  engine::GpuRenderer& renderer() { return *gpu_; }

 private:
  WindowSession(engine::World& world, std::unique_ptr<platform::Window> window);
  bool Render();
  void PumpEvents();
  void Handle(const platform::WindowEvent& e);
  void SetPaused(bool paused);
  void HoldFrameRate();

  engine::World& world_;
  std::unique_ptr<platform::Window> window_;
  std::unique_ptr<engine::GpuRenderer> gpu_;
  std::unique_ptr<platform::AudioDevice> audio_;
  engine::PointerInput pointers_;
  bool focused_ = true, minimized_ = false, paused_ = false;
  std::chrono::steady_clock::time_point lastPresent_;
};
