#include "content/zip_helper.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "platform/worker_pool.h"

namespace fs = std::filesystem;

namespace {

constexpr zip_uint32_t kDeflateLevel = 6;
constexpr size_t kCopyChunk = 2048;

[[noreturn]] void Throw(const std::string& what) { throw ZipError(what); }
[[noreturn]] void ThrowErrno(const std::string& what) { throw ZipError(what + ": " + std::strerror(errno)); }

std::string OpenError(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // Copied before zip_error_fini, which may free the text behind the pointer.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Closes an archive left open by an error.
struct ArchiveGuard {
  zip_t* zip;
  ~ArchiveGuard() {
    // Drops pending changes without writing them, so an error before zip_close does not replace an
    // existing destination file.
    if (zip) zip_discard(zip);
  }
};

// Owns one descriptor; -1 means none. Not copyable, since two owners would close the same number
// twice, perhaps after it had been reused.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// What a call writes before moving it into place is named
// "<folder>/.<target name><mark><pid>-<random>": ".unzip-" for an unpack's
// staging folder, ".pack-" for an archive being written. The pid lets a later
// call tell what a killed process left from what another call still writes.
constexpr const char* kStagingMark = ".unzip-";
constexpr const char* kPackMark = ".pack-";

std::string LeftoverPrefix(const fs::path& target, const char* mark) { return "." + target.filename().string() + mark; }

bool ProcessIsGone(const std::string& pidText) {
  char* end = nullptr;
  const long pid = std::strtol(pidText.c_str(), &end, 10);
  if (end == pidText.c_str() || pid <= 0) return true;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes what calls for `target` left behind when their process no longer runs.
void SweepLeftovers(const fs::path& target, const char* mark) {
  const std::string prefix = LeftoverPrefix(target, mark);
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    if (!ProcessIsGone(rest.substr(0, rest.find('-')))) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// ---- packing ----

// The archive is written here, in the zip format's own words: a local header
// before each entry's data (its CRC and sizes patched in once known), then
// the central directory and its end record. Sizes and offsets stay below
// 4 GiB and entries below 65,536 (no zip64 records).
constexpr uint64_t kMaxZip32 = 0xFFFFFFFFu;
constexpr size_t kMaxZip32Entries = 0xFFFF;
constexpr size_t kBlock = 64 * 1024;
// Deflated blocks a lane keeps while an earlier file is still being written;
// past them it waits for its turn.
constexpr size_t kSpoolBlocks = 4;
constexpr uint16_t kUtf8Flag = 0x0800;
constexpr uint16_t kVersion = 20;
constexpr uint16_t kMadeByUnix = (3 << 8) | kVersion;
constexpr uint16_t kDeflated = 8;

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

struct PackedFile {
  std::string path, name;
};

// What the central directory says of one entry.
struct EntryRecord {
  std::string name;
  uint32_t crc = 0;
  uint64_t compressed = 0, size = 0, headerOffset = 0;
};

struct DosTime {
  uint16_t time = 0, date = 0x21;  // 1980-01-01 00:00
  static DosTime Now() {
    const time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local) || local.tm_year < 80) return {};
    return {static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2)),
            static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday)};
  }
};

// The fields both headers of an entry share, from the version needed to
// the length of the (empty) extra field.
void SharedHeaderFields(std::vector<uint8_t>& out, const EntryRecord& e, DosTime when) {
  Put16(out, kVersion);
  Put16(out, kUtf8Flag);
  Put16(out, kDeflated);
  Put16(out, when.time);
  Put16(out, when.date);
  Put32(out, e.crc);
  Put32(out, static_cast<uint32_t>(e.compressed));
  Put32(out, static_cast<uint32_t>(e.size));
  Put16(out, static_cast<uint16_t>(e.name.size()));
  Put16(out, 0);  // extra
}

void LocalHeader(std::vector<uint8_t>& out, const EntryRecord& e, DosTime when) {
  Put32(out, 0x04034b50);
  SharedHeaderFields(out, e, when);
  out.insert(out.end(), e.name.begin(), e.name.end());
}
constexpr size_t kLocalCrcOffset = 14;  // CRC, compressed and plain size follow

