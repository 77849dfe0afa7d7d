#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace platform {
namespace fs = std::filesystem;

bool ReadTextFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ReadBinaryFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

namespace {

constexpr std::string_view kTempMarker = ".tmp";

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when `path` still names the file open as `fd`.
bool PathNamesDescriptor(const std::string& path, int fd) {
  struct stat byPath {}, byFd {};
  return ::lstat(path.c_str(), &byPath) == 0 && ::fstat(fd, &byFd) == 0 && SameFile(byPath, byFd);
}

bool WriteAll(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Creates a new temporary beside `path` and takes its lock; -1 when none can be made.
// A sweep may remove a fresh temporary between its creation and the lock:
// the path then no longer names the file, and another name is tried. On a
// file system without flock the file stays unlocked, and sweeps, which need
// the lock, leave it too.
int OpenLockedTemporary(const std::string& path, std::string& temp) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Drawn anew each time: forked writers share no generator state.
    temp = path + std::string(kTempMarker) + std::to_string(std::random_device{}() & 0xffffff);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 ? PathNamesDescriptor(temp, fd) : errno != EWOULDBLOCK) return fd;
    ::close(fd);
  }
  return -1;
}

// "<name>.tmp<digits>": the name of the destination, or empty.
std::string_view TemporaryOf(std::string_view file) {
  size_t at = file.rfind(kTempMarker);
  if (at == std::string_view::npos || at == 0) return {};
  std::string_view digits = file.substr(at + kTempMarker.size());
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
  return file.substr(0, at);
}

// Removes the temporary unless its writer still holds it. The lock is taken
// before the path is checked and kept until it is unlinked, so the file
// removed is the one found unheld.
bool RemoveIfUnheld(const std::string& temp) {
  int fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && PathNamesDescriptor(temp, fd) && ::unlink(temp.c_str()) == 0;
  ::close(fd);
  return removed;
}

}  // namespace

bool WriteFileAtomic(const std::string& path, std::string_view data) {
  std::error_code ec;
  fs::path target(path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  std::string temp;
  int fd = OpenLockedTemporary(path, temp);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  // Renamed and unlinked while still locked: a sweep never sees it unheld.
  ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  ok = (::close(fd) == 0) && ok;
  return ok;
}

int RemoveLeftoverTemporaries(const std::string& folder, const std::function<bool(std::string_view name)>& isOurs) {
  std::error_code ec;
  int removed = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    std::string_view name = TemporaryOf(file);
    if (name.empty() || !isOurs(name)) continue;
    removed += RemoveIfUnheld(it->path().string()) ? 1 : 0;
  }
  return removed;
}

int RemoveLeftoverTemporaries(const std::string& path) {
  fs::path target(path);
  const std::string name = target.filename().string();
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  return RemoveLeftoverTemporaries(folder, [&name](std::string_view candidate) { return candidate == name; });
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool DirectoryExists(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool CreateDirectories(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // create_directories returns false for a folder that already exists, so the outcome is checked
  // instead.
  return fs::is_directory(path, ec);
}

bool RemoveFile(const std::string& path) {
  std::error_code ec;
  // Also false when there was nothing to remove.
  return fs::remove(path, ec);
}

std::string ExecutableDirectory() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

}  // namespace platform
