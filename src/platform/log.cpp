#include "platform/log.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct Subscriber {
  int id;
  LogHandler handler;
};

struct LogState {
  std::mutex mutex;
  std::vector<Subscriber> subscribers;
  int nextId = 1;
  // Atomic because Passes reads it and SetFilter writes it without the mutex.
  std::atomic<LogFilter> filter{LogFilter::Everything};
  std::atomic<bool> consoleEnabled{true};
  // Tested once, when the state is first used; redirecting stderr later doesn't change it.
  bool colour = isatty(STDERR_FILENO) != 0;
};

LogState& State() {
  static LogState* state = new LogState();  // never destroyed: logging may happen during exit
  return *state;
}

bool IsErrorKind(LogType type) {
  return type == LogType::Error || type == LogType::Assert || type == LogType::Exception;
}

const char* Colour(LogType type) {
  switch (type) {
    case LogType::Warning: return "\033[33m";
    case LogType::Log: return "";
    default: return "\033[31m";
  }
}

void WriteConsole(LogState& state, LogType type, std::string_view message, std::string_view stack) {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Twelve characters such as 09:05:03.042 plus the terminating zero fit in 16.
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, millis);
  const char* colour = state.colour ? Colour(type) : "";
  const char* reset = state.colour && *colour ? "\033[0m" : "";
  std::string line;
  line.reserve(message.size() + 32);
  // On a terminal a progress line may be drawn in place: clear it first.
  if (state.colour) line.append("\r\033[K");
  line.append(colour).append(clock).append(" ");
  if (type != LogType::Log) line.append(LogTypeName(type)).append(": ");
  line.append(message).append(reset).append("\n");
  // The console shows the stack for exceptions only; errors and assertions pass theirs to
  // subscribers alone.
  if (type == LogType::Exception && !stack.empty()) line.append(stack).append(stack.back() == '\n' ? "" : "\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

const char* LogTypeName(LogType type) {
  switch (type) {
    case LogType::Error: return "Error";
    case LogType::Assert: return "Assert";
    case LogType::Warning: return "Warning";
    case LogType::Log: return "Log";
    case LogType::Exception: return "Exception";
  }
  return "Log";
}

bool Logger::Passes(LogType type) {
  switch (State().filter.load()) {
    case LogFilter::Everything: return true;
    case LogFilter::Warnings: return type != LogType::Log;
    case LogFilter::ErrorsOnly: return IsErrorKind(type);
  }
  return true;
}

void Logger::Write(LogType type, std::string_view message, std::string_view stack) {
  if (!Passes(type)) return;
  std::string ownStack;
  if (stack.empty() && IsErrorKind(type)) {
    ownStack = NativeStackText(2);
    stack = ownStack;
  }
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.consoleEnabled) WriteConsole(state, type, message, stack);
  for (const Subscriber& s : state.subscribers) s.handler(message, stack, type);
}

int Logger::Subscribe(LogHandler handler) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  int id = state.nextId++;
  state.subscribers.push_back({id, std::move(handler)});
  return id;
}

void Logger::Unsubscribe(int id) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  // Write holds the same mutex while calling handlers, so once this returns the removed handler is
  // neither running nor called again. An unknown id removes nothing.
  std::erase_if(state.subscribers, [id](const Subscriber& s) { return s.id == id; });
}

std::unique_lock<std::mutex> Logger::HoldWrites() { return std::unique_lock(State().mutex); }

void Logger::SetFilter(LogFilter filter) { State().filter = filter; }
LogFilter Logger::GetFilter() { return State().filter; }
void Logger::SetConsoleEnabled(bool enabled) { State().consoleEnabled = enabled; }

std::string NativeStackText(int skipFrames) {
  // The limit includes skipped frames: with skipFrames 2 at most 30 lines come back.
  void* frames[32];
  int count = backtrace(frames, 32);
  char** symbols = backtrace_symbols(frames, count);
  std::string text;
  for (int i = skipFrames; symbols && i < count; ++i) text.append(symbols[i]).append("\n");
  // backtrace_symbols allocates one block for the array and its strings; after a failure this
  // frees null, which does nothing.
  std::free(symbols);
  return text;
}

}  // namespace platform
