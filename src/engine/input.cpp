/*
 * Escape and typed text persist from one BeginFrame to the next, so the input source clears first,
 * then reports presses and text.
 */
#include "engine/input.h"

namespace engine {

bool Input::GetKeyDown(KeyCode key) { return key == KeyCode::Escape && escapeDown_; }

void Input::SetTextInputActive(bool active) {
  // Repeating the current state never reaches the switch callback.
  if (active == textActive_) return;
  textActive_ = active;
  if (switch_) switch_(active);
}

void Input::BeginFrame() {
  escapeDown_ = false;
  text_.clear();
}

void Input::PressKey(KeyCode key) {
  if (key == KeyCode::Escape) escapeDown_ = true;
}

void Input::AddText(std::string_view text) {
  if (textActive_) text_.append(text);
}

}  // namespace engine
