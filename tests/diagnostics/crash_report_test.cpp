// Fatal signals in a child process leave a report with the signal, a
// backtrace and the last crash-log lines, and the child still dies of the signal.
#include "diagnostics/crash_report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "diagnostics/in_game_profiler.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

std::string OutputOf(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "?";
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The commit the build took from git ("unknown" outside a work tree), as the
// build wrote it for the binaries; git's HEAD may have moved since the last build.
std::string SourceCommit() {
  std::ifstream header(std::string(TEMBRA_BINARY_DIR) + "/src/diagnostics/generated/diagnostics/build_commit.h");
  std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
  const size_t open = text.find("TEMBRA_COMMIT \"");
  if (open == std::string::npos) return "(no build_commit.h)";
  const size_t begin = open + std::string("TEMBRA_COMMIT \"").size();
  return text.substr(begin, text.find('"', begin) - begin);
}

// What the linker wrote into this test binary, read by the system's own tool.
std::string BuildIdOfThisBinary() {
  const std::string out = OutputOf("readelf -n " + fs::read_symlink("/proc/self/exe").string() + " 2>/dev/null");
  const size_t at = out.find("Build ID: ");
  return at == std::string::npos ? "?" : out.substr(at + 10, out.find('\n', at) - at - 10);
}

TEST(CrashReport, EachFatalSignalWritesTheSignalABacktraceAndTheLastLogLines) {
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
  // The baked commit is one git knows, in a work tree.
  const std::string commit = SourceCommit();
  if (OutputOf("git -C " + std::string(TEMBRA_SOURCE_DIR) + " rev-parse --is-inside-work-tree 2>/dev/null") == "true\n") {
    EXPECT_EQ(commit.size(), 12u) << commit;
    EXPECT_EQ(OutputOf("git -C " + std::string(TEMBRA_SOURCE_DIR) + " cat-file -t " + commit + " 2>/dev/null"), "commit\n");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      crash_report::Install(dir.string());
      for (int i = 0; i < 20; ++i) crash_report::RecordLine("DataResource loading " + std::to_string(i));
      crash_report::RecordLine(std::string(300, 'x'));
      c.crash();
      ::_exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    std::string report;
    ASSERT_TRUE(platform::ReadTextFile((dir / crash_report::kFileName).string(), report));
    EXPECT_EQ(report.rfind(std::string(c.name) + "\nbuild id: " + BuildIdOfThisBinary() + "\ncommit: " + SourceCommit() + "\n", 0), 0u)
        << report;
    EXPECT_NE(report.find("\nexecutable: " + fs::read_symlink("/proc/self/exe").string() + "\n"), std::string::npos) << report;
    // The crash time, in UTC, within a minute of now.
    const size_t at = report.find("\ncrash time: ");
    ASSERT_NE(at, std::string::npos) << report;
    std::tm tm{};
    ASSERT_NE(strptime(report.c_str() + at + 13, "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << report;
    EXPECT_LT(std::abs(static_cast<long>(timegm(&tm) - std::time(nullptr))), 60L) << report;
    EXPECT_NE(report.find("Z\nbacktrace:\n"), std::string::npos) << report;
    EXPECT_NE(report.find("diagnostics_tests"), std::string::npos) << report;  // frames name the binary
    EXPECT_NE(report.find("(_ZN7testing4Test3RunEv+0x"), std::string::npos) << report;  // and exported functions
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

namespace {

// Not exported (internal linkage): the backtrace can only give its offset, the symbol table its name.
int* volatile g_nowhere = nullptr;  // read at run time: the compiler cannot turn the store into a trap
// Unchecked by the undefined-behaviour sanitizer: the fault itself is what the test needs.
__attribute__((noinline, no_sanitize("undefined"))) void CrashInsideAnInternalFunction() { *g_nowhere = 1; }

TEST(CrashReport, FramesWithOnlyAnOffsetAreNamedFromTheBinarysOwnSymbolsWhenTheBuildIdMatches) {
  const fs::path dir = fs::temp_directory_path() / ("tembra_crash_sym_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    crash_report::Install(dir.string());
    CrashInsideAnInternalFunction();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::string report;
  ASSERT_TRUE(platform::ReadTextFile((dir / crash_report::kFileName).string(), report));
  fs::remove_all(dir);
  const std::string name = "(anonymous namespace)::CrashInsideAnInternalFunction()+0x";
  ASSERT_EQ(report.find(name), std::string::npos) << report;
  const std::string named = crash_report::Symbolise(report);
  // The frame line keeps its offset and gains the function's name.
  const size_t at = named.find(name);
  ASSERT_NE(at, std::string::npos) << named;
  const size_t lineStart = named.rfind('\n', at) + 1;
  EXPECT_NE(named.substr(lineStart, at - lineStart).find("(+0x"), std::string::npos) << named;
  EXPECT_EQ(std::count(named.begin(), named.end(), '\n'), std::count(report.begin(), report.end(), '\n'));

  // Another build's report is left as it is: these symbols would name the wrong functions.
  std::string other = report;
  const size_t id = other.find("build id: ") + 10;
  other[id] = other[id] == '0' ? '1' : '0';
  EXPECT_EQ(crash_report::Symbolise(other), other);
}

}  // namespace