void CentralHeader(std::vector<uint8_t>& out, const EntryRecord& e, DosTime when) {
  Put32(out, 0x02014b50);
  Put16(out, kMadeByUnix);
  SharedHeaderFields(out, e, when);
  Put16(out, 0);  // comment
  Put16(out, 0);  // disk
  Put16(out, 0);  // internal attributes
  Put32(out, static_cast<uint32_t>(S_IFREG | 0644) << 16);
  Put32(out, static_cast<uint32_t>(e.headerOffset));
  out.insert(out.end(), e.name.begin(), e.name.end());
}

void EndRecord(std::vector<uint8_t>& out, size_t entries, uint64_t directorySize, uint64_t directoryOffset) {
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint16_t>(entries));
  Put16(out, static_cast<uint16_t>(entries));
  Put32(out, static_cast<uint32_t>(directorySize));
  Put32(out, static_cast<uint32_t>(directoryOffset));
  Put16(out, 0);
}

void ListFolder(const std::string& folder, const std::string& filter, size_t prefix, std::vector<PackedFile>& out) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    if (entry.is_symlink(ec)) continue;
    const std::string path = folder + entry.path().filename().string();
    if (entry.is_directory(ec)) {
      ListFolder(path + "/", "", prefix, out);
    } else if (entry.is_regular_file(ec) && (filter.empty() || path.find(filter) != std::string::npos)) {
      out.push_back({path, path.substr(prefix)});
    }
  }
  if (ec) Throw("cannot list " + folder + ": " + ec.message());
}

// The archive file being written: a temporary file beside the destination
// (".<name>.pack-<pid>-<random>"), renamed over it once the archive is whole,
// removed otherwise; one left by a killed process goes with the next pack.
class ArchiveFile {
 public:
  explicit ArchiveFile(const std::string& destination) : destination_(destination), temp_(TempName(destination)) {
    std::error_code ec;
    SweepLeftovers(fs::absolute(destination, ec), kPackMark);
    const int fd = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd < 0) ThrowErrno("cannot create " + destination);
    out_.fd = fd;
    ::fchmod(fd, 0644);
  }
  ~ArchiveFile() {
    if (!committed_) ::unlink(temp_.c_str());
  }
  uint64_t Offset() const { return offset_; }
  // Small pieces gather in a buffer of one block: a script's entry is a few
  // hundred bytes, and one write per piece would cost more than deflating it.
  void Append(const uint8_t* data, size_t size) {
    if (buffer_.size() + size > kBlock) Flush();
    if (size >= kBlock) {
      WriteOut(data, size);
    } else {
      buffer_.insert(buffer_.end(), data, data + size);
    }
    offset_ += size;
  }
  void Append(const std::vector<uint8_t>& bytes) { Append(bytes.data(), bytes.size()); }
  // Rewrites bytes written earlier (each patch lies within one earlier Append).
  void PatchAt(uint64_t at, const std::vector<uint8_t>& bytes) {
    const uint64_t buffered = offset_ - buffer_.size();
    if (at >= buffered) {
      std::memcpy(buffer_.data() + (at - buffered), bytes.data(), bytes.size());
    } else if (::pwrite(out_.fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size())) {
      ThrowErrno("cannot write " + destination_);
    }
  }
  void Commit() {
    Flush();
    if (::close(std::exchange(out_.fd, -1)) != 0) ThrowErrno("cannot write " + destination_);
    if (::rename(temp_.c_str(), destination_.c_str()) != 0) ThrowErrno("cannot write " + destination_);
    committed_ = true;
  }

 private:
  static std::string TempName(const std::string& destination) {
    std::error_code ec;
    const fs::path path = fs::absolute(destination, ec);
    return (path.parent_path() / (LeftoverPrefix(path, kPackMark) + std::to_string(::getpid()) + "-XXXXXX")).string();
  }
  void Flush() {
    WriteOut(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  void WriteOut(const uint8_t* data, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t w = ::write(out_.fd, data + done, size - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ThrowErrno("cannot write " + destination_);
      done += static_cast<size_t>(w);
    }
  }

  std::string destination_, temp_;
  Fd out_{-1};
  std::vector<uint8_t> buffer_;
  uint64_t offset_ = 0;
  bool committed_ = false;
};

// A deflate stream (raw, level 6) reused for many files: setting one up
// costs more than compressing a small script. Output leaves in blocks of
// kBlock bytes.
class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&z_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) Throw("cannot start deflate");
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Deflates `size` bytes; `finish` ends the file's stream and hands out its
  // last block. `emit` takes each filled block.
  template <class Emit>
  void Feed(const uint8_t* data, size_t size, bool finish, Emit&& emit) {
    z_.next_in = const_cast<uint8_t*>(data);
    z_.avail_in = static_cast<uInt>(size);
    for (;;) {
      if (out_.empty()) {
        out_.resize(kBlock);
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(kBlock);
      }
      const int rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) Throw("cannot deflate");
      const size_t used = kBlock - z_.avail_out;
      if (z_.avail_out == 0 || (rc == Z_STREAM_END && used > 0)) {
        out_.resize(used);
        emit(std::exchange(out_, {}));
      }
      if (rc == Z_STREAM_END) {
        out_.clear();
        deflateReset(&z_);
        return;
      }
      if (!finish && z_.avail_in == 0 && z_.avail_out != 0) return;
    }
  }

 private:
  z_stream z_{};
  std::vector<uint8_t> out_;
};

