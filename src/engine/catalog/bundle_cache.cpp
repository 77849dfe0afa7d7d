/*
 * Maps each bundle to two paths, a partial download and a stored file, and turns the first into
 * the second only after a full size and digest check. A download claims and writes the partial,
 * then Commit verifies and renames it; BytesToFetch takes the same path for a partial that is
 * already complete. The object keeps only its root, so the files on disk are its state. The claims
 * are the exception: they are shared by the whole process under one mutex.
 */
#include "engine/catalog/bundle_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "engine/catalog/content_digest.h"

namespace engine::catalog {
namespace fs = std::filesystem;
namespace {

// Claims are taken and let go by download lanes on workers.
std::mutex& ClaimsMutex() {
  static std::mutex mutex;
  return mutex;
}

// A multiset, so a path claimed twice stays claimed until both claims are released. Touch it only
// with ClaimsMutex held.
std::multiset<std::string>& Claims() {
  static std::multiset<std::string> claims;
  return claims;
}

bool Claimed(const std::string& path) {
  std::lock_guard lock(ClaimsMutex());
  return Claims().contains(path);
}

bool IsLowerHex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "<bundle name as hex>-<sha256 hex>", the only names the cache gives partials.
bool IsPartialName(std::string_view name) {
  // Hex digits hold no dash, so the last dash splits the two parts. "6162-" followed by 64 hex
  // digits passes; a name with nothing before the dash fails, because IsLowerHex refuses an empty
  // part.
  size_t dash = name.rfind('-');
  return dash != std::string_view::npos && IsLowerHex(name.substr(0, dash)) && name.size() - dash - 1 == 64 &&
         IsLowerHex(name.substr(dash + 1));
}

// Gives -1 for a missing path or anything but a regular file, which keeps "no file" apart from an
// empty one of size 0.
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

int64_t BundleCache::BytesToFetch(const BundleInfo& b) const {
  const int64_t have = PartialSize(b);
  // With 300 of 1000 bytes present the answer is 700. Only an unclaimed partial of at least full
  // size goes on to Commit, so this query can rename or delete files although it is const.
  if (have < b.size || b.size <= 0 || Claimed(PartialPath(b))) return std::max<int64_t>(0, b.size - have);
  std::string error;
  return Commit(b, error) ? 0 : b.size;
}

bool BundleCache::PreparePartial(const BundleInfo&, std::string& error) const {
  std::error_code ec;
  fs::create_directories(root_ + "/.partial", ec);
  if (ec) return error = "cannot create the bundle cache under " + root_ + ": " + ec.message(), false;
  return true;
}

bool FileMatches(const std::string& path, const BundleInfo& b, std::string& error) {
  std::string digest;
  int64_t size = 0;
  // The size is compared before the digest, so a cut-off file is reported by its length and not as
  // a digest mismatch.
  if (!Sha256File(path, digest, size)) return error = "cannot read " + path, false;
  if (size != b.size) return error = "bundle " + b.name + " has " + std::to_string(size) + " bytes, the catalog says " + std::to_string(b.size), false;
  if (digest != b.sha256) return error = "bundle " + b.name + " does not match its SHA-256", false;
  return true;
}

// The check comes before the rename, as IsCached later looks at the size alone. Both paths lie
// under the same root, and the rename replaces an older file of that name in one step.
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

int64_t BundleCache::RemovePartialsExcept(const std::vector<BundleInfo>& kept) const {
  std::set<std::string> keep;
  for (const BundleInfo& b : kept) keep.insert(PartialPath(b));
  int64_t removed = 0;
  std::error_code ec;
  // A missing folder sets ec, so the loop does not run and the result is 0. Paths compare as plain
  // strings because PartialPath builds them from the same root and folder.
  for (fs::directory_iterator it(root_ + "/.partial", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    if (!IsPartialName(it->path().filename().string()) || keep.contains(path) || Claimed(path)) continue;
    // Measured before the unlink, since the size cannot be read afterwards; only files really
    // removed are counted.
    const int64_t size = FileSize(path);
    if (size >= 0 && ::unlink(path.c_str()) == 0) removed += size;
  }
  return removed;
}

void BundleCache::ClaimPartial(const std::string& partialPath) {
  std::lock_guard lock(ClaimsMutex());
  Claims().insert(partialPath);
}

void BundleCache::ReleasePartial(const std::string& partialPath) {
  std::lock_guard lock(ClaimsMutex());
  // Erasing by iterator drops one claim; erasing by value would drop every claim on the path. A
  // path without a claim is ignored.
  if (auto it = Claims().find(partialPath); it != Claims().end()) Claims().erase(it);
}

}  // namespace engine::catalog
