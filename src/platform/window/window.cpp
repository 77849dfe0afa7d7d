/*
 * Opens one SDL window with its renderer, shows finished frames in it and turns SDL's event queue
 * into WindowEvents. Open picks a scale that fits the display and keeps it for the window's life;
 * the event positions and the screen size after a resize are both derived from it. Poll pulls raw
 * events and passes them to Translate, which converts mouse positions through ToScreen and finger
 * ids through TouchSlot.
 */
#include "platform/window/window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {
namespace {

// The window may cover at most this share of the display's usable area, so
// its frame and the panels around it stay visible.
constexpr float kDisplayShare = 0.95f;

// The smaller of the two ratios wins, so the whole screen fits and keeps its shape, and the cap of
// 1 means it is never enlarged. For a 1080 x 2070 screen on a usable area of 1920 x 1040, sx is
// about 1.69 and sy about 0.477, giving a window of 515 x 988. When the display's bounds cannot be
// read, the scale stays 1.
float FitScale(int screenWidth, int screenHeight) {
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return 1;
  const float sx = kDisplayShare * static_cast<float>(usable.w) / static_cast<float>(screenWidth);
  const float sy = kDisplayShare * static_cast<float>(usable.h) / static_cast<float>(screenHeight);
  return std::min({1.0f, sx, sy});
}

// Ids are negative so that they cannot collide with touch slots, which count from 0. Any button
// other than right and middle reports -1.
int MouseId(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_RIGHT: return -2;
    case SDL_BUTTON_MIDDLE: return -3;
    default: return -1;
  }
}

}  // namespace

std::unique_ptr<Window> Window::Open(const Options& options, std::string& error) {
  // The host keeps its own SIGINT/SIGTERM handling; touches stay touches.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Otherwise SDL could report one touch a second time as a mouse press, and the same contact
  // would arrive under two pointer ids.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = std::string("no display: ") + SDL_GetError();
    return nullptr;
  }
  // From here on an early return destroys this object, and its destructor undoes whatever was set
  // up so far, including the video subsystem.
  std::unique_ptr<Window> w(new Window());
  w->screenWidth_ = options.screenWidth;
  w->screenHeight_ = options.screenHeight;
  // A hidden window needs no room on the display, so it keeps the full screen size.
  w->scale_ = options.hidden ? 1 : FitScale(options.screenWidth, options.screenHeight);
  const int ww = std::max(1, static_cast<int>(std::lround(static_cast<float>(options.screenWidth) * w->scale_)));
  const int wh = std::max(1, static_cast<int>(std::lround(static_cast<float>(options.screenHeight) * w->scale_)));
  const uint32_t flags = options.hidden ? SDL_WINDOW_HIDDEN : (SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
  w->window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ww, wh, flags);
  if (!w->window_) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    return nullptr;
  }
  uint32_t rendererFlags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE;
  if (options.vsync) rendererFlags |= SDL_RENDERER_PRESENTVSYNC;
  w->renderer_ = SDL_CreateRenderer(w->window_, -1, rendererFlags);
  // The second try drops the demand for acceleration, and vsync with it, so a software renderer
  // can serve.
  if (!w->renderer_) w->renderer_ = SDL_CreateRenderer(w->window_, -1, SDL_RENDERER_TARGETTEXTURE);
  if (!w->renderer_) {
    error = std::string("cannot make a renderer: ") + SDL_GetError();
    return nullptr;
  }
  // SDL can start with text input switched on; text events should wait for SetTextInput.
  SDL_StopTextInput();
  return w;
}

// Also runs for a window that Open gave up on, hence the null checks. The renderer goes first
// because it draws into the window.
Window::~Window() {
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Window::OutputIsScreenSized() const {
  int w = 0, h = 0;
  return renderer_ && SDL_GetRendererOutputSize(renderer_, &w, &h) == 0 && w == screenWidth_ && h == screenHeight_;
}

std::string Window::rendererName() const {
  SDL_RendererInfo info;
  return renderer_ && SDL_GetRendererInfo(renderer_, &info) == 0 ? info.name : "";
}

uint32_t Window::windowId() const { return SDL_GetWindowID(window_); }

void Window::SetTextInput(bool on) {
  if (on) {
    SDL_StartTextInput();
  } else {
    SDL_StopTextInput();
  }
}

void Window::Present(SDL_Texture* frame) {
  // Copying and presenting must address the window, not a texture that was left as the target.
  SDL_SetRenderTarget(renderer_, nullptr);
  // The frame covers the whole window; without one the output already holds the picture.
  if (frame) SDL_RenderCopy(renderer_, frame, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
}

// Events that Translate rejects are skipped, so false means that the queue is empty. The event is
// reset before each try, so no field carries over from an earlier one.
bool Window::Poll(WindowEvent& event) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    event = WindowEvent{};
    if (Translate(&e, event)) return true;
  }
  return false;
}