// Files are deflated on up to eight lanes of the worker pool at once, each
// lane with its own stream, taking the next file as it finishes one. Entries
// reach the archive in listing order, written by one lane at a time: the
// lane whose file is next (the head) writes straight to the archive. A lane
// ahead of the head keeps at most kSpoolBlocks deflated blocks of its file;
// a file that ends within them is parked for whoever writes its predecessor
// (while the parked bytes stay within a budget of the same blocks per lane)
// and the lane moves on; a larger one waits for its turn. Memory is thus a
// few blocks and one deflate stream per lane, whatever the files' sizes.
class PackPipeline {
 public:
  PackPipeline(const std::vector<PackedFile>& files, ArchiveFile& archive)
      : files_(files), archive_(archive), when_(DosTime::Now()) {
    records_.reserve(files.size());
  }

  void Run() {
    constexpr size_t kFilesPerLane = 32;
    constexpr size_t kMaxLanes = 8;
    const size_t lanes = std::min(kMaxLanes, 1 + files_.size() / kFilesPerLane);
    parkBudget_ = lanes * kSpoolBlocks * kBlock;
    platform::WorkerPool::Shared().ParallelFor(lanes, [this](size_t) { Lane(); }, lanes);
    if (failed_) Throw(error_);
  }
  void WriteDirectory() {
    const uint64_t start = archive_.Offset();
    std::vector<uint8_t> directory;
    for (const EntryRecord& e : records_) CentralHeader(directory, e, when_);
    archive_.Append(directory);
    if (archive_.Offset() > kMaxZip32) Throw("cannot pack: the archive would pass 4 GiB");
    std::vector<uint8_t> end;
    EndRecord(end, records_.size(), directory.size(), start);
    archive_.Append(end);
  }

 private:
  // One file's deflated output on its way to the archive.
  struct Spool {
    size_t index = 0;
    std::vector<std::vector<uint8_t>> blocks;
    size_t bytes = 0;      // in `blocks`
    bool writing = false;  // its header is in the archive; blocks go straight after it
    EntryRecord record;
  };

  void Lane() {
    Deflater deflater;
    std::vector<uint8_t> input(kBlock);
    try {
      for (size_t i; !failed_ && (i = next_.fetch_add(1)) < files_.size();) Pack(i, deflater, input);
    } catch (const std::exception& e) {
      Fail(e.what());
    }
  }

