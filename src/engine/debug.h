// The engine's log: levels log, warning, error, assertion and exception.
// Thread: any (lines go to platform::Logger, which serialises them).
#pragma once

#include <exception>
#include <string_view>

#include "engine/format.h"
#include "platform/log.h"

namespace engine {

using platform::LogType;

class Debug {
 public:
  static void Log(std::string_view message) { platform::Logger::Write(LogType::Log, message); }
  static void LogWarning(std::string_view message) { platform::Logger::Write(LogType::Warning, message); }
  static void LogError(std::string_view message) { platform::Logger::Write(LogType::Error, message); }
  static void LogAssertion(std::string_view message) { platform::Logger::Write(LogType::Assert, message); }
  // Only the text of what() is passed on, without the exception's type; a caller that also holds a
  // stack uses the overload below.
  static void LogException(const std::exception& e) { platform::Logger::Write(LogType::Exception, e.what()); }
  static void LogException(std::string_view message, std::string_view stack) {
    platform::Logger::Write(LogType::Exception, message, stack);
  }

  // Even a call without arguments goes through Format, so doubled braces shrink to one here, while
  // Log writes its message untouched. LogFormat("{0} of {1}", 3, 8) logs "3 of 8".
  template <class... Args>
  static void LogFormat(std::string_view pattern, const Args&... args) { Log(Format(pattern, args...)); }
  template <class... Args>
  static void LogErrorFormat(std::string_view pattern, const Args&... args) { LogError(Format(pattern, args...)); }
};

}  // namespace engine
