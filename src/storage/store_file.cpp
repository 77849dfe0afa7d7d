/*
 * Reads and writes a store file: a format version followed by key and value records, each field
 * preceded by its length. Load reads the whole file and Parse passes each record to a callback;
 * Format builds the same layout for Save, which replaces the file by renaming a finished temporary
 * over it. FileGuard remembers how loading ended: ReadyToSave refuses to replace a file that could
 * not be read and moves a damaged one aside first, so it belongs before Save.
 */
#include "storage/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>

#include "platform/log.h"

namespace store_file {
namespace {

void LogFailure(const char* what, const std::string& path, const std::string& message) {
  platform::Logger::Write(platform::LogType::Error, std::string(what) + path + " exception: " + message);
}

// A cursor over an image it does not own: the views it returns are valid only while the image's
// bytes are. pos_ never passes the end, so the unsigned subtractions below cannot wrap.
class Reader {
 public:
  explicit Reader(std::string_view image) : image_(image) {}
  size_t Remaining() const { return image_.size() - pos_; }
  bool AtEnd() const { return pos_ >= image_.size(); }
  bool ReadInt(int32_t& value) {
    if (image_.size() - pos_ < 4) return false;
    uint32_t v = 0;
    // Lowest byte first, whatever the machine's own order: 2C 01 00 00 is gathered from the last
    // byte back and gives 1 * 256 + 44 = 300.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(image_[pos_ + static_cast<size_t>(i)]);
    value = static_cast<int32_t>(v);
    pos_ += 4;
    return true;
  }
  // Up to `length` bytes: fewer when the image ends first.
  std::string_view ReadBytes(int32_t length) {
    // `length` must not be negative, since the cast would turn it into a huge size; ReadField
    // refuses such lengths beforehand.
    size_t n = std::min(static_cast<size_t>(length), image_.size() - pos_);
    std::string_view bytes = image_.substr(pos_, n);
    pos_ += n;
    return bytes;
  }

 private:
  std::string_view image_;
  size_t pos_ = 0;
};

// A length that is cut short or negative fails, but a body that is cut short succeeds with the
// bytes there are. With length 10 and 4 bytes left, `out` gets those 4 and `cut`, when given, says
// "4 of 10 bytes".
bool ReadField(Reader& reader, const char* name, std::string_view& out, std::string& error, std::string* cut) {
  int32_t length = 0;
  if (!reader.ReadInt(length)) {
    error = std::string("end of file inside the ") + name + " length";
    return false;
  }
  if (length < 0) {
    error = std::string("negative ") + name + " length " + std::to_string(length);
    return false;
  }
  // Must come before ReadBytes, which moves the position that Remaining() counts from.
  if (cut && static_cast<size_t>(length) > reader.Remaining())
    *cut = std::string("end of file inside the ") + name + ": " + std::to_string(reader.Remaining()) + " of " +
           std::to_string(length) + " bytes";
  out = reader.ReadBytes(length);
  return true;
}

// The counterpart of Reader::ReadInt; the two must keep the same byte order.
void AppendInt(std::string& out, int32_t value) {
  auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i, v >>= 8) out.push_back(static_cast<char>(v & 0xff));
}

bool ReadWholeFile(const std::string& path, std::string& out, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = std::strerror(errno);
    return false;
  }
  // Read straight into a string of the file's size; anything past it (a file
  // still growing) is appended in chunks.
  struct stat info {};
  // The size is only a first guess. If it is unknown or zero, the chunk loop below reads
  // everything.
  if (::fstat(::fileno(f), &info) == 0 && info.st_size > 0) {
    out.resize(static_cast<size_t>(info.st_size));
    // The second resize drops the unfilled tail when fewer bytes arrived than fstat promised.
    out.resize(std::fread(out.data(), 1, out.size(), f));
  }
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  bool failed = std::ferror(f) != 0;
  // Taken before fclose, which may change errno.
  if (failed) error = std::strerror(errno != 0 ? errno : EIO);
  std::fclose(f);
  return !failed;
}

constexpr size_t kTempIdDigits = 16;
constexpr std::string_view kTempSuffix = ".tmp";

// The temporary sits beside the store because rename cannot cross file systems. The name must keep
// the form IsTemporaryOf recognises, or leftovers would never be removed.
std::string TemporaryFor(const std::string& path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device entropy;  // drawn afresh: no generator state shared with a forked process
  uint64_t id = (uint64_t{entropy()} << 32) | entropy();
  std::string name = path + ".";
  for (size_t i = 0; i < kTempIdDigits; ++i, id >>= 4) name.push_back(kHex[id & 0xf]);
  return name + std::string(kTempSuffix);
}

