// Keys and typed text of the current frame, as an input source (the window)
// gives them. Escape on a keyboard and the back button of a phone are one
// key, KeyCode::Escape. Text arrives only while a script asked for it
// (SetTextInputActive), the way a phone shows its keyboard.
// Thread: main thread. Headless runs have no input source: nothing is ever down.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace engine {

enum class KeyCode { Escape = 27 };

class Input {
 public:
  // The key went down during this frame.
  static bool GetKeyDown(KeyCode key);
  // The text typed during this frame (UTF-8).
  static const std::string& inputString() { return text_; }
  static bool textInputActive() { return textActive_; }
  // Asks the input source for text (shows the keyboard) or stops.
  static void SetTextInputActive(bool active);

  // For the input source: a new frame clears the last one's keys and text.
  static void BeginFrame();
  static void PressKey(KeyCode key);
  static void AddText(std::string_view text);
  // Called when a script switches text input (the window turns its text events on or off).
  static void SetTextInputSwitch(std::function<void(bool)> onSwitch) { switch_ = std::move(onSwitch); }

 private:
  static inline bool escapeDown_ = false;
  static inline std::string text_;
  static inline bool textActive_ = false;
  static inline std::function<void(bool)> switch_;
};

}  // namespace engine
