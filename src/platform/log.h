// The process-wide log.
// Thread: any. Messages are written to the console (stderr, coloured on a
// terminal) and passed to every subscriber on the thread that logged them;
// subscribers must be quick and must not log from inside the handler.
// The filter applies to both the console and the subscribers.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

// The kinds of message, in the order the engine's log uses.
enum class LogType { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4 };

const char* LogTypeName(LogType type);

// Which kinds pass the filter.
enum class LogFilter {
  Everything,    // all messages
  Warnings,      // warnings and every error kind
  ErrorsOnly,    // errors, assertions and exceptions
};

// The texts are valid only during the call: a handler that keeps a line copies it.
using LogHandler = std::function<void(std::string_view message, std::string_view stack, LogType type)>;

class Logger {
 public:
  // Writes one message. Errors, assertions and exceptions logged without a
  // stack get the native call stack of the caller.
  static void Write(LogType type, std::string_view message, std::string_view stack = {});

  // Handlers run on the thread that writes, one at a time, under the log's lock.
  static int Subscribe(LogHandler handler);
  static void Unsubscribe(int id);
  // Holds every Write, and so every handler, back while the lock lives: a
  // handler that hands lines to another thread lets that thread take them
  // under this lock instead of a lock of its own. Nothing may be logged while
  // it is held.
  static std::unique_lock<std::mutex> HoldWrites();

  static void SetFilter(LogFilter filter);
  static LogFilter GetFilter();
  static bool Passes(LogType type);

  // Console output can be silenced (for example by tests that flood the log).
  static void SetConsoleEnabled(bool enabled);
};

// The native call stack of the caller as text, one frame a line.
std::string NativeStackText(int skipFrames = 1);

}  // namespace platform
