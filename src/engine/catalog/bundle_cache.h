// The bundle cache: downloaded bundles kept under the writable data folder as
//   <root>/<bundle name as hex>/<sha256 hex>/__data
// with downloads in progress kept apart as
//   <root>/.partial/<bundle name as hex>-<sha256 hex>
// so that a "__data" file is only ever a whole bundle: a download is checked
// (size and SHA-256) before it is renamed into place. A kill at any moment
// leaves either no "__data" or a whole verified one, and at most a partial
// file to resume. Files are not synced to the disk: after a power cut a
// bundle is checked again when a run first opens it (Catalog), so a damaged
// one is discarded and fetched, never loaded.
// Thread: any; the download lanes (fetch_lanes.h) use it on workers, each on
// files of its own bundle. The claims of partials are shared under a lock.
// Failures are false results with an error text; nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/catalog_data.h"

namespace engine::catalog {

class BundleCache {
 public:
  explicit BundleCache(std::string root) : root_(std::move(root)) {}

  const std::string& Root() const { return root_; }
  static std::string NameHex(std::string_view name);
  std::string DataPath(const BundleInfo& bundle) const;
  std::string PartialPath(const BundleInfo& bundle) const;

  // A "__data" of the catalog's size is there (its digest was checked when it was stored).
  bool IsCached(const BundleInfo& bundle) const;
  // Bytes of the partial download, 0 when there is none.
  int64_t PartialSize(const BundleInfo& bundle) const;
  // Bytes still to fetch for a bundle that is not cached. A partial of full
  // size (or more) is checked first: moved into place when it is the bundle,
  // removed when it is not, so wrong bytes never count as downloaded. A
  // partial a download of this process is writing is only measured.
  int64_t BytesToFetch(const BundleInfo& bundle) const;
  // Creates the partial folder; false when the cache cannot be written.
  bool PreparePartial(const BundleInfo& bundle, std::string& error) const;
  // Checks the partial download against the catalog and moves it into place.
  // A partial of the wrong size or digest is removed; false then.
  bool Commit(const BundleInfo& bundle, std::string& error) const;
  void DiscardPartial(const BundleInfo& bundle) const;
  // Removes a stored bundle found to be damaged.
  void Discard(const BundleInfo& bundle) const;

  // Removes the partial downloads of bundles not in `kept` (those stay, a
  // download continues them) and of none that a download of this process is
  // writing. Returns the bytes removed.
  int64_t RemovePartialsExcept(const std::vector<BundleInfo>& kept) const;

  // Partials being written by a download of this process, whichever catalog
  // runs it: RemovePartialsExcept leaves them. Each claim is released once.
  static void ClaimPartial(const std::string& partialPath);
  static void ReleasePartial(const std::string& partialPath);

 private:
  std::string root_;
};

// Checks a file's length and SHA-256 against the catalog's.
bool FileMatches(const std::string& path, const BundleInfo& bundle, std::string& error);

}  // namespace engine::catalog