// Window positions count down from the top, screen positions up from the bottom. At scale 0.5 and
// screen height 2070, a window y of 100 becomes 2070 - 200 = 1870.
void Window::ToScreen(float windowX, float windowY, WindowEvent& out) const {
  out.x = windowX / scale_;
  out.y = static_cast<float>(screenHeight_) - windowY / scale_;
}

// A small id per finger, as a phone numbers its touches; -1 when none is free.
int Window::TouchSlot(int64_t finger, bool take) {
  // A finger that already has a slot keeps it, so its id stays the same from press to release.
  for (int i = 0; i < kTouchSlots; ++i)
    if (fingerUsed_[i] && fingers_[i] == finger) return i;
  if (!take) return -1;
  for (int i = 0; i < kTouchSlots; ++i) {
    if (!fingerUsed_[i]) {
      fingerUsed_[i] = true;
      fingers_[i] = finger;
      return i;
    }
  }
  return -1;
}

bool Window::Translate(const void* sdlEvent, WindowEvent& out) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(sdlEvent);
  using K = WindowEvent::Kind;
  switch (e.type) {
    case SDL_QUIT:
      out.kind = K::Close;
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      out.kind = e.type == SDL_MOUSEBUTTONDOWN ? K::PointerDown : K::PointerUp;
      out.pointerId = MouseId(e.button.button);
      ToScreen(static_cast<float>(e.button.x), static_cast<float>(e.button.y), out);
      return true;
    case SDL_MOUSEMOTION:
      out.kind = K::PointerMove;
      out.pointerId = -1;
      ToScreen(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y), out);
      return true;
    case SDL_MOUSEWHEEL: {
      out.kind = K::Wheel;
      out.wheelX = e.wheel.preciseX;
      out.wheelY = e.wheel.preciseY;
      int mx = 0, my = 0;
      // The position is where the mouse is now, asked from SDL rather than taken from the wheel
      // event.
      SDL_GetMouseState(&mx, &my);
      ToScreen(static_cast<float>(mx), static_cast<float>(my), out);
      return true;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: {
      // Only a press may take a slot. An eleventh finger gets none, and its later moves and
      // release are then dropped as well.
      const int slot = TouchSlot(e.tfinger.fingerId, e.type == SDL_FINGERDOWN);
      if (slot < 0) return false;
      out.kind = e.type == SDL_FINGERDOWN ? K::PointerDown : e.type == SDL_FINGERUP ? K::PointerUp : K::PointerMove;
      out.pointerId = slot;
      // Finger positions are fractions of the window, so they scale by the screen size without
      // scale_. A y of 0.25 at height 2070 gives 1552.5.
      out.x = e.tfinger.x * static_cast<float>(screenWidth_);
      out.y = (1 - e.tfinger.y) * static_cast<float>(screenHeight_);
      // Freed only after its id went into the event; the next finger down may reuse the number.
      if (e.type == SDL_FINGERUP) fingerUsed_[slot] = false;
      return true;
    }
    case SDL_KEYDOWN:
      // Ignoring repeats makes a held key count as one press.
      if (e.key.repeat || (e.key.keysym.sym != SDLK_ESCAPE && e.key.keysym.sym != SDLK_AC_BACK)) return false;
      out.kind = K::BackKey;
      return true;
    case SDL_TEXTINPUT:
      out.kind = K::Text;
      // Poll cleared the event, so copying at most 31 bytes leaves the terminating zero in place.
      std::memcpy(out.text, e.text.text, std::min(sizeof(out.text) - 1, std::strlen(e.text.text)));
      return true;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
          out.kind = K::Resized;
          // A resize changes the screen's size and not the scale: a window dragged to 540 pixels
          // wide at scale 0.5 gives a screen 1080 wide. The minimum of 1 keeps later divisions by
          // the size valid.
          screenWidth_ = std::max(1, static_cast<int>(std::lround(static_cast<float>(e.window.data1) / scale_)));
          screenHeight_ = std::max(1, static_cast<int>(std::lround(static_cast<float>(e.window.data2) / scale_)));
          out.width = screenWidth_;
          out.height = screenHeight_;
          return true;
        }
        case SDL_WINDOWEVENT_FOCUS_LOST: out.kind = K::FocusLost; return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED: out.kind = K::FocusGained; return true;
        case SDL_WINDOWEVENT_MINIMIZED: out.kind = K::Minimized; return true;
        case SDL_WINDOWEVENT_RESTORED: out.kind = K::Restored; return true;
        // SDL also sends SDL_QUIT when its last window is closed, so one click can yield two Close
        // events.
        case SDL_WINDOWEVENT_CLOSE: out.kind = K::Close; return true;
        default: return false;
      }
    default:
      return false;
  }
}

}  // namespace platform
