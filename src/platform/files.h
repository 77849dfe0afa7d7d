// Files and folders.
// Thread: any. Failures are reported as false / empty results, never thrown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

bool ReadTextFile(const std::string& path, std::string& out);
bool ReadBinaryFile(const std::string& path, std::vector<uint8_t>& out);

// Writes the file beside its destination and renames it into place, so a crash
// or kill mid-write leaves either the old file or the new one, never a torn one.
// The temporary is "<path>.tmp<N>" (N decimal); its writer holds an exclusive
// flock on it for as long as it exists, which is how RemoveLeftoverTemporaries
// tells a live writer's file from one a killed writer left behind.
bool WriteFileAtomic(const std::string& path, std::string_view data);

// Removes the temporaries of WriteFileAtomic that a killed writer left in
// `folder`: each "<name>.tmp<digits>" whose <name> `isOurs` accepts, unless a
// live writer (of this process or another) still holds it. Returns how many
// files it removed.
int RemoveLeftoverTemporaries(const std::string& folder, const std::function<bool(std::string_view name)>& isOurs);
// The same for the temporaries of one destination file.
int RemoveLeftoverTemporaries(const std::string& path);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool CreateDirectories(const std::string& path);
bool RemoveFile(const std::string& path);

// The folder of the running executable (no trailing slash).
std::string ExecutableDirectory();

}  // namespace platform
