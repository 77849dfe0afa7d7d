/*
 * Ties a desktop window to the engine's frame loop, input, sound and pause state. Open makes the
 * window first, and the constructor then builds the renderer on it and starts audio. After Attach,
 * each frame starts by draining window events through Handle and ends by drawing, unless
 * minimized, and pacing. Focus and minimize events meet in SetPaused, so the world hears one pause
 * state built from both.
 */
#include "window_session.h"

#include <thread>

#include "engine/application.h"
#include "engine/audio_mixer.h"
#include "engine/debug.h"
#include "engine/input.h"
#include "engine/render/camera.h"
#include "platform/files.h"

namespace {
// Frames are paced by the game's frame-rate setting; before the game sets
// one (early start-up) the window holds this rate instead of spinning.
constexpr int kFallbackFrameRate = 60;
}  // namespace

std::unique_ptr<WindowSession> WindowSession::Open(engine::World& world, std::string& error) {
  platform::Window::Options o;
  o.title = "tembra";
  o.screenWidth = engine::Screen::width();
  o.screenHeight = engine::Screen::height();
  std::unique_ptr<platform::Window> window = platform::Window::Open(o, error);
  if (!window) return nullptr;
  engine::Debug::Log("[Window] " + std::to_string(o.screenWidth) + "x" + std::to_string(o.screenHeight) + " shown at scale " +
                     std::to_string(window->scale()) + " through " + window->rendererName());
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<WindowSession>(new WindowSession(world, std::move(window)));
}

// The parameter is already moved from when the renderer is built, so that reads window_, which is
// declared before gpu_ and thus initialized first.
WindowSession::WindowSession(engine::World& world, std::unique_ptr<platform::Window> window)
    : world_(world), window_(std::move(window)), gpu_(std::make_unique<engine::GpuRenderer>(window_->renderer())), pointers_(world) {
  engine::Input::SetTextInputSwitch([this](bool on) { window_->SetTextInput(on); });
  std::string error;
  // A missing sound device is not fatal: audio_ stays null, the mixer is not activated and the
  // session runs silent.
  audio_ = platform::AudioDevice::Open(
      [](float* out, int frames, int channels, int frequency) { engine::AudioMixer::Shared().Mix(out, frames, channels, frequency); },
      error);
  if (audio_) {
    engine::AudioMixer::Shared().SetActive(true);
    engine::Debug::Log("[Window] sound on: " + std::to_string(audio_->channels()) + " channels at " +
                       std::to_string(audio_->frequency()) + " Hz");
  } else {
    engine::Debug::LogWarning("[Window] no sound: " + error);
  }
}

WindowSession::~WindowSession() {
  // The switch captured this, so it is cleared before the members go.
  engine::Input::SetTextInputSwitch(nullptr);
  audio_.reset();  // no callback runs after this
  engine::AudioMixer::Shared().SetActive(false);
  gpu_.reset();  // its textures belong to the window's renderer
}

void WindowSession::Attach(engine::FrameLoop& loop) {
  loop.onFrameStart.Add([this] { PumpEvents(); });
  loop.onFrameEnd.Add([this] {
    // The minimized check sits here, not in DrawFrame, so direct calls still draw; pacing runs
    // either way.
    if (!minimized_) DrawFrame();
    HoldFrameRate();
  });
}

// At scale 1 the frame goes straight into the window; scaled down, through a
// frame texture of the screen's size.
bool WindowSession::Render() {
  const int w = engine::Screen::width(), h = engine::Screen::height();
  return window_->OutputIsScreenSized() ? gpu_->RenderToOutput(world_, w, h) : gpu_->Render(world_, w, h);
}

void WindowSession::DrawFrame() {
  if (Render()) window_->Present(gpu_->frame());
}

void WindowSession::HoldFrameRate() {
  using Clock = std::chrono::steady_clock;
  // Without a target rate, the wait ends 1000000 / 60 = 16666 microseconds after the previous
  // stamp. The first stamp is the clock's epoch, so the first frame does not wait.
  if (engine::Application::targetFrameRate() <= 0)
    std::this_thread::sleep_until(lastPresent_ + std::chrono::microseconds(1000000 / kFallbackFrameRate));
  lastPresent_ = Clock::now();
}

bool WindowSession::Screenshot(const std::string& pngPath) {
  // The last frame drawn again, read before anything presents it.
  engine::Texture2D image;
  if (!Render() || !gpu_->ReadBack(image)) return false;
  const std::vector<uint8_t> png = image.EncodeToPNG();
  return !png.empty() && platform::WriteFileAtomic(pngPath, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

void WindowSession::PumpEvents() {
  // Comes before polling, so keys and text that Handle adds count for this frame.
  engine::Input::BeginFrame();
  platform::WindowEvent e;
  while (window_->Poll(e)) Handle(e);
}

void WindowSession::Handle(const platform::WindowEvent& e) {
  using K = platform::WindowEvent::Kind;
  const engine::Vec2 at{e.x, e.y};
  switch (e.kind) {
    case K::PointerDown: pointers_.Press(e.pointerId, at); break;
    case K::PointerMove: pointers_.Move(e.pointerId, at); break;
    case K::PointerUp: pointers_.Release(e.pointerId, at); break;
    case K::Wheel: pointers_.Scroll(at, {e.wheelX, e.wheelY}); break;
    case K::BackKey: engine::Input::PressKey(engine::KeyCode::Escape); break;
    case K::Text: engine::Input::AddText(e.text); break;
    case K::Resized:
      engine::Screen::SetResolution(e.width, e.height);
      engine::Debug::Log("[Window] screen resized to " + std::to_string(e.width) + "x" + std::to_string(e.height));
      break;
    case K::FocusLost:
      focused_ = false;
      pointers_.CancelAll();
      world_.BroadcastFocus(false);
      SetPaused(true);
      break;
    // Focus alone does not resume a minimized window. If Restored arrives first, it keeps the
    // pause because focused_ is still false, and this event then lifts it.
    case K::FocusGained:
      focused_ = true;
      SetPaused(minimized_);
      world_.BroadcastFocus(true);
      break;
    case K::Minimized:
      minimized_ = true;
      SetPaused(true);
      break;
    case K::Restored:
      minimized_ = false;
      SetPaused(!focused_);
      break;
    case K::Close:
      engine::Debug::Log("[Window] closed");
      // Events still queued behind the close are handled before the frame goes on.
      engine::Application::Quit();
      break;
  }
}

void WindowSession::SetPaused(bool paused) {
  // Losing focus and then being minimized asks for a pause twice but broadcasts it once.
  if (paused == paused_) return;
  paused_ = paused;
  engine::Debug::Log(paused ? "[Window] paused" : "[Window] resumed");
  world_.BroadcastPause(paused);
}