  void Pack(size_t index, Deflater& deflater, std::vector<uint8_t>& input) {
    const PackedFile& file = files_[index];
    Fd in(::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) ThrowErrno("cannot read " + file.path);
    if (static_cast<uint64_t>(st.st_size) >= kMaxZip32) TooLarge(file);
    Spool spool;
    spool.index = index;
    spool.record.name = file.name;
    uint32_t crc = static_cast<uint32_t>(crc32_z(0, nullptr, 0));
    for (;;) {
      const ssize_t n = ::read(in.fd, input.data(), input.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ThrowErrno("cannot read " + file.path);
      const auto got = static_cast<size_t>(n);
      crc = static_cast<uint32_t>(crc32_z(crc, input.data(), got));
      spool.record.size += got;
      deflater.Feed(input.data(), got, n == 0, [&](std::vector<uint8_t>&& block) { Emit(spool, std::move(block)); });
      if (n == 0) break;
    }
    if (spool.record.size >= kMaxZip32) TooLarge(file);  // it grew while it was read
    spool.record.crc = crc;
    Finish(spool);
  }

  [[noreturn]] static void TooLarge(const PackedFile& file) {
    Throw("cannot pack " + file.path + ": files of 4 GiB or more are not packed");
  }

  void Emit(Spool& spool, std::vector<uint8_t>&& block) {
    spool.record.compressed += block.size();
    if (spool.writing) return archive_.Append(block);
    if (spool.blocks.size() < kSpoolBlocks) {
      if (block.size() < block.capacity() / 2) block.shrink_to_fit();  // a file's short last block
      spool.bytes += block.size();
      spool.blocks.push_back(std::move(block));
      return;
    }
    WaitForTurn(spool.index);
    WriteStart(spool);
    archive_.Append(block);
  }

  void Finish(Spool& spool) {
    if (!spool.writing) {
      std::unique_lock lock(mutex_);
      if (head_ != spool.index && parkedBytes_ + spool.bytes <= parkBudget_) {
        parkedBytes_ += spool.bytes;
        parked_.emplace(spool.index, std::move(spool));
        return;
      }
      AwaitTurnLocked(lock, spool.index);
      lock.unlock();
      WriteStart(spool);
    }
    WriteEnd(spool);
    WriteParkedSuccessors();
  }

  void WaitForTurn(size_t index) {
    std::unique_lock lock(mutex_);
    AwaitTurnLocked(lock, index);
  }
  void AwaitTurnLocked(std::unique_lock<std::mutex>& lock, size_t index) {
    turn_.wait(lock, [&] { return failed_ || head_ == index; });
    if (failed_) Throw(error_);
  }

  // The local header and what the spool kept.
  void WriteStart(Spool& spool) {
    spool.record.headerOffset = archive_.Offset();
    if (spool.record.headerOffset > kMaxZip32) Throw("cannot pack: the archive would pass 4 GiB");
    std::vector<uint8_t> header;
    LocalHeader(header, spool.record, when_);
    archive_.Append(header);
    for (const auto& block : spool.blocks) archive_.Append(block);
    spool.blocks.clear();
    spool.writing = true;
  }
  // The CRC and sizes, now known, into the local header.
  void WriteEnd(Spool& spool) {
    std::vector<uint8_t> sizes;
    Put32(sizes, spool.record.crc);
    Put32(sizes, static_cast<uint32_t>(spool.record.compressed));
    Put32(sizes, static_cast<uint32_t>(spool.record.size));
    archive_.PatchAt(spool.record.headerOffset + kLocalCrcOffset, sizes);
    records_.push_back(std::move(spool.record));
  }
  // The head moves on past every parked file that follows.
  void WriteParkedSuccessors() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++head_;
      auto it = parked_.find(head_);
      if (it == parked_.end() || failed_) break;
      Spool next = std::move(it->second);
      parked_.erase(it);
      parkedBytes_ -= next.bytes;
      lock.unlock();
      WriteStart(next);
      WriteEnd(next);
      lock.lock();
    }
    turn_.notify_all();
  }

  void Fail(const std::string& error) {
    std::lock_guard lock(mutex_);
    if (!failed_) error_ = error;
    failed_ = true;
    turn_.notify_all();
  }

  const std::vector<PackedFile>& files_;
  ArchiveFile& archive_;
  const DosTime when_;
  std::atomic<size_t> next_{0};
  size_t parkBudget_ = 0;
  std::mutex mutex_;
  std::condition_variable turn_;
  // Under mutex_:
  size_t head_ = 0;
  std::map<size_t, Spool> parked_;
  size_t parkedBytes_ = 0;
  std::atomic<bool> failed_{false};
  std::string error_;
  // Written only by the lane writing the archive, handed on under mutex_.
  std::vector<EntryRecord> records_;
};

