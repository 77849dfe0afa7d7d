// Safe file writes for the CDN folder: the bytes go to a temporary file beside
// the target ("temp_" + its name) first, which then replaces the target in one
// rename. The write is durable: the temporary file is flushed to the disk
// before the rename and the folder after it, so a crash or power loss leaves
// either the old file or the new one, never a torn one.
// Thread: call on the main thread. WriteFileBytesAsync does its file work on
// one background writer thread (writes run one at a time, in call order) and
// calls back on the main thread; the other operations complete before they
// return. Failures are logged as errors and reported as false.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CDNWriter {
 public:
  using WriteDone = std::function<void(bool)>;
  using ReplaceDone = std::function<void(bool, const std::string&)>;

  // Writes `bytes` (none: an error) to `fullPath`, creating its folder when
  // missing. A bare file name is written relative to the current folder; a
  // root is refused. `callback` may be empty.
  static void WriteFileBytesAsync(const std::string& fullPath, std::optional<std::vector<uint8_t>> bytes,
                                  WriteDone callback);
  // The temporary file's path for `fullPath` (its folder is created when
  // missing); empty, with an error logged, for a root.
  static std::string GetTempFilePath(const std::string& fullPath);
  // Moves `tmpFullPath` over `fullPath` in one step; on failure the old file
  // stays as it was and the callback gets false and the reason.
  static void ReplaceFile(const std::string& fullPath, const std::string& tmpFullPath, ReplaceDone callback);
  // Creates the folder of `fullPath` (with its parents) when it is missing.
  static void CreateDirectoryIfNotExist(const std::string& fullPath);
};
