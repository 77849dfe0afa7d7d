/*
 * Writes files by filling a temporary file beside the target and renaming it over the target. The
 * asynchronous path checks its input on the calling thread, queues a job for a single background
 * thread, and posts the outcome back to the main thread. The synchronous path is split in two: the
 * caller gets a temporary path, fills that file itself, then asks for the replacement. Both share
 * the helpers below, which report failures by throwing; the public methods turn those exceptions
 * into a log entry and a callback.
 */
#include "content/cdn_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/debug.h"
#include "engine/main_thread.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kNullContent = "[File][CDNWriter]write file error: content or path is null";
constexpr const char* kNoDirectory = "[File][CDNWriter]write file error: directory is null";

// The folder part of a path: none for a root, "" for a bare file name.
std::optional<std::string> FolderOf(const std::string& fullPath) {
  // "/a/b.txt" gives "/a", "/b.txt" gives "/" and "b.txt" gives "". An empty path has no relative
  // part either, so it is answered like a root.
  fs::path p(fullPath);
  if (!p.has_relative_path()) return std::nullopt;
  return p.parent_path().string();
}

// "a/b.png" becomes "a/temp_b.png". Staying in the target's folder matters because rename cannot
// move a file between file systems. The test for a trailing slash keeps the root folder from
// producing "//temp_b.png".
std::string TempPathIn(const std::string& folder, const std::string& fullPath) {
  const std::string name = "temp_" + fs::path(fullPath).filename().string();
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Reads errno, so a caller that has to close a descriptor first must save errno and put it back
// before coming here.
[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " '" + path + "': " + std::strerror(errno));
}

// Flushes a file or folder to the disk; folders are flushed for the names
// they hold (a rename, a new entry).
void Sync(const std::string& path, bool folder) {
  // The folder of a bare file name is "", which open would reject, so it is opened as the current
  // folder.
  const int fd = ::open(path.empty() ? "." : path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) Fail("cannot open", path);
  const int rc = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (rc != 0) Fail("cannot flush", path);
}

// Creates the folder when missing; a new folder's own entry is flushed too.
void EnsureFolder(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  // A missing folder is not an error yet: create_directories below overwrites ec with its own
  // outcome, and only that one is tested.
  if (fs::is_directory(folder, ec)) return;
  fs::create_directories(folder, ec);
  if (ec) throw std::runtime_error("cannot create the folder '" + folder + "': " + ec.message());
  Sync(fs::path(folder).parent_path().string(), true);
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  // O_TRUNC drops whatever an interrupted earlier write left under the same temporary name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create", path);
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // write may take fewer bytes than asked: if it takes 4 of 10, p moves on by 4 and 6 remain. An
    // interrupted call repeats the same range. Empty content skips the loop and yields an empty
    // file.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      Fail("cannot write", path);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  const int saved = errno;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    // The descriptor is closed even after a failed flush. The flush's errno then wins over the one
    // from close, which is reported only when the flush itself worked.
    errno = synced ? errno : saved;
    Fail("cannot flush", path);
  }
}

// rename(2) replaces the target atomically: until it succeeds the old file is
// untouched, so there is no moment without one.
void MoveOver(const std::string& from, const std::string& to, const std::string& folder) {
  if (std::rename(from.c_str(), to.c_str()) != 0) Fail("cannot move '" + from + "' to", to);
  Sync(folder, true);
}

// One thread for every asynchronous write, so two writes of the same target
// never share its temporary file. Never destroyed: a write may still be
// queued while the process exits.
class Writer {
 public:
  static Writer& Instance() {
    static Writer* writer = new Writer;
    return *writer;
  }
  void Post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    // Notifies after the lock is released, so the woken thread does not have to wait for the
    // mutex.
    wake_.notify_one();
  }

 private:
  // The members are already built when the constructor body starts the thread, so Run can use the
  // mutex and queue at once.
  Writer() { std::thread([this] { Run(); }).detach(); }
  void Run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and also jobs queued before this wait began,
        // whose notification would otherwise be missed.
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs without the lock, so Post is not held up by disk work. An exception leaving a job
      // would end the process, so jobs have to catch their own.
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace

void CDNWriter::WriteFileBytesAsync(const std::string& fullPath, std::optional<std::vector<uint8_t>> bytes,
                                    WriteDone callback) {
  // A refused call gets its callback before this function returns. Bytes that are present but
  // empty are accepted.
  if (fullPath.empty() || !bytes) {
    engine::Debug::LogError(kNullContent);
    if (callback) callback(false);
    return;
  }
  std::optional<std::string> folder = FolderOf(fullPath);
  if (!folder) {
    engine::Debug::LogError(kNoDirectory);
    if (callback) callback(false);
    return;
  }
  // The job owns its path, bytes and callback, since the caller's are gone by the time it runs. It
  // is mutable so that the callback can be moved on to the main thread rather than copied.
  Writer::Instance().Post([fullPath, folder = *folder, bytes = std::move(*bytes), callback = std::move(callback)]() mutable {
    std::string error;
    try {
      EnsureFolder(folder);
      const std::string temp = TempPathIn(folder, fullPath);
      WriteAll(temp, bytes);
      MoveOver(temp, fullPath, folder);
    } catch (const std::exception& e) {
      error = e.what();
    }
    engine::MainThread::Post([fullPath, error = std::move(error), callback = std::move(callback)] {
      if (!error.empty()) engine::Debug::LogError("[File][CDNWriter]write file " + fullPath + " exception: " + error);
      if (callback) callback(error.empty());
    });
  });
}

std::string CDNWriter::GetTempFilePath(const std::string& fullPath) {
  std::optional<std::string> folder = FolderOf(fullPath);
  if (!folder) {
    engine::Debug::LogError(kNoDirectory);
    return {};
  }
  CreateDirectoryIfNotExist(fullPath);
  return TempPathIn(*folder, fullPath);
}

void CDNWriter::ReplaceFile(const std::string& fullPath, const std::string& tmpFullPath, ReplaceDone callback) {
  std::string error;
  try {
    const std::string folder = FolderOf(fullPath).value_or("/");
    // The caller filled this file, so it is flushed here. Renaming first could leave the new name
    // pointing at data that never reached the disk.
    Sync(tmpFullPath, false);
    MoveOver(tmpFullPath, fullPath, folder);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) engine::Debug::LogError("[File][CDNWriter]ReplaceFile file " + fullPath + " exception: " + error);
  if (callback) callback(error.empty(), error);
}

void CDNWriter::CreateDirectoryIfNotExist(const std::string& fullPath) {
  if (fullPath.empty()) return;
  std::optional<std::string> folder = FolderOf(fullPath);
  if (!folder || folder->empty()) return;
  std::error_code ec;
  if (!fs::exists(*folder, ec)) fs::create_directories(*folder, ec);
}