// ---- unpacking ----


std::string Refused(const std::string& why) { return "refused the archive: " + why; }

// The entry's name as folder components below the target, ".." resolved;
// none when it is absolute or climbs above the target.
std::optional<std::vector<std::string>> ContainedParts(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return std::nullopt;
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  // "<=" lets a name ending in "/" make one last round with an empty part, which is ignored.
  // "a/../b.txt" gives {"b.txt"}; "a/../../b" pops "a", meets the second ".." with nothing left
  // and is refused.
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    const std::string part = name.substr(start, slash - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  return parts;
}

bool IsSymlinkEntry(zip_t* zip, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0) return false;
  // Archives made on Unix keep the file mode in the upper 16 bits: 0xA1FF0000 shifts to 0xA1FF,
  // and masking with S_IFMT leaves 0xA000, which is S_IFLNK. For other systems those bits are not
  // read as a mode.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

struct Entry {
  zip_uint64_t index;
  std::vector<std::string> parts;
  bool isFolder;
  uint64_t size;  // as the central directory declares it
};

// Every entry checked before anything is written.
std::vector<Entry> CheckedEntries(zip_t* zip) {
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0) Throw(zip_strerror(zip));
  if (count > ZipHelper::MaxEntries) Throw(Refused("it holds more than " + std::to_string(ZipHelper::MaxEntries) + " entries"));
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(count));
  uint64_t expanded = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if (zip_stat_index(zip, i, 0, &st) != 0 || (st.valid & kNeeded) != kNeeded) Throw(zip_strerror(zip));
    const std::string name = st.name;
    auto parts = ContainedParts(name);
    if (!parts) Throw(Refused("the entry \"" + name + "\" lies outside the target folder"));
    if (IsSymlinkEntry(zip, i)) Throw(Refused("the entry \"" + name + "\" is a symbolic link"));
    if (st.encryption_method != ZIP_EM_NONE) Throw(Refused("the entry \"" + name + "\" is encrypted"));
    if (!zip_compression_method_supported(st.comp_method, 0))
      Throw(Refused("the entry \"" + name + "\" uses an unknown compression method"));
    expanded += st.size;
    if (st.size > static_cast<uint64_t>(ZipHelper::MaxExpandedBytes) ||
        expanded > static_cast<uint64_t>(ZipHelper::MaxExpandedBytes))
      Throw(Refused("it expands to more than " + std::to_string(ZipHelper::MaxExpandedBytes) + " bytes"));
    entries.push_back({i, std::move(*parts), name.back() == '/', st.size});
  }
  return entries;
}

// Opens (creating when missing) the folder `name` in `parent` without
// following a symbolic link; -1 with errno set on failure.
int OpenOrMakeFolder(int parent, const std::string& name) {
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return fd;
}