// Whether `name` is `storeName` + "." + 16 hex digits + ".tmp": one store's
// temporary, never another store's file (a dot is not a hex digit, so "a.b"'s
// temporaries never match "a").
bool IsTemporaryOf(std::string_view name, std::string_view storeName) {
  // The exact length comes first, so the indexing and substr calls below stay in range. For store
  // "a" it is 1 + 1 + 16 + 4 = 22 characters.
  if (name.size() != storeName.size() + 1 + kTempIdDigits + kTempSuffix.size()) return false;
  if (name.substr(0, storeName.size()) != storeName || name[storeName.size()] != '.') return false;
  std::string_view id = name.substr(storeName.size() + 1, kTempIdDigits);
  bool hex = std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return hex && name.substr(name.size() - kTempSuffix.size()) == kTempSuffix;
}

// A rename is durable only once the folder holding the names is synced.
void SyncFolderOf(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name has no parent path; its folder is the current one.
  int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the file is in place; only its durability after a power cut is at risk
  ::fsync(fd);
  ::close(fd);
}

// rename() that fails with EEXIST instead of replacing an existing `to`.
bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  // A file system without the flag: check, then rename (only this thread names asides).
  std::error_code ec;
  if (std::filesystem::exists(to, ec)) {
    // MoveAside takes EEXIST as the sign to try the next number, so this path must report it just
    // as renameat2 does.
    errno = EEXIST;
    return false;
  }
  return std::rename(from.c_str(), to.c_str()) == 0;
}

// write() may accept only part of the data, so the rest is offered again until nothing is left. A
// result of 0 counts as failure, which keeps the loop from spinning without progress.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// Records are delivered as they are found, so after a false return the callback may already have
// received the earlier ones. An image of just the 4 version bytes is a valid empty store. A cut
// value is still delivered and the result is true, whereas a cut key fails at the value length
// that should follow it.
bool Parse(std::string_view image, int32_t& version, bool rejectEmptyKey,
           const std::function<void(std::string_view key, std::string_view value)>& onRecord, std::string& error,
           std::string* cut) {
  Reader reader(image);
  if (!reader.ReadInt(version)) {
    error = "end of file inside the format version";
    return false;
  }
  while (!reader.AtEnd()) {
    std::string_view key, value;
    if (!ReadField(reader, "key", key, error, cut)) return false;
    if (rejectEmptyKey && key.empty()) {
      error = "empty key";
      return false;
    }
    if (!ReadField(reader, "value", value, error, cut)) return false;
    onRecord(key, value);
  }
  return true;
}

std::string Format(int32_t version, const std::vector<std::pair<std::string_view, std::string_view>>& records) {
  // 4 bytes for the version and 8 for each record's two lengths: one record "ab" = "xyz" takes 4 +
  // 8 + 2 + 3 = 17 bytes.
  size_t size = 4;
  for (const auto& [key, value] : records) size += 8 + key.size() + value.size();
  std::string image;
  image.reserve(size);
  AppendInt(image, version);
  for (const auto& [key, value] : records) {
    AppendInt(image, static_cast<int32_t>(key.size()));
    image.append(key);
    AppendInt(image, static_cast<int32_t>(value.size()));
    image.append(value);
  }
  return image;
}

LoadResult Load(const std::string& path, int32_t& version, bool rejectEmptyKey,
                const std::function<void(std::string_view key, std::string_view value)>& onRecord, Attempt attempt) {
  // This deletes every temporary of the store, so Load must not run while a Save of the same path
  // is under way.
  RemoveStaleTemporaries(path);
  std::error_code ec;
  // No file is a new, empty store: `version` keeps the caller's value and no record is delivered.
  if (!std::filesystem::exists(path, ec)) return LoadResult::Loaded;
  std::string image, error, cut;
  if (!ReadWholeFile(path, image, error)) {
    // Only the first attempt logs, so repeated retries do not fill the log with the same failure.
    if (attempt == Attempt::First) LogFailure("[File]read file ", path, error);
    return LoadResult::Unreadable;
  }
  if (!Parse(image, version, rejectEmptyKey, onRecord, error, &cut)) {
    LogFailure("[File]parse file ", path, error);
    SetAside(path, ".bad");
    return LoadResult::Malformed;
  }
  // Unlike a malformed file, a cut one stays in place here; FileGuard::ReadyToSave moves it aside
  // when a save is about to replace it.
  if (!cut.empty()) {
    LogFailure("[File]parse file ", path, cut);
    return LoadResult::Cut;
  }
  return LoadResult::Loaded;
}

// Returns the new name, or an empty string with errno giving the reason, which SetAside turns into
// its log message.
std::string MoveAside(const std::string& path, const std::string& suffix) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    errno = ENOENT;
    return {};
  }
  // Numbered names past the first: a second damaged file must not replace the copy
  // of the first, which may be the only one left of the player's data.
  constexpr int kMaxAsideCopies = 1000;
  for (int n = 1; n <= kMaxAsideCopies; ++n) {
    // With suffix ".bad" the names run "x.bad", "x.bad.2", "x.bad.3" and so on.
    std::string aside = path + suffix + (n == 1 ? std::string() : "." + std::to_string(n));
    if (RenameWithoutReplacing(path, aside)) {
      SyncFolderOf(path);
      return aside;
    }
    // Only a taken name is worth another number. When the loop runs out, errno is still EEXIST,
    // which SetAside reports as too many copies.
    if (errno != EEXIST) return {};
  }
  return {};
}

