/*
 * Asks statvfs for free space, climbing to parent folders until one answers.
 */
#include "engine/catalog/disk_space.h"

#include <sys/statvfs.h>

#include <filesystem>

namespace engine::catalog {

int64_t FreeBytesOn(const std::string& folder) {
  namespace fs = std::filesystem;
  fs::path path = folder.empty() ? fs::path(".") : fs::path(folder);
  for (;;) {
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) == 0) return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
    fs::path parent = path.parent_path();
    // A relative path ends at the current folder: "cache/bundles" tries "cache", then ".", then
    // gives -1.
    if (parent.empty()) parent = path.is_relative() && path != "." ? fs::path(".") : fs::path();
    if (parent.empty() || parent == path) return -1;
    path = parent;
  }
}

}  // namespace engine::catalog
