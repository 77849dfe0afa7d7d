// The content catalog: which assets exist, which bundles hold them, and
// where those bundles come from (the packaged content folder, or a delivery
// host through the bundle cache).
//
// Thread: main thread only. Web requests run on the download lanes'
// workers (fetch_lanes.h): bundles are checked and stored there, and the
// catalog's own files checked there; operations end on the main thread.
// Every operation returns an Operation handle (catalog_operation.h) that the
// caller releases when done with it. Failures are Failed operations with a
// reason, and each is also logged as one error line tagged "[Catalog]".
//
// Trust: the packaged catalog and any downloaded one must match their hash
// file and carry valid signatures for the configured public key; a catalog
// that does not is never made active. A bundle is checked (size and SHA-256
// against the catalog) before it is stored in the cache and the first time it
// is opened in a run; a wrong one is discarded and fetched again.
// A downloaded catalog must also be at least as new (its content sequence)
// as both the packaged catalog and the active one, unless it is signed as a
// rollback of that content; while a rollback is active, what it withdrew (a
// sequence up to its "rollbackOf", or a rollback of less) is refused too. A
// refused one is reported to the stale catalog handler and not fetched again
// in the run.
//
// Requests: every request of the catalog (hash files, catalog files, bundles)
// goes through the one request hook, which may change its address and
// headers; a repeated request for the same address goes through it again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/bundle_cache.h"
#include "engine/catalog/catalog_data.h"
#include "engine/catalog/catalog_operation.h"
#include "engine/catalog/content_bundle.h"
#include "engine/catalog/disk_space.h"
#include "engine/catalog/fetch_lanes.h"
#include "engine/web/web_request.h"

namespace platform {
class Settings;
}

namespace engine::catalog {

class AssetStore;

// One asset, or one bundle it depends on.
struct ResourceLocation {
  std::string primaryKey;  // the asset's key, or the bundle's name
  std::string internalId;  // the entry in its bundle, or the bundle's location
  std::string type;        // the asset's type, or "bundle"
  std::vector<ResourceLocation> dependencies;  // an asset's bundles, holder first
};

// A loaded asset: its serialized bytes and type. Its bundles stay open until
// the operation that produced it is released.
struct LoadedAsset {
  std::string key;
  std::string type;
  std::vector<uint8_t> bytes;
};

struct CatalogConfig {
  std::string contentFolder;  // packaged content: catalog.json, catalog.hash, bundles
  std::string dataFolder;     // writable; holds the catalog cache and the bundle cache
  std::string inPackVersion;  // names the downloaded catalog: catalog_<version>.json/.hash
  TrustSettings trust;
  // A request gives up connecting after connectTimeout, and gives up once no
  // byte has arrived for stallTimeout: a dead host is left quickly, a slow
  // one that keeps sending is never cut.
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds stallTimeout{5000};
  // Tries per bundle in one download that moved no bytes. A try that moved
  // some is resumed from there without using one, up to bundleFetchLimit
  // requests of the bundle in all.
  int bundleAttempts = 3;
  int bundleFetchLimit = 64;
  // Bundles of one download fetched at the same time (each over its own connection).
  int parallelDownloads = 4;
  // Free space of the bundle cache's file system; FreeBytesOn when empty.
  FreeSpaceSource freeSpace;

  // trust from "content.signing_public_key" and "content.allow_unsigned".
  static TrustSettings TrustFromSettings(const platform::Settings& settings);
  // The time limits from "content.connect_timeout_ms" and "content.stall_timeout_ms"
  // (positive milliseconds; absent: the defaults above).
  void ReadTimeouts(const platform::Settings& settings);
};

// A downloaded catalog refused as older than the content in use.
struct StaleCatalog {
  std::string source;   // its address, or the cached file
  int64_t offered = 0;  // its content sequence
  int64_t current = 0;  // the content in use
};

class Catalog {
 public:
  static constexpr const char* kCatalogCacheFolder = "com.tembra.catalogs";
  static constexpr const char* kBundleCacheFolder = "com.tembra.bundles";

  explicit Catalog(CatalogConfig config);
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // The process's catalog; null until one is installed.
  static Catalog* Instance();
  static void SetInstance(Catalog* catalog);

  // Set before Initialize: every request of the catalog goes through it, on
  // the main thread for the catalog's files and on a download lane's worker
  // for bundles (fetch_lanes.h), so it must be safe to call from any thread.
  void SetRequestHook(web::RequestHook hook);
  // Called for each downloaded catalog refused as older content.
  void SetStaleCatalogHandler(std::function<void(const StaleCatalog&)> handler) { onStale_ = std::move(handler); }

  // Activates the downloaded catalog when it is present and trusted, else
  // the packaged one. Fails only when neither is usable. Then removes what
  // killed runs left: temporaries of catalog saves, and partial downloads of
  // bundles the active catalog does not name.
  Operation<bool> Initialize();
  bool IsInitialized() const { return active_.has_value(); }
  const CatalogData* Active() const { return active_ ? &*active_ : nullptr; }
  // The content sequence a downloaded catalog must reach: the higher of the
  // packaged catalog's and the active one's.
  int64_t CurrentSequence() const;
  // The SHA-256 of the active catalog's bytes (line 1 of its hash file).
  const std::string& ActiveHash() const { return activeHash_.catalogSha256; }

