// Keys and text of a frame as the input source gives them.
#include "engine/input.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using engine::Input;
using engine::KeyCode;

TEST(Input, BackKeyAndTextLastOneFrameAndTextComesOnlyWhileAsked) {
  std::vector<bool> switched;
  Input::SetTextInputSwitch([&](bool on) { switched.push_back(on); });
  Input::BeginFrame();
  EXPECT_FALSE(Input::GetKeyDown(KeyCode::Escape));
  Input::PressKey(KeyCode::Escape);
  Input::AddText("ignored");  // no script asked for text
  EXPECT_TRUE(Input::GetKeyDown(KeyCode::Escape));
  EXPECT_EQ(Input::inputString(), "");
  Input::SetTextInputActive(true);
  Input::SetTextInputActive(true);  // asked twice, switched once
  Input::AddText("日本");
  Input::AddText("go");
  EXPECT_EQ(Input::inputString(), "日本go");
  Input::BeginFrame();
  EXPECT_FALSE(Input::GetKeyDown(KeyCode::Escape));
  EXPECT_EQ(Input::inputString(), "");
  Input::SetTextInputActive(false);
  EXPECT_EQ(switched, (std::vector<bool>{true, false}));
  Input::SetTextInputSwitch(nullptr);
}

}  // namespace
