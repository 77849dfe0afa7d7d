// Runs the demo against its own development server, the host in the
// background with its output in a file: for tests that act on a running
// host (a window, files it watches) and read what it logs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
#include "support/demo_services.h"

namespace demo_run {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The host running in the background with its output going to a file.
class HostProcess {
 public:
  // `display` empty: the host's own environment's DISPLAY, if any.
  HostProcess(const std::string& display, const std::vector<std::string>& args, const std::filesystem::path& log) : log_(log) {
    pid_ = fork();
    if (pid_ != 0) return;
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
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
  // Asks the host to quit, as Ctrl-C or a service manager does.
  void Stop() const {
    if (!status_) kill(pid_, SIGTERM);
  }
  std::string Output() const {
    std::string text;
    platform::ReadTextFile(log_.string(), text);
    return text;
  }
  // Waits until the output holds `text`; false at the deadline or when the host ended first.
  // `from`: where in the output to look (text logged after that point).
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit, size_t from = 0) {
    for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
      if (Output().find(text, from) != std::string::npos) return true;
      if (Ended(0ms)) return Output().find(text, from) != std::string::npos;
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

// A data folder and a development server of the test's own, and settings
// that point the demo at it.
class DemoFixture : public ::testing::Test {
 protected:
  void StartServer() {
    data_ = std::filesystem::temp_directory_path() /
            ("tembra_run_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    std::string text;
    ASSERT_TRUE(platform::ReadTextFile(std::string(TEMBRA_BINARY_DIR) + "/demo-settings.json", text));
    server_ = std::make_unique<DevServer>(test_support::DemoServerOptions(text));
    server_->Start();
    settings_ = (data_ / "settings.json").string();
    ASSERT_TRUE(platform::WriteFileAtomic(settings_, test_support::WithServerPorts(text, *server_)));
  }
  void TearDown() override {
    host_.reset();
    server_.reset();
    if (!data_.empty()) std::filesystem::remove_all(data_);
  }
  // The host's options for the demo on this server and data folder, then `more`.
  std::vector<std::string> DemoArgs(std::vector<std::string> more) const {
    std::vector<std::string> args{"--settings", settings_, "--content", std::string(TEMBRA_BINARY_DIR) + "/demo-content", "--data",
                                  (data_ / "data").string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  std::filesystem::path data_;
  std::string settings_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<HostProcess> host_;
};

}  // namespace demo_run