// A folder tree, walked one component at a time with *at() calls that never
// follow a symbolic link, so a link planted inside cannot lead out.
class TargetTree {
 public:
  explicit TargetTree(const std::string& root) : root_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (root_.fd < 0) ThrowErrno("cannot open the folder " + root);
  }
  // The folder of parts[0, count), created when missing; owned by the tree.
  int Folder(const std::vector<std::string>& parts, size_t count) {
    std::vector<std::string> wanted(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
    if (wanted == cachedParts_ && cached_) return cached_->fd;
    cached_.reset();
    cachedParts_.clear();
    int current = root_.fd;
    std::optional<Fd> held;
    for (const std::string& part : wanted) {
      const int next = OpenOrMakeFolder(current, part);
      if (next < 0) ThrowErrno("cannot open the folder " + part);
      held.emplace(next);
      current = next;
    }
    if (!held) return root_.fd;
    cached_ = std::make_unique<Fd>(held->fd);
    held->fd = -1;
    cachedParts_ = std::move(wanted);
    return cached_->fd;
  }

 private:
  Fd root_;
  std::unique_ptr<Fd> cached_;
  std::vector<std::string> cachedParts_;
};

void WriteAll(int fd, const char* data, size_t size, const std::string& name) {
  for (size_t done = 0; done < size;) {
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ThrowErrno("cannot write " + name);
    done += static_cast<size_t>(w);
  }
}

// One entry's data, read no further than its declared size: a stream that
// ends early or goes on past it is a refused archive, whatever its CRC says.
void WriteEntry(zip_t* zip, const Entry& entry, int folder) {
  const std::string& name = entry.parts.back();
  Fd out(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.fd < 0) ThrowErrno("cannot create " + name);
  zip_file_t* in = zip_fopen_index(zip, entry.index, 0);
  if (!in) Throw("cannot unpack " + name + ": " + zip_strerror(zip));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(in, &zip_fclose);
  auto fail = [&](const std::string& why) { Throw("cannot unpack " + name + ": " + why); };
  char buffer[kCopyChunk];
  for (uint64_t left = entry.size; left > 0;) {
    const zip_int64_t n = zip_fread(in, buffer, std::min<uint64_t>(sizeof buffer, left));
    if (n < 0) fail(zip_file_strerror(in));
    if (n == 0) Throw(Refused("the entry \"" + name + "\" holds less data than its header says"));
    WriteAll(out.fd, buffer, static_cast<size_t>(n), name);
    left -= static_cast<uint64_t>(n);
  }
  // The stream must end here; reading its end is also when the CRC is checked.
  const zip_int64_t more = zip_fread(in, buffer, 1);
  if (more > 0) Throw(Refused("the entry \"" + name + "\" holds more data than its header says"));
  if (more < 0) fail(zip_file_strerror(in));
  if (zip_fclose(closer.release()) != 0) fail("the entry is damaged");
}

// ---- the staging folder ----

fs::path MakeStaging(const fs::path& target) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const fs::path path = target.parent_path() / (LeftoverPrefix(target, kStagingMark) + std::to_string(::getpid()) + "-" + suffix);
    if (::mkdir(path.c_str(), 0755) == 0) return path;
    if (errno != EEXIST) ThrowErrno("cannot create the folder " + path.string());
  }
  Throw("cannot create a staging folder beside " + target.string());
}

