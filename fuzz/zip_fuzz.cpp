// Fuzzes the zip reader and unpacker: any bytes, written as an archive, are
// unpacked under small limits into a fresh folder. They must be unpacked or
// refused with a ZipError; a refused archive leaves neither the target nor a
// staging folder behind, an unpacked one holds no more than the limits allow
// and nothing but folders and regular files. The folder is cleaned each run.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "content/zip_helper.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kMaxBytes = 1 << 20;
constexpr int64_t kMaxEntries = 64;

void Require(bool condition) {
  if (!condition) std::abort();
}

const fs::path& Scratch() {
  static const fs::path root = fs::temp_directory_path() / ("tembra-fuzz-zip-" + std::to_string(::getpid()));
  return root;
}

// Regular files' bytes below `folder`; aborts on anything but files and folders.
int64_t UnpackedBytes(const fs::path& folder, int64_t& files) {
  int64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const fs::file_status status = entry.symlink_status();
    Require(fs::is_regular_file(status) || fs::is_directory(status));
    if (fs::is_regular_file(status)) {
      bytes += static_cast<int64_t>(entry.file_size());
      ++files;
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZipHelper::MaxExpandedBytes = kMaxBytes;
  ZipHelper::MaxEntries = kMaxEntries;
  const fs::path& root = Scratch();
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root);
  const fs::path archive = root / "in.zip";
  std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const fs::path target = root / "out";

  bool unpacked = true;
  try {
    ZipHelper::UnZip(archive.string(), target.string());
  } catch (const ZipError&) {
    unpacked = false;
  }
  // Only the archive and, when unpacked, the target: no staging folder stays.
  int64_t entries = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    ++entries;
    Require(entry.path() == archive || (unpacked && entry.path() == target));
  }
  Require(entries == (unpacked ? 2 : 1));
  if (unpacked) {
    int64_t files = 0;
    Require(UnpackedBytes(target, files) <= kMaxBytes);
    Require(files <= kMaxEntries);
  }
  fs::remove_all(root, ec);
  return 0;
}
