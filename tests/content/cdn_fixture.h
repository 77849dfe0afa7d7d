// Shared pieces of the CDN file tests: a fresh writable data folder, the log
// captured, the demo settings (its content cipher), a bounded drain of the
// main-thread queue, and Python's zipfile module as an independent reader
// and writer of zip archives.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/main_thread.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "storage/storage_settings.h"

namespace cdn_test {

namespace fs = std::filesystem;

// The result of the read is ignored, so a failed read shows up only when the caller compares the
// content.
inline std::string ReadAll(const fs::path& path) {
  std::string text;
  platform::ReadTextFile(path.string(), text);
  return text;
}

// ASSERT_TRUE needs a void function, and its failure leaves only this helper: the calling test is
// marked failed but carries on.
inline void WriteAll(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(platform::WriteFileAtomic(path.string(), bytes)) << path;
}

inline std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Every file below `root`, as relative path -> content.
inline std::vector<std::pair<std::string, std::string>> Tree(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  // With an error code the iterator does not throw; a missing root simply gives an empty list.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.emplace_back(fs::relative(it->path(), root).string(), ReadAll(it->path()));
  }
  // Directory iteration has no defined order, so sorting is what makes the result comparable with
  // a fixed list.
  std::sort(files.begin(), files.end());
  return files;
}

// A status of -1 means the pipe could not be opened or the command did not exit normally;
// otherwise it is the exit code.
struct PythonRun {
  int status = -1;
  std::string output;
};

// Runs a Python 3 program (stdout and stderr together).
inline PythonRun RunPython(const std::string& program, const fs::path& scratch) {
  const fs::path script = scratch / "script.py";
  WriteAll(script, program);
  PythonRun run;
  FILE* pipe = popen(("python3 " + script.string() + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  // The output is read to its end first, so the child cannot stall on a full pipe while pclose
  // waits for it. The raw value is a wait status: exit code 3 has to be extracted with
  // WEXITSTATUS.
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// A Python string literal of `text`.
inline std::string PyString(const std::string& text) {
  // Quotes and backslashes get a backslash in front, so it's becomes 'it\'s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

class CdnTest : public ::testing::Test {
 protected:
  CdnTest() {
    platform::Logger::SetConsoleEnabled(false);
    platform::Settings::Install(platform::Settings::LoadFile(std::string(TEMBRA_SOURCE_DIR) + "/demo/settings.json"));
    StorageSettings::Apply();
    // Process id and test name together keep test processes running side by side out of each
    // other's folders. A leftover folder of the same name is removed before use.
    root_ = fs::temp_directory_path() / ("tembra_cdn_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    platform::SetWritableDataFolder((root_ / "data").string());
    logId_ = platform::Logger::Subscribe([this](std::string_view m, std::string_view, platform::LogType type) {
      // Ordinary messages are stored as they are, warnings as "W:..." and all other types as
      // "E:...", so tests can check the severity along with the text.
      log_.push_back((type == platform::LogType::Log ? "" : type == platform::LogType::Warning ? "W:" : "E:") + std::string(m));
    });
  }
  ~CdnTest() override {
    // The subscribed callback holds this and appends to log_, so it must be detached before the
    // members are destroyed.
    platform::Logger::Unsubscribe(logId_);
    std::error_code ec;
    // The error code overload keeps a failed cleanup from throwing out of the destructor.
    fs::remove_all(root_, ec);
  }

  // Drains the main-thread queue until `done`, bounded in time.
  static bool DrainUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      engine::MainThread::Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asking once more counts work that finished in the last drain before the time limit.
    return done();
  }
  // Matches a whole entry, including its "W:" or "E:" prefix, not a part of one.
  bool Logged(const std::string& line) const { return std::find(log_.begin(), log_.end(), line) != log_.end(); }
  int CountLogged(const std::string& line) const { return static_cast<int>(std::count(log_.begin(), log_.end(), line)); }
  std::string LogText() const {
    std::string all;
    for (const auto& l : log_) all += l + "\n";
    return all;
  }

  fs::path root_;
  std::vector<std::string> log_;
  int logId_ = 0;
};

}  // namespace cdn_test
