/*
 * Appends timestamped lines to one log file per SDK name under the data folder. Record opens and
 * closes the file on each call, under a single mutex shared by all names.
 */
#include "platform/sdk/record.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/paths.h"

namespace sdk {
namespace {

std::mutex& RecordMutex() {
  static auto* mutex = new std::mutex();  // outlives statics: SDK threads may record during exit
  return *mutex;
}

}  // namespace

std::string RecordPath(const std::string& sdkName) {
  return (std::filesystem::path(platform::WritableDataFolder()) / "sdk" / (sdkName + ".log")).string();
}

void Record(const std::string& sdkName, const std::string& line) {
  const std::string path = RecordPath(sdkName);
  // Read before the lock is taken, so lines from competing threads can land slightly out of time
  // order.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  std::lock_guard lock(RecordMutex());
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%lld %s\n", static_cast<long long>(ms), line.c_str());
    std::fclose(f);
  }
}

}  // namespace sdk
