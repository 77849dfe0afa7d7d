/*
 * Deletes a single file or link after checking that it exists and is not a directory, logging the
 * reason whenever it returns false.
 */
#include "storage/file_helper.h"

#include <filesystem>
#include <system_error>

#include "platform/log.h"

bool FileHelper::RemoveFile(const std::string& fullPath) {
  using platform::Logger;
  using platform::LogType;
  if (fullPath.empty()) {
    Logger::Write(LogType::Log, "file path is null");
    return false;
  }
  std::error_code ec;
  // Looks at the link itself, so a dangling link can still be deleted. Directories are refused
  // below because remove would delete an empty one.
  auto status = std::filesystem::symlink_status(fullPath, ec);
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
    Logger::Write(LogType::Log, "file not exist");
    return false;
  }
  if (!std::filesystem::remove(fullPath, ec) || ec) {
    std::string reason = ec ? ec.message() : "not removed";
    Logger::Write(LogType::Error, "[File]delete file " + fullPath + " exception: " + reason);
    return false;
  }
  return true;
}
