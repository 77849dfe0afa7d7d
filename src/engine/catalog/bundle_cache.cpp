#include "engine/catalog/bundle_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/catalog/content_digest.h"

namespace engine::catalog {
namespace fs = std::filesystem;
namespace {

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

}  // namespace

std::string BundleCache::NameHex(std::string_view name) { return ToHex(name); }

std::string BundleCache::DataPath(const BundleInfo& b) const {
  return root_ + "/" + NameHex(b.name) + "/" + b.sha256 + "/__data";
}

std::string BundleCache::PartialPath(const BundleInfo& b) const {
  return root_ + "/.partial/" + NameHex(b.name) + "-" + b.sha256;
}

bool BundleCache::IsCached(const BundleInfo& b) const { return FileSize(DataPath(b)) == b.size; }

int64_t BundleCache::PartialSize(const BundleInfo& b) const { return std::max<int64_t>(0, FileSize(PartialPath(b))); }

bool BundleCache::PreparePartial(const BundleInfo&, std::string& error) const {
  std::error_code ec;
  fs::create_directories(root_ + "/.partial", ec);
  if (ec) return error = "cannot create the bundle cache under " + root_ + ": " + ec.message(), false;
  return true;
}

bool FileMatches(const std::string& path, const BundleInfo& b, std::string& error) {
  std::string digest;
  int64_t size = 0;
  if (!Sha256File(path, digest, size)) return error = "cannot read " + path, false;
  if (size != b.size) return error = "bundle " + b.name + " has " + std::to_string(size) + " bytes, the catalog says " + std::to_string(b.size), false;
  if (digest != b.sha256) return error = "bundle " + b.name + " does not match its SHA-256", false;
  return true;
}

bool BundleCache::Commit(const BundleInfo& b, std::string& error) const {
  const std::string partial = PartialPath(b);
  if (!FileMatches(partial, b, error)) {
    DiscardPartial(b);
    return false;
  }
  const std::string data = DataPath(b);
  const fs::path folder = fs::path(data).parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return error = "cannot create " + folder.string() + ": " + ec.message(), false;
  // Not synced: a killed process loses nothing the kernel holds, and what a
  // power cut might leave damaged is caught when a run first opens the bundle
  // (size and SHA-256 again), discarded and fetched anew. Syncing each bundle
  // on the main thread halved the update's speed on a busy disk.
  if (std::rename(partial.c_str(), data.c_str()) != 0)
    return error = "cannot move " + partial + " into place: " + std::strerror(errno), false;
  return true;
}

void BundleCache::DiscardPartial(const BundleInfo& b) const { ::unlink(PartialPath(b).c_str()); }

void BundleCache::Discard(const BundleInfo& b) const { ::unlink(DataPath(b).c_str()); }

}  // namespace engine::catalog
