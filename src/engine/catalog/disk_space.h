// Free space on the file system that holds the bundle cache, and what a
// download lacks of it. Checked before a download starts, so a full disk is
// told as such (bytes needed and free) instead of surfacing as a failed
// write in the middle of a bundle.
// Thread: any; statvfs only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace engine::catalog {

struct DiskShortage {
  int64_t needed = 0;  // bytes the download still has to write
  int64_t free = 0;    // bytes an unprivileged writer may still use there
  std::string folder;  // the folder they are written below
};

// Free bytes for an unprivileged writer on the file system of `folder`, or of
// the nearest folder above it that exists (the cache may not exist yet);
// -1 when it cannot be told.
int64_t FreeBytesOn(const std::string& folder);

// Where a catalog reads free space from: FreeBytesOn, or a stand-in (tests
// make a full disk with one). A negative answer means "unknown": nothing is
// refused on it.
using FreeSpaceSource = std::function<int64_t(const std::string& folder)>;

}  // namespace engine::catalog
