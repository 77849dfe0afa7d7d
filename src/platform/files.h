// Files and folders.
// Thread: any. Failures are reported as false / empty results, never thrown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

bool ReadTextFile(const std::string& path, std::string& out);
bool ReadBinaryFile(const std::string& path, std::vector<uint8_t>& out);

// Writes the file beside its destination and renames it into place, so a crash
// or kill mid-write leaves either the old file or the new one, never a torn one.
bool WriteFileAtomic(const std::string& path, std::string_view data);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool CreateDirectories(const std::string& path);
bool RemoveFile(const std::string& path);

// The folder of the running executable (no trailing slash).
std::string ExecutableDirectory();

}  // namespace platform
