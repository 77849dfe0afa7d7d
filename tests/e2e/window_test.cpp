// The host in a real window on the test's own X server (Xvfb): input sent
// through the X server with xdotool reaches the game's scripts, a resize
// moves the screen fitter's layout, closing the window ends the run with
// status 0. Skips, saying why, only where no X server can start.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dev_server.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "support/virtual_display.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

test_support::VirtualDisplay* g_display = nullptr;
std::string g_noDisplay;

// The host running in the background with its output going to a file.
class HostProcess {
 public:
  HostProcess(const std::string& display, const std::vector<std::string>& args, const std::filesystem::path& log) : log_(log) {
    pid_ = fork();
    if (pid_ != 0) return;
    setenv("DISPLAY", display.c_str(), 1);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    const std::string program = std::string(TEMBRA_BINARY_DIR) + "/apps/tembra-host/tembra-host";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ~HostProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Output() const {
    std::string text;
    platform::ReadTextFile(log_.string(), text);
    return text;
  }
  // Waits until the output holds `text`; false at the deadline or when the host ended first.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit) {
    for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
      if (Output().find(text) != std::string::npos) return true;
      if (Ended(0ms)) return Output().find(text) != std::string::npos;
    }
    return false;
  }
  // The exit status once the host ended within `limit`.
  std::optional<int> Ended(std::chrono::milliseconds limit) {
    for (const auto end = Clock::now() + limit; !status_; std::this_thread::sleep_for(20ms)) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      if (Clock::now() >= end) break;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::filesystem::path log_;
  std::optional<int> status_;
};

class WindowE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_display = new test_support::VirtualDisplay();
    if (!g_display->Start(1280, 1100, g_noDisplay)) {
      delete g_display;
      g_display = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete g_display;
    g_display = nullptr;
  }
  void SetUp() override {
    if (!g_display) GTEST_SKIP() << "no X server could start for the window tests: " << g_noDisplay;
    data_ = std::filesystem::temp_directory_path() /
            ("tembra_window_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    std::string text;
    ASSERT_TRUE(platform::ReadTextFile(std::string(TEMBRA_BINARY_DIR) + "/demo-settings.json", text));
    platform::Settings demo = platform::Settings::FromJson(text);
    DevServerOptions o;
    o.secret = demo.GetString("dev_server.secret");
    o.keyId = demo.GetInt("dev_server.key_id");
    o.udpPort = 0;
    o.hotfixFolder = std::string(TEMBRA_BINARY_DIR) + "/demo-cdn";
    server_ = std::make_unique<DevServer>(o);
    server_->Start();
    const std::pair<std::string, int> ports[] = {
        {"DEV_HTTP_PORT", server_->HttpPort()},       {"DEV_UDP_PORT", server_->UdpPort()},
        {"DEV_HOTFIX_PORT_0", server_->HotfixPort(0)}, {"DEV_HOTFIX_PORT_1", server_->HotfixPort(1)},
        {"DEV_HOTFIX_PORT_2", server_->HotfixPort(2)}};
    for (const auto& [token, port] : ports)
      for (size_t pos; (pos = text.find(token)) != std::string::npos;) text.replace(pos, token.size(), std::to_string(port));
    settings_ = (data_ / "settings.json").string();
    ASSERT_TRUE(platform::WriteFileAtomic(settings_, text));
  }
  void TearDown() override {
    host_.reset();
    server_.reset();
    std::filesystem::remove_all(data_);
  }

  // The demo in a window of 540 x 1035 (half the design size, so the UI's scale is 0.5).
  void StartDemo() {
    host_ = std::make_unique<HostProcess>(
        g_display->name(),
        std::vector<std::string>{"--settings", settings_, "--content", std::string(TEMBRA_BINARY_DIR) + "/demo-content", "--data",
                                 (data_ / "data").string(), "--window", "--screen", "540x1035", "--seconds", "60"},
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

  std::filesystem::path data_;
  std::string settings_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<HostProcess> host_;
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
  CloseAndExpectStatusZero();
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
