#include "diagnostics/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>

#include "diagnostics/cs_error_monitor.h"
#include "engine/debug.h"
#include "platform/files.h"

namespace crash_report {
namespace {

namespace fs = std::filesystem;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE};
constexpr size_t kLines = 16, kLineBytes = 240, kPathBytes = 4096, kFrames = 64;

// Everything the handler reads lives here, reserved before any crash.
struct Storage {
  char path[kPathBytes] = {};
  char lines[kLines][kLineBytes] = {};
  size_t lengths[kLines] = {};
  std::atomic<size_t> next{0};  // lines written so far
  void* frames[kFrames] = {};
  bool installed = false;
  struct sigaction previous[4] = {};
};
Storage g;
alignas(16) char g_altStack[64 * 1024];

void Put(int fd, const char* text) { (void)!::write(fd, text, std::strlen(text)); }

void PutNumber(int fd, long value) {
  char digits[24];
  int n = 0;
  bool negative = value < 0;
  unsigned long v = negative ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 23);
  if (negative) digits[n++] = '-';
  while (n) (void)!::write(fd, &digits[--n], 1);
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    default: return "signal";
  }
}

void OnFatalSignal(int sig) {
  const int fd = ::open(g.path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    Put(fd, "signal ");
    PutNumber(fd, sig);
    Put(fd, " (");
    Put(fd, SignalName(sig));
    Put(fd, ")\nbacktrace:\n");
    const int depth = ::backtrace(g.frames, static_cast<int>(kFrames));
    ::backtrace_symbols_fd(g.frames, depth, fd);
    Put(fd, "last crash log lines:\n");
    const size_t written = g.next.load(std::memory_order_acquire);
    for (size_t i = written > kLines ? written - kLines : 0; i < written; ++i) {
      const size_t slot = i % kLines;
      (void)!::write(fd, g.lines[slot], g.lengths[slot]);
      Put(fd, "\n");
    }
    ::close(fd);
  }
  // SA_RESETHAND put the default action back: raised again, the signal ends the process as it would have.
  ::raise(sig);
}

std::string ReportPath(const std::string& folder) { return (fs::path(folder) / kFileName).string(); }
std::string SentPath(const std::string& folder, uint64_t id) {
  return (fs::path(folder) / ("crash_report." + std::to_string(id) + ".sent")).string();
}

}  // namespace

void Install(const std::string& folder) {
  const std::string path = ReportPath(folder);
  std::memset(g.path, 0, sizeof g.path);
  std::memcpy(g.path, path.data(), std::min(path.size(), kPathBytes - 1));
  if (g.installed) return;
  // The first backtrace loads the unwinder, which allocates: do it now, not in the handler.
  ::backtrace(g.frames, static_cast<int>(kFrames));
  stack_t stack{};
  stack.ss_sp = g_altStack;
  stack.ss_size = sizeof g_altStack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action{};
  action.sa_handler = &OnFatalSignal;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &g.previous[i]);
  g.installed = true;
}

void Uninstall() {
  if (!g.installed) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g.previous[i], nullptr);
  g.installed = false;
}

void RecordLine(std::string_view line) {
  const size_t i = g.next.load(std::memory_order_relaxed);
  const size_t slot = i % kLines;
  const size_t n = std::min(line.size(), kLineBytes);
  std::memcpy(g.lines[slot], line.data(), n);
  g.lengths[slot] = n;
  g.next.store(i + 1, std::memory_order_release);
}

void SendPending(CSErrorMonitor& monitor, const std::string& folder) {
  std::error_code ec;
  // Reports handed over earlier: still waiting in the queue, or confirmed before the file could go.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("crash_report.") || !name.ends_with(".sent")) continue;
    const std::string digits = name.substr(13, name.size() - 13 - 5);
    const uint64_t id = std::strtoull(digits.c_str(), nullptr, 10);
    if (!monitor.HasQueued(id)) fs::remove(entry.path(), ec);
  }
  CSErrorMonitor::OnBatchConfirmed = [folder](uint64_t id) {
    std::error_code removeError;
    if (fs::remove(SentPath(folder, id), removeError)) engine::Debug::Log("[CSErrorLog]crash report confirmed and deleted");
  };
  const std::string path = ReportPath(folder);
  std::string text;
  if (!fs::exists(path, ec) || !platform::ReadTextFile(path, text)) return;
  // The event is on disk under its batch's id before the report is renamed, so
  // a run that ends in between sends neither twice nor never.
  const uint64_t id = monitor.EnQueueDurable("crash", "report", "", text);
  if (id == 0) return;  // no gateway: the report waits for a run that has one
  fs::rename(path, SentPath(folder, id), ec);
  engine::Debug::Log("[CSErrorLog]crash report of an earlier run queued, messageId = " + std::to_string(id));
}

}  // namespace crash_report
