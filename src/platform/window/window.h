// The desktop window of a window run: one SDL2 window with a GPU renderer
// (SDL picks OpenGL, or OpenGL ES; its software renderer only when neither
// exists), and its input turned into plain events in screen terms.
// Thread: the main thread only (SDL's video calls must stay on one thread).
// Ownership: the window owns its renderer; textures made on the renderer
// must be destroyed before the window.
//
// The screen is what the game draws (Screen's size); the window shows it
// scaled down to fit the display when it is larger. Event positions are
// screen pixels from the bottom left, as the engine's pointer events use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace platform {

struct WindowEvent {
  enum class Kind {
    PointerDown, PointerUp, PointerMove, Wheel, BackKey, Text,
    Resized, FocusLost, FocusGained, Minimized, Restored, Close
  };
  Kind kind = Kind::PointerMove;
  int pointerId = 0;       // the mouse: -1 left, -2 right, -3 middle; touches count from 0
  float x = 0, y = 0;      // screen pixels from the bottom left
  float wheelX = 0, wheelY = 0;
  int width = 0, height = 0;  // Resized: the screen's new size
  char text[32] = {};         // Text: UTF-8, zero-terminated
};

class Window {
 public:
  struct Options {
    std::string title = "tembra";
    int screenWidth = 1080;
    int screenHeight = 2070;
    bool vsync = true;
    bool hidden = false;  // benchmarks: drawn and read back, never shown
  };
  // Opens the window, or returns null with a reason in `error` (no display,
  // no renderer). Nothing is left initialised on failure.
  static std::unique_ptr<Window> Open(const Options& options, std::string& error);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The next pending event, false when there is none. Never blocks.
  bool Poll(WindowEvent& event);
  // Shows `frame` (the screen's picture) scaled to the window and presents
  // it; null presents what was drawn straight into the output.
  void Present(SDL_Texture* frame);
  // The renderer's output has the screen's size (scale 1): frames may be drawn straight into it.
  bool OutputIsScreenSized() const;
  // Text events are sent only while a script asks for text.
  void SetTextInput(bool on);

  SDL_Renderer* renderer() const { return renderer_; }
  // The renderer SDL chose ("opengl", "opengles2", "software", ...).
  std::string rendererName() const;
  uint32_t windowId() const;
  int screenWidth() const { return screenWidth_; }
  int screenHeight() const { return screenHeight_; }
  // Window pixels per screen pixel (at most 1).
  float scale() const { return scale_; }

 private:
  Window() = default;
  bool Translate(const void* sdlEvent, WindowEvent& out);
  int TouchSlot(int64_t finger, bool take);
  void ToScreen(float windowX, float windowY, WindowEvent& out) const;

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  int screenWidth_ = 0, screenHeight_ = 0;
  float scale_ = 1;
  static constexpr int kTouchSlots = 10;
  int64_t fingers_[kTouchSlots] = {};
  bool fingerUsed_[kTouchSlots] = {};
};

}  // namespace platform
