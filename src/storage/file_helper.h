// Deleting files with a log line saying why nothing was deleted.
// Thread: any. Never throws; failures are logged and reported as false.
#pragma once

#include <string>

class FileHelper {
 public:
  // True when the file existed and was deleted.
  static bool RemoveFile(const std::string& fullPath);
};
