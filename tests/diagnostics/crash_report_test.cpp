// Fatal signals in a child process leave a report with the signal, a
// backtrace and the last crash-log lines, and the child still dies of the signal.
#include "diagnostics/crash_report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "diagnostics/in_game_profiler.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

// Each case crashes in a forked child of its own, which installs the handler and fills the log,
// while the parent reads the wait status and the report file. The handlers therefore never touch
// the test process itself.
TEST(CrashReport, EachFatalSignalWritesTheSignalABacktraceAndTheLastLogLines) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("tembra_crash_" + std::to_string(::getpid()));
  struct Case {
    int sig;
    const char* name;
    std::function<void()> crash;
  };
  const Case cases[] = {
      {SIGSEGV, "signal 11 (SIGSEGV)", [] { InGameProfiler::Crash(); }},
      {SIGABRT, "signal 6 (SIGABRT)", [] { std::abort(); }},
      {SIGFPE, "signal 8 (SIGFPE)", [] { std::raise(SIGFPE); }},
      {SIGBUS, "signal 7 (SIGBUS)", [] { std::raise(SIGBUS); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      crash_report::Install(dir.string());
      // With the long line below, 21 lines are recorded. The last 16 are numbers 5 to 19 plus the
      // long one, which the report cuts from 300 to 240 characters.
      for (int i = 0; i < 20; ++i) crash_report::RecordLine("DataResource loading " + std::to_string(i));
      crash_report::RecordLine(std::string(300, 'x'));
      c.crash();
      ::_exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Writing the report must not swallow the signal: a child that exits normally fails here.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    std::string report;
    ASSERT_TRUE(platform::ReadTextFile((dir / crash_report::kFileName).string(), report));
    // rfind with position 0 matches only at the very start of the report.
    EXPECT_EQ(report.rfind(std::string(c.name) + "\nbacktrace:\n", 0), 0u) << report;
    EXPECT_NE(report.find("diagnostics_tests"), std::string::npos) << report;  // frames name the binary
    EXPECT_NE(report.find("(_ZN7testing4Test3RunEv+0x"), std::string::npos) << report;  // and exported functions
    // Only this case crashes through InGameProfiler::Crash, so only its backtrace can name that
    // function.
    if (c.sig == SIGSEGV) {
      EXPECT_NE(report.find("(_ZN14InGameProfiler5CrashEv+0x"), std::string::npos) << report;
    }
    const size_t lines = report.find("last crash log lines:\n");
    ASSERT_NE(lines, std::string::npos) << report;
    const std::string tail = report.substr(lines);
    EXPECT_EQ(tail.find("loading 4\n"), std::string::npos) << tail;  // only the last 16
    EXPECT_NE(tail.find("loading 5\n"), std::string::npos) << tail;
    EXPECT_NE(tail.find("loading 19\n" + std::string(240, 'x') + "\n"), std::string::npos) << tail;
  }
  fs::remove_all(dir);
}

}  // namespace
