#include "content/zip_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <vector>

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

// The whole file in memory that libzip frees once the entry is written.
void* ReadWhole(const std::string& path, size_t& size) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0) ThrowErrno("cannot read " + path);
  size = static_cast<size_t>(st.st_size);
  void* data = std::malloc(size > 0 ? size : 1);
  if (!data) Throw("out of memory reading " + path);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(in.fd, static_cast<char*>(data) + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::free(data);
      ThrowErrno("cannot read " + path);
    }
    got += static_cast<size_t>(n);
  }
  return data;
}

void AddFile(zip_t* zip, const std::string& path, const std::string& name, time_t now) {
  size_t size = 0;
  void* data = ReadWhole(path, size);
  zip_source_t* source = zip_source_buffer(zip, data, size, 1);
  if (!source) {
    std::free(data);
    Throw(zip_strerror(zip));
  }
  const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    Throw(zip_strerror(zip));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_file_set_mtime(zip, i, now, 0) != 0 || zip_set_file_compression(zip, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0)
    Throw(zip_strerror(zip));
}

// `folder` ends with "/"; entry names drop the first `prefix` characters.
void AddFolder(zip_t* zip, const std::string& folder, const std::string& filter, size_t prefix, time_t now) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    if (entry.is_symlink(ec)) continue;
    const std::string path = folder + entry.path().filename().string();
    if (entry.is_directory(ec)) {
      AddFolder(zip, path + "/", "", prefix, now);
    } else if (entry.is_regular_file(ec) && (filter.empty() || path.find(filter) != std::string::npos)) {
      AddFile(zip, path, path.substr(prefix), now);
    }
  }
  if (ec) Throw("cannot list " + folder + ": " + ec.message());
}

// ---- unpacking ----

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
};

// Every entry checked before anything is written.
std::vector<Entry> CheckedEntries(zip_t* zip) {
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0) Throw(zip_strerror(zip));
  if (count > ZipHelper::MaxEntries) Throw("refused the archive: it holds more than " + std::to_string(ZipHelper::MaxEntries) + " entries");
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(count));
  uint64_t expanded = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
      Throw(zip_strerror(zip));
    const std::string name = st.name;
    auto parts = ContainedParts(name);
    if (!parts) Throw("refused the archive: the entry \"" + name + "\" lies outside the target folder");
    if (IsSymlinkEntry(zip, i)) Throw("refused the archive: the entry \"" + name + "\" is a symbolic link");
    expanded += st.size;
    if (expanded > static_cast<uint64_t>(ZipHelper::MaxExpandedBytes))
      Throw("refused the archive: it expands to more than " + std::to_string(ZipHelper::MaxExpandedBytes) + " bytes");
    entries.push_back({i, std::move(*parts), name.back() == '/'});
  }
  return entries;
}

// The target folder, walked one component at a time with *at() calls that
// never follow a symbolic link, so a link planted inside cannot lead out.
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
      int next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT) {
        if (::mkdirat(current, part.c_str(), 0755) != 0 && errno != EEXIST) ThrowErrno("cannot create the folder " + part);
        next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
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

void WriteEntry(zip_t* zip, const Entry& entry, int folder, uint64_t& written) {
  const std::string& name = entry.parts.back();
  Fd out(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.fd < 0) ThrowErrno("cannot create " + name);
  zip_file_t* in = zip_fopen_index(zip, entry.index, 0);
  if (!in) Throw(zip_strerror(zip));
  char buffer[kCopyChunk];
  for (;;) {
    const zip_int64_t n = zip_fread(in, buffer, sizeof buffer);
    if (n < 0) {
      const std::string error = zip_file_strerror(in);
      zip_fclose(in);
      Throw("cannot unpack " + name + ": " + error);
    }
    if (n == 0) break;
    written += static_cast<uint64_t>(n);
    if (written > static_cast<uint64_t>(ZipHelper::MaxExpandedBytes)) {
      zip_fclose(in);
      Throw("refused the archive: it expands to more than " + std::to_string(ZipHelper::MaxExpandedBytes) + " bytes");
    }
    for (zip_int64_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        zip_fclose(in);
        ThrowErrno("cannot write " + name);
      }
      done += w;
    }
  }
  if (zip_fclose(in) != 0) Throw("cannot unpack " + name + ": the entry is damaged");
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
  AddFolder(archive.zip, source, filter, source.size(), std::time(nullptr));
  if (zip_close(archive.zip) != 0) Throw("cannot write " + destinationZipFilePath + ": " + zip_strerror(archive.zip));
  archive.zip = nullptr;
}

void ZipHelper::UnZip(const std::string& zipFilePath, const std::string& unZipDir) {
  if (zipFilePath.empty()) throw ZipError("压缩文件不能为空！");
  std::error_code ec;
  if (!fs::is_regular_file(zipFilePath, ec)) throw ZipFileNotFound("压缩文件不存在！");
  std::string target = unZipDir;
  if (target.empty()) {
    const fs::path archivePath(zipFilePath);
    target = (archivePath.parent_path() / archivePath.stem()).string();
  }
  if (target.back() != '/') target += '/';
  fs::create_directories(target, ec);
  if (ec) Throw("cannot create the folder " + target + ": " + ec.message());

  int code = 0;
  ArchiveGuard archive{zip_open(zipFilePath.c_str(), ZIP_RDONLY, &code)};
  if (!archive.zip) Throw("cannot open " + zipFilePath + ": " + OpenError(code));
  const std::vector<Entry> entries = CheckedEntries(archive.zip);
  TargetTree tree(target);
  uint64_t written = 0;
  for (const Entry& entry : entries) {
    if (entry.parts.empty()) continue;
    if (entry.isFolder) {
      tree.Folder(entry.parts, entry.parts.size());
      continue;
    }
    WriteEntry(archive.zip, entry, tree.Folder(entry.parts, entry.parts.size() - 1), written);
  }
}
