/*
 * Wraps stream, POSIX and std::filesystem calls so that file errors come back as results. The
 * reads replace the caller's buffer with the file's bytes; WriteFileAtomic fills a temporary file
 * and gives it the target's name last.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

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

bool WriteFileAtomic(const std::string& path, std::string_view data) {
  std::error_code ec;
  fs::path target(path);
  // An error is ignored here because open fails below if the folder is missing.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  // The same folder means the same file system, which rename needs to replace the target in one
  // step.
  std::string temp = path + ".tmp" + std::to_string(std::random_device{}() & 0xffffff);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = data.data();
  size_t left = data.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Flushed before the rename, or a crash could leave the new name on data that never reached the
  // disk.
  ok = ok && ::fsync(fd) == 0;
  // close stands first so that the descriptor is released even after a failed write.
  ok = (::close(fd) == 0) && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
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
