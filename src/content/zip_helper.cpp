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
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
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
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Closes an archive left open by an error.
struct ArchiveGuard {
  zip_t* zip;
  ~ArchiveGuard() {
    if (zip) zip_discard(zip);
  }
};

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// ---- packing ----

// One file of the archive, deflated (raw, level 6) with its CRC-32 before
// libzip writes the entry; libzip takes such data as it is.
struct PackedFile {
  std::string path, name;
  std::vector<uint8_t> deflated;
  uint64_t size = 0;
  uint32_t crc = 0;
  std::string error;
};

void ListFolder(const std::string& folder, const std::string& filter, size_t prefix, std::vector<PackedFile>& out) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    if (entry.is_symlink(ec)) continue;
    const std::string path = folder + entry.path().filename().string();
    if (entry.is_directory(ec)) {
      ListFolder(path + "/", "", prefix, out);
    } else if (entry.is_regular_file(ec) && (filter.empty() || path.find(filter) != std::string::npos)) {
      out.push_back({path, path.substr(prefix), {}, 0, 0, {}});
    }
  }
  if (ec) Throw("cannot list " + folder + ": " + ec.message());
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0) return error = "cannot read " + path + ": " + std::strerror(errno), false;
  data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(in.fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error = "cannot read " + path + ": " + std::strerror(errno), false;
    if (n == 0) return error = path + " shrank while it was read", false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// A deflate stream reused for many files: setting one up costs more than
// compressing a small script.
class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&z_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) ok_ = false;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  void Pack(PackedFile& file) {
    std::vector<uint8_t> data;
    if (!ok_) return void(file.error = "cannot start deflate");
    if (!ReadWhole(file.path, data, file.error)) return;
    file.size = data.size();
    file.crc = static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data.data(), data.size()));
    file.deflated.resize(deflateBound(&z_, static_cast<uLong>(data.size())));
    z_.next_in = data.data();
    z_.avail_in = static_cast<uInt>(data.size());
    z_.next_out = file.deflated.data();
    z_.avail_out = static_cast<uInt>(file.deflated.size());
    const int rc = deflate(&z_, Z_FINISH);
    file.deflated.resize(file.deflated.size() - z_.avail_out);
    if (rc != Z_STREAM_END) file.error = "cannot deflate " + file.path;
    deflateReset(&z_);
  }

 private:
  z_stream z_{};
  bool ok_ = true;
};

// Files are independent: the process's workers deflate them at once, each
// lane with its own stream, taking the next file as it finishes one.
void PackAll(std::vector<PackedFile>& files) {
  constexpr size_t kFilesPerLane = 32;
  constexpr size_t kMaxLanes = 8;
  const size_t lanes = std::min(kMaxLanes, 1 + files.size() / kFilesPerLane);
  std::atomic<size_t> next{0};
  platform::WorkerPool::Shared().ParallelFor(
      lanes,
      [&](size_t) {
        Deflater deflater;
        for (size_t i; (i = next.fetch_add(1)) < files.size();) deflater.Pack(files[i]);
      },
      lanes);
  for (const PackedFile& f : files)
    if (!f.error.empty()) Throw(f.error);
}

// The libzip source of one packed file: its stat names the data as deflated,
// with size and CRC, so libzip writes it without compressing it again.
struct RawSource {
  std::vector<uint8_t> deflated;
  uint64_t size;
  uint32_t crc;
  size_t offset = 0;
  zip_error_t error;

  static zip_int64_t Call(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* s = static_cast<RawSource*>(self);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        s->offset = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        const size_t n = std::min<size_t>(static_cast<size_t>(length), s->deflated.size() - s->offset);
        std::memcpy(data, s->deflated.data() + s->offset, n);
        s->offset += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        st->size = s->size;
        st->comp_size = s->deflated.size();
        st->comp_method = ZIP_CM_DEFLATE;
        st->crc = s->crc;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, length);
      case ZIP_SOURCE_FREE:
        zip_error_fini(&s->error);
        delete s;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

void AddEntry(zip_t* zip, PackedFile& file, time_t now) {
  auto* raw = new RawSource{std::move(file.deflated), file.size, file.crc, 0, {}};
  zip_error_init(&raw->error);
  zip_source_t* source = zip_source_function(zip, &RawSource::Call, raw);
  if (!source) {
    zip_error_fini(&raw->error);
    delete raw;
    Throw(zip_strerror(zip));
  }
  const zip_int64_t index = zip_file_add(zip, file.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    Throw(zip_strerror(zip));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_file_set_mtime(zip, i, now, 0) != 0 || zip_set_file_compression(zip, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0)
    Throw(zip_strerror(zip));
}

// ---- unpacking ----

constexpr const char* kStagingMark = ".unzip-";

std::string Refused(const std::string& why) { return "refused the archive: " + why; }

// The entry's name as folder components below the target, ".." resolved;
// none when it is absolute or climbs above the target.
std::optional<std::vector<std::string>> ContainedParts(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return std::nullopt;
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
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

// "<parent>/.<name>.unzip-<pid>-<random>": where an unpack writes until
// every entry is whole. The pid lets a later unpack tell a folder left by a
// killed process from one another unpack is still writing.
std::string StagingPrefix(const fs::path& target) { return "." + target.filename().string() + kStagingMark; }

bool ProcessIsGone(const std::string& pidText) {
  char* end = nullptr;
  const long pid = std::strtol(pidText.c_str(), &end, 10);
  if (end == pidText.c_str() || pid <= 0) return true;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes staging folders of `target` whose process no longer runs.
void SweepLeftovers(const fs::path& target) {
  const std::string prefix = StagingPrefix(target);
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

fs::path MakeStaging(const fs::path& target) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const fs::path path = target.parent_path() / (StagingPrefix(target) + std::to_string(::getpid()) + "-" + suffix);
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
  int code = 0;
  ArchiveGuard archive{zip_open(destinationZipFilePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code)};
  if (!archive.zip) Throw("cannot create " + destinationZipFilePath + ": " + OpenError(code));
  // Names are relative to the source folder: everything through its last "/" goes.
  std::vector<PackedFile> files;
  ListFolder(source, filter, source.size(), files);
  PackAll(files);
  const time_t now = std::time(nullptr);
  for (PackedFile& file : files) AddEntry(archive.zip, file, now);
  if (zip_close(archive.zip) != 0) Throw("cannot write " + destinationZipFilePath + ": " + zip_strerror(archive.zip));
  archive.zip = nullptr;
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
  SweepLeftovers(target);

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
