// Collects log lines written while it lives (console output silenced).
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace storage_test {

// Tests hold one of these around the calls whose log lines they want to check.
class LogCapture {
 public:
  LogCapture() {
    platform::Logger::SetConsoleEnabled(false);
    // The callback captures this, so the destructor must unsubscribe before lines_ is destroyed.
    // The second argument is dropped.
    id_ = platform::Logger::Subscribe([this](std::string_view message, std::string_view, platform::LogType type) {
      lines_.emplace_back(type, message);
    });
  }
  ~LogCapture() {
    platform::Logger::Unsubscribe(id_);
    platform::Logger::SetConsoleEnabled(true);
  }
  bool Has(platform::LogType type, const std::string& message) const {
    // Type and text must both be equal; part of a message does not match.
    return std::find(lines_.begin(), lines_.end(), std::make_pair(type, message)) != lines_.end();
  }
  bool HasError(const std::string& message) const { return Has(platform::LogType::Error, message); }
  const std::vector<std::pair<platform::LogType, std::string>>& Lines() const { return lines_; }
  void Clear() { lines_.clear(); }

 private:
  int id_ = 0;
  std::vector<std::pair<platform::LogType, std::string>> lines_;
};

}  // namespace storage_test
