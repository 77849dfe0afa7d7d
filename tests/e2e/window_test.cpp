// The host in a real window on the test's own X server (Xvfb): input sent
// through the X server with xdotool reaches the game's scripts, a resize
// moves the screen fitter's layout, closing the window ends the run with
// status 0. Skips, saying why, only where no X server can start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <memory>
#include <string>
#include <thread>

#include "demo_run.h"
#include "engine/asset.h"
#include "support/virtual_display.h"

namespace {

using namespace std::chrono_literals;

std::unique_ptr<test_support::VirtualDisplay> g_display;
std::string g_noDisplay;

class WindowE2E : public demo_run::DemoFixture {
 protected:
  static void SetUpTestSuite() { g_display = test_support::StartDisplay(1280, 1100, g_noDisplay); }
  static void TearDownTestSuite() { g_display.reset(); }
  void SetUp() override {
    if (!g_display) GTEST_SKIP() << "no X server could start for the window tests: " << g_noDisplay;
    ASSERT_NO_FATAL_FAILURE(StartServer());
  }

  // The demo in a window of 540 x 1035 (half the design size, so the UI's scale is 0.5).
  void StartDemo() {
    host_ = std::make_unique<demo_run::HostProcess>(
        g_display->name(),
        DemoArgs({"--window", "--screen", "540x1035", "--seconds", "60", "--screenshot", (data_ / "window.png").string()}),
        data_ / "host.log");
    ASSERT_TRUE(host_->WaitFor("[Demo] TitleScreen Awake on Screen_title", 40s)) << host_->Output();
    const std::string id = X("xdotool search --sync --name '^tembra$' | head -n 1");
    window_ = std::strtoul(id.c_str(), nullptr, 10);
    ASSERT_NE(window_, 0u) << "no window named tembra on " << g_display->name();
    // A few frames, so what is hit is laid out and drawn.
    std::this_thread::sleep_for(500ms);
  }
  std::string X(const std::string& command) { return test_support::RunWithDisplay(g_display->name(), command, 10); }
  // A left click at window pixels (x from the left, y from the top), through the X server.
  void Click(int x, int y) {
    X("xdotool mousemove --window " + std::to_string(window_) + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
  void CloseAndExpectStatusZero() {
    ASSERT_TRUE(test_support::AskWindowToClose(g_display->name(), window_));
    const std::optional<int> status = host_->Ended(15s);
    ASSERT_TRUE(status) << "the host did not end after its window was closed\n" << host_->Output();
    EXPECT_EQ(*status, 0) << host_->Output();
    EXPECT_NE(host_->Output().find("[Window] closed"), std::string::npos);
    EXPECT_NE(host_->Output().find("[ApplicationManager] quit"), std::string::npos);
  }

  unsigned long window_ = 0;
};

// The title button: 520 x 140 design units, 420 below the centre; at scale 0.5
// on a 540 x 1035 window its centre is at (270, 727).
TEST_F(WindowE2E, ClickOnTheTitleButtonReachesTheScriptAndClosingTheWindowEndsWithStatusZero) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  Click(20, 20);  // the empty sky above the title: nothing to click
  Click(270, 727);
  EXPECT_TRUE(host_->WaitFor("[Demo] title button clicked (1) by pointer -1", 5s)) << host_->Output();
  EXPECT_EQ(host_->Output().find("title button clicked (2)"), std::string::npos) << "the click above the title counted";
  // Escape, typed through the X server into the focused window, is the game's back key.
  X("xdotool windowfocus --sync " + std::to_string(window_) + " key Escape");
  EXPECT_TRUE(host_->WaitFor("[Demo] back key", 5s)) << host_->Output();
  // Focus away, as when the player switches to another application: the game is paused; and back.
  const size_t focused = host_->Output().size();
  EXPECT_EQ(host_->Output().find("[Window] paused"), std::string::npos) << "paused while it had the focus";
  ASSERT_TRUE(test_support::SetInputFocus(g_display->name(), 0));
  EXPECT_TRUE(host_->WaitFor("[Window] paused", 5s, focused)) << host_->Output();
  EXPECT_TRUE(host_->WaitFor("[Demo] paused", 5s, focused)) << host_->Output();
  const size_t away = host_->Output().size();
  ASSERT_TRUE(test_support::SetInputFocus(g_display->name(), window_));
  EXPECT_TRUE(host_->WaitFor("[Window] resumed", 5s, away)) << host_->Output();
  CloseAndExpectStatusZero();
  // The GPU's last frame: the window's size, the green title button where it was clicked.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(platform::ReadBinaryFile((data_ / "window.png").string(), bytes)) << host_->Output();
  engine::Texture2D image;
  ASSERT_TRUE(image.LoadImage(bytes));
  EXPECT_EQ(image.width(), 540);
  EXPECT_EQ(image.height(), 1035);
  const engine::Color button = image.GetPixel(150, 727);
  EXPECT_NEAR(button.r, 0.1f, 0.05f);
  EXPECT_NEAR(button.g, 0.42f, 0.05f);
  EXPECT_NEAR(button.b, 0.3f, 0.05f);
}

// Wider, the fitter keeps the design height and widens the design: the UI
// keeps its scale 0.5 and the button stays at y 727, now centred at x 400.
// Left at the old design size, the scale would grow to 0.74 and the button
// would span y 776 to 880: the click would miss.
TEST_F(WindowE2E, ResizedWindowChangesTheScreenAndTheFittersLayoutFollows) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  X("xdotool windowsize " + std::to_string(window_) + " 800 1035");
  ASSERT_TRUE(host_->WaitFor("[ScreenFitter] screen 800x1035: design size 1600", 5s)) << host_->Output();
  EXPECT_NE(host_->Output().find("[Window] screen resized to 800x1035"), std::string::npos);
  std::this_thread::sleep_for(300ms);
  Click(400, 727);
  EXPECT_TRUE(host_->WaitFor("[Demo] title button clicked (1)", 5s)) << host_->Output();
  CloseAndExpectStatusZero();
}

}  // namespace