// Removes the staging folder unless it was moved into place.
struct StagingGuard {
  fs::path path;
  ~StagingGuard() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

bool IsKind(int folder, const std::string& name, mode_t kind, bool& exists) {
  struct stat st {};
  exists = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  return exists && (st.st_mode & S_IFMT) == kind;
}

template <class Visit>
void ForEachStaged(int folder, Visit visit) {
  // A fresh open of the folder: a dup would share the reading position.
  const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
  if (!dir) {
    if (copy >= 0) ::close(copy);
    ThrowErrno("cannot list the staging folder");
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
  std::vector<std::pair<std::string, bool>> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool exists = false;
    names.emplace_back(name, IsKind(folder, name, S_IFDIR, exists));
  }
  for (const auto& [name, isFolder] : names) visit(name, isFolder);
}

// Before anything moves: every staged file replaces a file or nothing, and
// every staged folder lands on a folder or nothing; a link, or a file where a
// folder goes, refuses the whole archive.
void CheckMergeable(int from, int to, const std::string& where) {
  ForEachStaged(from, [&](const std::string& name, bool isFolder) {
    bool exists = false;
    const bool fits = IsKind(to, name, isFolder ? S_IFDIR : S_IFREG, exists);
    if (!exists) return;
    if (!fits) Throw("cannot unpack " + where + name + ": something else is in the way in the target folder");
    if (!isFolder) return;
    Fd sub(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Fd there(::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.fd < 0 || there.fd < 0) ThrowErrno("cannot open the folder " + where + name);
    CheckMergeable(sub.fd, there.fd, where + name + "/");
  });
}

// Moves every staged file into the same place under `to`, one rename each.
void Merge(int from, int to, const std::string& where) {
  ForEachStaged(from, [&](const std::string& name, bool isFolder) {
    if (!isFolder) {
      if (::renameat(from, name.c_str(), to, name.c_str()) != 0) ThrowErrno("cannot move " + where + name + " into place");
      return;
    }
    Fd sub(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Fd there(OpenOrMakeFolder(to, name));
    if (sub.fd < 0 || there.fd < 0) ThrowErrno("cannot open the folder " + where + name);
    Merge(sub.fd, there.fd, where + name + "/");
  });
}

// The whole unpacked tree into `target`: one rename when the target is
// missing or empty, else file by file over what is there.
void MoveIntoPlace(const fs::path& staging, const fs::path& target) {
  if (::rename(staging.c_str(), target.c_str()) == 0) return;
  if (errno != ENOTEMPTY && errno != EEXIST && errno != ENOTDIR) ThrowErrno("cannot move the unpacked files to " + target.string());
  Fd from(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Fd to(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (from.fd < 0 || to.fd < 0) ThrowErrno("cannot open the folder " + target.string());
  CheckMergeable(from.fd, to.fd, "");
  Merge(from.fd, to.fd, "");
}

}  // namespace

void ZipHelper::CreateZip(const std::string& sourceFilePath, const std::string& destinationZipFilePath,
                          const std::string& filter) {
  std::string source = sourceFilePath;
  if (source.empty() || source.back() != '/') source += '/';
  // Names are relative to the source folder: everything through its last "/" goes.
  std::vector<PackedFile> files;
  ListFolder(source, filter, source.size(), files);
  if (files.size() > kMaxZip32Entries) Throw("cannot pack more than " + std::to_string(kMaxZip32Entries) + " files");
  ArchiveFile archive(destinationZipFilePath);
  PackPipeline pipeline(files, archive);
  pipeline.Run();
  pipeline.WriteDirectory();
  archive.Commit();
}

void ZipHelper::UnZip(const std::string& zipFilePath, const std::string& unZipDir) {
  if (zipFilePath.empty()) throw ZipError("压缩文件不能为空！");
  std::error_code ec;
  if (!fs::is_regular_file(zipFilePath, ec)) throw ZipFileNotFound("压缩文件不存在！");
  fs::path target = unZipDir;
  if (target.empty()) {
    const fs::path archivePath(zipFilePath);
    target = archivePath.parent_path() / archivePath.stem();
  }
  target = fs::absolute(target, ec).lexically_normal();
  if (!target.has_filename()) target = target.parent_path();
  if (target == target.root_path()) Throw("cannot unpack into the root folder");
  fs::create_directories(target.parent_path(), ec);
  if (ec) Throw("cannot create the folder " + target.parent_path().string() + ": " + ec.message());
  SweepLeftovers(target, kStagingMark);

  int code = 0;
  ArchiveGuard archive{zip_open(zipFilePath.c_str(), ZIP_RDONLY, &code)};
  if (!archive.zip) Throw("cannot open " + zipFilePath + ": " + OpenError(code));
  const std::vector<Entry> entries = CheckedEntries(archive.zip);
  StagingGuard staging{MakeStaging(target)};
  {
    TargetTree tree(staging.path.string());
    for (const Entry& entry : entries) {
      if (entry.parts.empty()) continue;
      if (entry.isFolder) {
        tree.Folder(entry.parts, entry.parts.size());
        continue;
      }
      WriteEntry(archive.zip, entry, tree.Folder(entry.parts, entry.parts.size() - 1));
    }
  }
  MoveIntoPlace(staging.path, target);
}