bool SetAside(const std::string& path, const std::string& suffix) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::string aside = MoveAside(path, suffix);
  if (aside.empty()) {
    LogFailure("[File]set aside file ", path, errno == EEXIST ? "too many copies set aside" : std::strerror(errno));
    return false;
  }
  platform::Logger::Write(platform::LogType::Log, "[File]kept the previous contents of " + path + " as " + aside);
  return true;
}

// Reads the file again after an unreadable load and returns how many keys `entries` gained. While
// the file stays unreadable, nothing changes and a later call can try again.
size_t FileGuard::Retry(const std::string& path, int32_t& version, bool rejectEmptyKey,
                        std::map<std::string, std::string>& entries) {
  if (!Unread()) return 0;
  std::map<std::string, std::string> stored;
  // Starts from the caller's version so that a file now missing leaves it unchanged.
  int32_t storedVersion = version;
  LoadResult result = Load(
      path, storedVersion, rejectEmptyKey,
      [&](std::string_view key, std::string_view value) { stored.insert_or_assign(std::string(key), std::string(value)); },
      Attempt::Retry);
  if (result == LoadResult::Unreadable) return 0;
  result_ = result;
  version = storedVersion;
  const size_t before = entries.size();
  // merge adds only absent keys, so values set since the failed load win: {a: 1} merged with
  // stored {a: 0, b: 2} becomes {a: 1, b: 2}, and 1 is returned.
  entries.merge(stored);
  return entries.size() - before;
}

bool FileGuard::ReadyToSave(const std::string& path) {
  if (result_ == LoadResult::Unreadable) {
    LogFailure("[File]read file ", path, "not saved: the file could not be read, so saving would replace it");
    return false;
  }
  // A damaged file still in place (cut, or malformed and not set aside at
  // loading) is moved aside first: the save must not replace the only copy.
  if (result_ == LoadResult::Cut || result_ == LoadResult::Malformed) {
    std::error_code ec;
    // A malformed file is usually gone already, moved by Load, and then there is nothing to
    // protect. If one is there and cannot be moved, the save is refused and the state kept, so the
    // next save tries again.
    if (std::filesystem::is_regular_file(path, ec) && !SetAside(path, ".bad")) return false;
    // Without this, the next save would take the good file just written for the damaged one and
    // set it aside.
    result_ = LoadResult::Loaded;
  }
  return true;
}

int RemoveStaleTemporaries(const std::string& path) {
  std::filesystem::path store(path);
  std::filesystem::path folder = store.has_parent_path() ? store.parent_path() : std::filesystem::path(".");
  std::string storeName = store.filename().string();
  int removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  // A folder that is missing or cannot be listed sets `ec` and ends the loop without throwing.
  for (; !ec && it != end; it.increment(ec)) {
    if (!IsTemporaryOf(it->path().filename().string(), storeName)) continue;
    // Kept apart from `ec`, so that one file that cannot be removed does not stop the scan.
    std::error_code removeError;
    if (it->is_regular_file(removeError) && std::filesystem::remove(it->path(), removeError)) ++removed;
  }
  return removed;
}

// The old file stays untouched until the rename, so a failure at any earlier step leaves the
// previous contents in place and removes the temporary.
SaveResult Save(const std::string& path, std::string_view image, std::string& error) {
  std::error_code ec;
  std::filesystem::path target(path);
  // A failure here is not checked because the open below then fails and reports it.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  std::string temp = TemporaryFor(path);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    LogFailure("[File]read file ", path, error);
    return SaveResult::OpenFailed;
  }
  // The data must reach the disk before the rename does; otherwise a power cut could leave the
  // store's name on an empty or partial file.
  bool written = WriteAll(fd, image) && ::fsync(fd) == 0;
  if (!written) {
    // Saved before close and unlink, which may overwrite errno.
    error = std::strerror(errno != 0 ? errno : EIO);
    ::close(fd);
    ::unlink(temp.c_str());
    LogFailure("[File]parse file ", path, error);
    return SaveResult::WriteFailed;
  }
  // Some file systems report a delayed write error only at close, so this is checked while the old
  // file can still be kept.
  if (::close(fd) != 0) {
    error = std::strerror(errno);
    ::unlink(temp.c_str());
    return SaveResult::CloseFailed;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
    ::unlink(temp.c_str());
    LogFailure("[File]parse file ", path, error);
    return SaveResult::WriteFailed;
  }
  SyncFolderOf(path);
  return SaveResult::Saved;
}

}  // namespace store_file