  // Fetches the remote hash file; the result lists the catalog ids whose
  // remote version differs from the active one (empty when current, or when
  // the active catalog names no remote catalog).
  Operation<std::vector<std::string>> CheckForCatalogUpdates();
  // Fetches the remote catalog announced by the last check, verifies it,
  // stores it in the catalog cache and makes it active. The result lists the
  // updated ids.
  Operation<std::vector<std::string>> UpdateCatalogs(std::vector<std::string> catalogIds);

  // Bytes still to fetch for everything the keys (asset keys or labels) need.
  // Fails when no key names anything.
  Operation<int64_t> GetDownloadSize(const std::vector<std::string>& keys);
  // What fetching the keys' missing bundles would lack of free space on the
  // bundle cache's file system; nullopt when they fit or it cannot be told.
  // A download is refused up front for the same reason, and after a failed
  // one this tells a full disk from a network fault.
  std::optional<DiskShortage> SpaceShortage(const std::vector<std::string>& keys);
  // Fetches into the bundle cache every remote bundle the keys need (union);
  // PercentComplete() is the fraction of those bytes received. Fails at once,
  // fetching nothing, when the bundles do not fit in the free space.
  Operation<bool> DownloadDependencies(const std::vector<std::string>& keys);
  Operation<bool> DownloadDependencies(const std::vector<ResourceLocation>& locations);

  // The locations of the assets a key (asset key or label) names; fails when none.
  Operation<std::vector<ResourceLocation>> LoadResourceLocations(std::string_view key);
  Operation<std::vector<ResourceLocation>> LoadResourceLocations(const std::vector<std::string>& keys);

  // Loads an asset's bytes, fetching its remote bundles first when needed.
  Operation<LoadedAsset> LoadAsset(std::string_view key);

  // Folders under the data folder.
  std::string CacheCatalogFolder() const;
  std::string BundleCacheFolder() const { return cache_.Root(); }
  std::string CachedCatalogPath() const;
  std::string CachedHashPath() const;

  // The catalog's assets as engine objects (asset_store.h).
  AssetStore& Assets();

  // Open references of a bundle (0 when closed); for inspection and tests.
  int BundleReferences(std::string_view bundleName) const;

  // A catalog that passed every check, not yet active.
  struct Checked {
    CatalogData data;
    HashFile hash;
  };

 private:
  struct OpenBundle {
    std::string name;
    std::unique_ptr<BundleReader> reader;
    int references = 0;
  };

  bool Activate(std::string_view json, std::string_view hashText, bool downloaded, const std::string& source,
                std::string& error);
  std::optional<Checked> Prepare(std::string_view json, std::string_view hashText, bool downloaded,
                                 const std::string& source, std::string& error) const;
  bool RefuseIfOlder(const Checked& offered, const std::string& source, std::string& error) const;
  bool StoreDownloadedCatalog(std::string_view json, std::string_view hashText, std::string& error);
  void RemoveLeftovers();
  std::vector<const AssetInfo*> AssetsFor(std::string_view key) const;
  std::vector<const BundleInfo*> BundlesFor(const std::vector<const AssetInfo*>& assets) const;
  ResourceLocation LocationOf(const AssetInfo& asset) const;
  std::vector<const BundleInfo*> MissingRemote(const std::vector<const BundleInfo*>& bundles) const;
  Operation<bool> StartDownload(std::vector<const BundleInfo*> bundles);
  std::optional<DiskShortage> ShortageFor(const std::vector<const BundleInfo*>& bundles);
  std::optional<Operation<bool>> RefuseWithoutSpace(const std::vector<const BundleInfo*>& bundles);
  // A catalog file as a worker found it.
  struct Fetched {
    std::string url;
    bool ok = false;
    std::string failure;  // why the fetch failed
    std::string body;
    std::optional<HashFile> hash;    // a hash file that parsed and verified
    std::optional<Checked> checked;  // a catalog that verified and parsed
    std::string error;               // why a check refused it
  };
  void FetchChecked(std::string url, web::GetOptions options, std::function<void(Fetched&)> check,
                    std::function<void(Fetched)> then);
  std::optional<Checked> Admit(Checked checked, const std::string& source, std::string& error) const;
  void SetTimeLimits(web::GetOptions& options) const;
  std::string BundlePath(const BundleInfo& bundle) const;
  bool Acquire(const BundleInfo& bundle, std::string& error);
  void ReleaseBundle(const std::string& name);
  void LoadWhenLocal(Operation<LoadedAsset> op, AssetInfo asset, bool mayFetch);
  void LoadFromBundles(Operation<LoadedAsset> op, const AssetInfo& asset, bool mayFetch);

  CatalogConfig config_;
  BundleCache cache_;
  web::RequestHook hook_;
  std::optional<CatalogData> active_;
  HashFile activeHash_;
  std::optional<HashFile> announcedHash_;  // from the last successful check
  int64_t packagedSequence_ = 0;
  std::function<void(const StaleCatalog&)> onStale_;
  // Digests of catalogs refused as older in this run: a check that finds one
  // again reports the catalog as current instead of fetching it once more.
  mutable std::set<std::string, std::less<>> refusedOlder_;
  std::map<std::string, OpenBundle, std::less<>> open_;  // by file path
  std::set<std::string, std::less<>> verified_;  // bundle paths checked in this run
  std::shared_ptr<FetchLanes> lanes_;  // bundle downloads, off the main thread
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // Destroyed first: its assets let go of bundles in open_.
  std::unique_ptr<AssetStore> assets_;
};

}  // namespace engine::catalog
