/*
 * Decides which content catalog is in use, brings in newer ones, and turns asset keys into bundles
 * that are downloaded, verified and read. Initialize comes first; CheckForCatalogUpdates then
 * records an announced hash, without which UpdateCatalogs fails. A load finds its asset's bundles,
 * fetches those not stored, opens them under reference counts and gives the references back when
 * its operation is released. Asset and bundle pointers point into the active catalog and die when
 * it is replaced, so work that outlasts a call copies what it needs.
 */
#include "engine/catalog/catalog.h"

#include <algorithm>
#include <cstdio>

#include "engine/catalog/asset_store.h"
#include "engine/debug.h"
#include "engine/main_thread.h"
#include "engine/web/host_scores.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace engine::catalog {
namespace {

// Upper limits in bytes for the two catalog downloads held in memory: 4096 for the hash file and
// 32 << 20 = 33554432 for the catalog itself.
constexpr size_t kMaxHashFile = 4096;
constexpr size_t kMaxCatalogFile = 32u << 20;

// Not owned. SetInstance stores it, and the destructor clears it only when it still points to the
// catalog being destroyed.
Catalog* g_instance = nullptr;

void LogFailure(const std::string& message) { Debug::LogError("[Catalog] " + message); }

bool ReadSmallFile(const std::string& path, std::string& out) { return platform::ReadTextFile(path, out); }

// The bytes are verified against the hash file before ParseCatalog sees them, so a refused catalog
// is never parsed. It uses nothing but its arguments, which lets UpdateCatalogs run it on a
// worker.
std::optional<Catalog::Checked> CheckCatalog(std::string_view json, std::string_view hashText, const TrustSettings& trust,
                                    std::string& error) {
  auto hash = ParseHashFile(hashText, error);
  if (!hash || !VerifyCatalogBytes(json, *hash, trust, error)) return std::nullopt;
  auto data = ParseCatalog(json, error);
  if (!data) return std::nullopt;
  return Catalog::Checked{std::move(*data), std::move(*hash)};
}

}  // namespace

TrustSettings CatalogConfig::TrustFromSettings(const platform::Settings& settings) {
  TrustSettings trust;
  trust.publicKeyHex = settings.GetString("content.signing_public_key");
  trust.allowUnsigned = settings.GetBool("content.allow_unsigned", false);
  return trust;
}

// A setting that is absent leaves the timeout the config already has.
void CatalogConfig::ReadTimeouts(const platform::Settings& settings) {
  if (auto ms = settings.OptionalInt("content.connect_timeout_ms")) connectTimeout = std::chrono::milliseconds(*ms);
  if (auto ms = settings.OptionalInt("content.stall_timeout_ms")) stallTimeout = std::chrono::milliseconds(*ms);
}

namespace {
// The values are matched by position, so their order must follow the order of the fields in
// FetchSettings.
FetchSettings FetchSettingsOf(const CatalogConfig& c) {
  return {c.connectTimeout, c.stallTimeout, c.bundleAttempts, c.bundleFetchLimit, c.parallelDownloads};
}
}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// config_ must therefore be declared before cache_, and both before lanes_, because each later one
// reads the earlier ones.
Catalog::Catalog(CatalogConfig config)
    : config_(std::move(config)),
      cache_(config_.dataFolder + "/" + kBundleCacheFolder),
      lanes_(std::make_shared<FetchLanes>(FetchSettingsOf(config_), cache_)) {}

// The order matters. The store refers to this catalog, so it goes first, while alive_ still lets
// release callbacks reach open_. alive_ ends before the lanes shut down, so a completion arriving
// from then on finds it expired and leaves the catalog alone.
Catalog::~Catalog() {
  assets_.reset();
  alive_.reset();
  lanes_->Shutdown();
  if (g_instance == this) g_instance = nullptr;
}

Catalog* Catalog::Instance() { return g_instance; }
void Catalog::SetInstance(Catalog* catalog) { g_instance = catalog; }

// Created on first use; the reference stays good until the catalog is destroyed.
AssetStore& Catalog::Assets() {
  if (!assets_) assets_ = std::make_unique<AssetStore>(*this);
  return *assets_;
}

std::string Catalog::CacheCatalogFolder() const { return config_.dataFolder + "/" + kCatalogCacheFolder; }
// The packaged version is part of the name, so a build with another version does not pick up this
// one's download. Version "1.2" gives catalog_1.2.json. RemoveLeftovers relies on the "catalog_"
// prefix.
std::string Catalog::CachedCatalogPath() const { return CacheCatalogFolder() + "/catalog_" + config_.inPackVersion + ".json"; }
std::string Catalog::CachedHashPath() const { return CacheCatalogFolder() + "/catalog_" + config_.inPackVersion + ".hash"; }

// Nothing changes unless Prepare accepts the catalog, so a refusal leaves the one in use. The
// announced hash is dropped on success because it was found by comparing with the catalog just
// replaced.
bool Catalog::Activate(std::string_view json, std::string_view hashText, bool downloaded, const std::string& source,
                       std::string& error) {
  auto checked = Prepare(json, hashText, downloaded, source, error);
  if (!checked) return false;
  active_ = std::move(checked->data);
  activeHash_ = std::move(checked->hash);
  announcedHash_.reset();
  return true;
}

std::optional<Catalog::Checked> Catalog::Prepare(std::string_view json, std::string_view hashText, bool downloaded,
                                                 const std::string& source, std::string& error) const {
  auto checked = CheckCatalog(json, hashText, config_.trust, error);
  // A packaged catalog is done after its own checks; the tests for missing packaged bundles and
  // for age apply to downloaded ones only.
  if (!checked || !downloaded) return checked;
  return Admit(std::move(*checked), source, error);
}

// What a downloaded catalog that passed its own checks must meet on this installation.
std::optional<Catalog::Checked> Catalog::Admit(Checked checked, const std::string& source, std::string& error) const {
  // A downloaded catalog may only name packaged bundles this installation has.
  for (const BundleInfo& b : checked.data.bundles)
    if (!b.IsRemote() && !platform::FileExists(config_.contentFolder + "/" + b.location))
      return error = "it names packaged bundle " + b.name + " that this installation lacks", std::nullopt;
  // Kept last because a refusal here has lasting effects: it records the digest and calls
  // onStale_. A catalog already refused for a missing bundle must not count as an older one.
  if (RefuseIfOlder(checked, source, error)) return std::nullopt;
  return checked;
}

// The packaged catalog counts even when another is active: packaged 7 and active 9 give 9,
// packaged 7 and no active catalog give 7.
int64_t Catalog::CurrentSequence() const { return std::max(packagedSequence_, active_ ? active_->sequence : 0); }

// Signed but older content is what a stale mirror or a replay serves: it
// never replaces what this installation already has, unless its signer
// marked it as a rollback of that content.
bool Catalog::RefuseIfOlder(const Checked& offered, const std::string& source, std::string& error) const {
  const int64_t current = CurrentSequence();
  const CatalogData& data = offered.data;
  // The recorded digest lets CheckForCatalogUpdates answer "no update" the next time the same
  // catalog is offered. Returns true, meaning refused, so callers can return its result directly.
  auto refuse = [&](std::string why) {
    refusedOlder_.insert(offered.hash.catalogSha256);
    error = std::move(why) + ", as a stale mirror or a replay would serve";
    if (onStale_) onStale_(StaleCatalog{source, data.sequence, current});
    return true;
  };
  // A rollback in use withdrew everything up to what it names: that content
  // never comes back, unless a later rollback covers at least as much.
  if (const std::optional<int64_t> withdrawn = active_ ? active_->rollbackOf : std::nullopt;
      withdrawn && (data.rollbackOf ? *data.rollbackOf < *withdrawn : data.sequence <= *withdrawn))
    return refuse("it is content (sequence " + std::to_string(data.sequence) +
                  ") that the rollback in use withdrew (content up to sequence " + std::to_string(*withdrawn) + ")");
  // With content withdrawn up to 9, what gets this far is an ordinary catalog of sequence 10 or
  // more, or a rollback that covers 9 or more. It must still pass the comparison with the current
  // sequence.
  switch (OrderAgainst(data, current)) {
    case CatalogOrder::NotOlder:
      return false;
    case CatalogOrder::Rollback:
      Debug::Log("[Catalog] the catalog " + source + " is signed as a rollback of content up to sequence " +
                 std::to_string(*data.rollbackOf) + ": its sequence " + std::to_string(data.sequence) +
                 " replaces sequence " + std::to_string(current));
      return false;
    case CatalogOrder::Older:
      break;
  }
  return refuse("it is older content (sequence " + std::to_string(data.sequence) + ") than the content in use (sequence " +
                std::to_string(current) + ")");
}

// Activates the packaged catalog, then lets a downloaded one replace it if it passes. One usable
// catalog is enough for success, even if the packaged one failed. All the work is done before the
// return, so the operation comes back finished.
Operation<bool> Catalog::Initialize() {
  auto op = Operation<bool>::Start();
  std::string json, hash, error;
  const std::string packaged = config_.contentFolder + "/catalog.json";
  if (!ReadSmallFile(packaged, json) || !ReadSmallFile(config_.contentFolder + "/catalog.hash", hash))
    error = "cannot read the packaged catalog " + packaged;
  else if (!Activate(json, hash, false, packaged, error))
    error = "the packaged catalog is refused: " + error;
  if (!error.empty()) LogFailure(error);
  // Taken between the two activations. Any later and it would hold the downloaded catalog's
  // sequence; any earlier and the age check of the downloaded catalog would have nothing to
  // compare with.
  packagedSequence_ = active_ ? active_->sequence : 0;

  const std::string cachedJson = CachedCatalogPath(), cachedHash = CachedHashPath();
  // One file of the pair is enough to enter, so half a pair is reported instead of passing
  // unnoticed.
  if (platform::FileExists(cachedJson) || platform::FileExists(cachedHash)) {
    // Kept apart from error, so that when no catalog is usable the operation reports why the
    // packaged one failed.
    std::string cachedError;
    if (!ReadSmallFile(cachedJson, json) || !ReadSmallFile(cachedHash, hash)) cachedError = "it cannot be read";
    if (cachedError.empty() && Activate(json, hash, true, cachedJson, cachedError)) {
      Debug::Log("[Catalog] using the downloaded catalog " + cachedJson);
    } else {
      // Kept as it is: a later update replaces it, and nothing cached is lost.
      LogFailure("the downloaded catalog " + cachedJson + " is not used (" + cachedError + "); " +
                 (active_ ? "the packaged catalog stays active" : "no catalog is active"));
    }
  }
  // Needs an active catalog, since its bundle list decides which partials are kept.
  if (active_) RemoveLeftovers();
  if (active_) op.Succeed(true);
  else op.Fail(error.empty() ? "no catalog is usable" : error, false);
  return op;
}

// What runs killed mid-write left: temporaries of catalog saves, and the
// partial downloads of bundles the active catalog no longer names (a new
// build or update moved on). Partials of bundles it names stay: downloads
// continue them.
void Catalog::RemoveLeftovers() {
  // Matches the names StoreDownloadedCatalog writes before its renames, such as
  // catalog_1.2.json.new, whatever the version. The finished pair has no ".new" and stays.
  int temporaries = platform::RemoveLeftoverTemporaries(CacheCatalogFolder(), [](std::string_view name) {
    return name.starts_with("catalog_") && (name.ends_with(".json.new") || name.ends_with(".hash.new"));
  });
  if (temporaries > 0)
    Debug::Log("[Catalog] removed " + std::to_string(temporaries) + " temporary files of interrupted catalog saves");
  std::vector<BundleInfo> remote;
  for (const BundleInfo& b : active_->bundles)
    if (b.IsRemote()) remote.push_back(b);
  if (int64_t bytes = cache_.RemovePartialsExcept(remote); bytes > 0)
    Debug::Log("[Catalog] removed " + std::to_string(bytes) + " bytes of partial downloads of bundles the catalog no longer names");
}

// The catalog's own files are fetched and checked off the main thread too:
// `check` runs on a worker with the answer, `then` on the main thread with
// what it found, unless the catalog is gone by then.
void Catalog::FetchChecked(std::string url, web::GetOptions options, std::function<void(Fetched&)> check,
                           std::function<void(Fetched)> then) {
  // `check` runs on a worker with no test that the catalog still exists, so it must not touch the
  // catalog; callers give it copies. The weak pointer is tested in the posted task, which is why
  // `then` may use members.
  std::weak_ptr<int> alive = alive_;
  lanes_->Fetch(std::move(url), std::move(options), [alive, check, then](const web::WebRequest& r) {
    const web::WebResult& result = r.Result();
    auto fetched = std::make_shared<Fetched>();
    fetched->url = result.url;
    fetched->ok = result.Ok();
    if (fetched->ok) fetched->body = result.body;
    else fetched->failure = std::string(WebStatusName(result.status)) + " " + result.error;
    // After a failed fetch `check` is skipped, but `then` still runs and finds ok false and the
    // reason in failure.
    if (fetched->ok) check(*fetched);
    MainThread::Post([alive, then, fetched] {
      if (!alive.expired()) then(std::move(*fetched));
    });
  });
}

void Catalog::SetTimeLimits(web::GetOptions& options) const {
  options.connectTimeout = config_.connectTimeout;
  options.stallTimeout = config_.stallTimeout;
}

// Fetches only the small hash file and compares its digest with the active one. An empty list
// means nothing new; otherwise the list holds the id of the catalog in use and the new hash is
// kept for UpdateCatalogs.
Operation<std::vector<std::string>> Catalog::CheckForCatalogUpdates() {
  auto op = Operation<std::vector<std::string>>::Start();
  if (!active_) {
    op.Fail("the catalog is not initialised");
    return op;
  }
  // A catalog that names no remote address has no updates to look for, which is a success and not
  // an error.
  if (active_->remoteCatalog.empty()) {
    op.Succeed({});
    return op;
  }
  web::GetOptions options;
  SetTimeLimits(options);
  options.maxMemoryBody = kMaxHashFile;
  // The trust settings are captured by value for the worker. A hash that fails verification is
  // reset, so the main thread sees either a verified hash or none, with the reason in f.error.
  auto check = [trust = config_.trust](Fetched& f) {
    f.hash = ParseHashFile(f.body, f.error);
    if (f.hash && !VerifyHashFile(*f.hash, trust, f.error)) f.hash.reset();
  };
  FetchChecked(active_->remoteCatalog + ".hash", std::move(options), check, [this, op](Fetched f) mutable {
    std::string error;
    if (!f.ok) {
      error = "cannot fetch the catalog hash " + f.url + ": " + f.failure;
    } else if (f.hash) {
      // Compared when the answer arrives, not when the request starts, because the active catalog
      // may have changed in between.
      if (!active_ || f.hash->catalogSha256 == activeHash_.catalogSha256) return op.Succeed({});
      if (refusedOlder_.contains(f.hash->catalogSha256)) {
        Debug::Log("[Catalog] the remote catalog " + f.url + " is the older one refused before; the catalog in use stays");
        return op.Succeed({});
      }
      // Only the hash is taken over here; the catalog in use stays until UpdateCatalogs has
      // fetched and admitted the new one.
      announcedHash_ = std::move(*f.hash);
      return op.Succeed({active_->catalogId});
    } else {
      error = "the remote catalog hash " + f.url + " is refused: " + f.error;
    }
    LogFailure(error);
    op.Fail(error);
  });
  return op;
}

// Needs a check that announced a hash. The ids do not select anything: they come back unchanged as
// the result, and what is fetched depends on the active catalog's remote address.
Operation<std::vector<std::string>> Catalog::UpdateCatalogs(std::vector<std::string> catalogIds) {
  auto op = Operation<std::vector<std::string>>::Start();
  if (!active_ || !announcedHash_ || active_->remoteCatalog.empty()) {
    op.Fail("no newer catalog was announced by a check");
    return op;
  }
  web::GetOptions options;
  SetTimeLimits(options);
  options.maxMemoryBody = kMaxCatalogFile;
  // A copy of the announced hash, so the download is checked against, and stored with, the hash
  // known at the start even if another check replaces announcedHash_ meanwhile.
  const std::string hashText = SerializeHashFile(*announcedHash_);
  // The digest, the signatures and the parse on a worker; what depends on the
  // catalog in use, on the main thread. Checked in full before anything is
  // stored, stored before it is made active.
  auto check = [trust = config_.trust, hashText](Fetched& f) { f.checked = CheckCatalog(f.body, hashText, trust, f.error); };
  FetchChecked(active_->remoteCatalog + ".json", std::move(options), check,
               [this, op, hashText, ids = std::move(catalogIds)](Fetched f) mutable {
                 std::string error;
                 if (!f.ok) {
                   error = "cannot fetch the catalog " + f.url + ": " + f.failure;
                 } else {
                   // Each step runs only if the one before passed: worker checks, Admit, then
                   // storing. On a failure the active catalog and the announced hash both stay, so
                   // the update can be tried again without a new check.
                   std::optional<Checked> admitted;
                   if (f.checked) admitted = Admit(std::move(*f.checked), f.url, f.error);
                   if (admitted && StoreDownloadedCatalog(f.body, hashText, f.error)) {
                     // Replaces the catalog that earlier AssetInfo and BundleInfo pointers refer
                     // to; none of them may be used after this.
                     active_ = std::move(admitted->data);
                     activeHash_ = std::move(admitted->hash);
                     announcedHash_.reset();
                     return op.Succeed(ids);
                   }
                   error = "the catalog " + f.url + " is not made active: " + f.error;
                 }
                 LogFailure(error);
                 op.Fail(error);
               });
  return op;
}

// Both files are written in full beside their names first, so a full disk
// or a stop mid-write leaves the previous pair as it was.
bool Catalog::StoreDownloadedCatalog(std::string_view json, std::string_view hashText, std::string& error) {
  const std::string jsonPath = CachedCatalogPath(), hashPath = CachedHashPath();
  if (!platform::CreateDirectories(CacheCatalogFolder()) || !platform::WriteFileAtomic(jsonPath + ".new", json) ||
      !platform::WriteFileAtomic(hashPath + ".new", hashText)) {
    // The catalog text may have been written before the hash file failed, so its temporary is
    // removed to give the space back.
    platform::RemoveFile(jsonPath + ".new");
    return error = "cannot write the catalog cache in " + CacheCatalogFolder(), false;
  }
  if (std::rename((jsonPath + ".new").c_str(), jsonPath.c_str()) != 0 ||
      std::rename((hashPath + ".new").c_str(), hashPath.c_str()) != 0)
    return error = "cannot move the downloaded catalog into " + CacheCatalogFolder(), false;
  return true;
}

// Matches a key or a label and keeps catalog order. An asset appears once even if both match, and
// the list is empty without an active catalog.
std::vector<const AssetInfo*> Catalog::AssetsFor(std::string_view key) const {
  std::vector<const AssetInfo*> out;
  if (!active_) return out;
  for (const AssetInfo& a : active_->assets)
    if (a.key == key || std::find(a.labels.begin(), a.labels.end(), key) != a.labels.end()) out.push_back(&a);
  return out;
}

// Each asset's own bundle comes before its dependencies, and LoadFromBundles depends on that
// order. Assets in x and y that share dependency s give x, s, y. Names the catalog does not know
// are skipped. An active catalog is required unless the list is empty.
std::vector<const BundleInfo*> Catalog::BundlesFor(const std::vector<const AssetInfo*>& assets) const {
  std::vector<const BundleInfo*> out;
  auto add = [&](const std::string& name) {
    const BundleInfo* b = active_->FindBundle(name);
    if (b && std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
  };
  for (const AssetInfo* a : assets) {
    add(a->bundle);
    for (const auto& d : a->dependencies) add(d);
  }
  return out;
}

// Packaged bundles are left out, as they are never downloaded; the order of the rest is kept.
std::vector<const BundleInfo*> Catalog::MissingRemote(const std::vector<const BundleInfo*>& bundles) const {
  std::vector<const BundleInfo*> out;
  for (const BundleInfo* b : bundles)
    if (b->IsRemote() && !cache_.IsCached(*b)) out.push_back(b);
  return out;
}

// Each dependency carries the bundle's name and location, the pair DownloadDependencies later
// compares with the active catalog.
ResourceLocation Catalog::LocationOf(const AssetInfo& asset) const {
  ResourceLocation location{asset.key, asset.entry, asset.type, {}};
  for (const BundleInfo* b : BundlesFor({&asset})) location.dependencies.push_back({b->name, b->location, "bundle", {}});
  return location;
}

namespace {
// Keeps the order of first appearance. Comparing pointers is enough to find duplicates because all
// lists point into the same active catalog.
std::vector<const AssetInfo*> Union(const std::vector<std::vector<const AssetInfo*>>& lists) {
  std::vector<const AssetInfo*> out;
  for (const auto& list : lists)
    for (const AssetInfo* a : list)
      if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  return out;
}

std::string JoinKeys(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : ", ") + k;
  return out;
}
}  // namespace

// Counts each missing bundle once, whatever number of keys lead to it. One of 1000 bytes with 300
// already fetched and an untouched one of 500 give 700 + 500 = 1200. It fails only when no key
// matches at all; an unknown key among known ones adds nothing.
Operation<int64_t> Catalog::GetDownloadSize(const std::vector<std::string>& keys) {
  auto op = Operation<int64_t>::Start();
  std::vector<std::vector<const AssetInfo*>> lists;
  for (const auto& k : keys) lists.push_back(AssetsFor(k));
  auto assets = Union(lists);
  if (assets.empty()) {
    std::string error = "no asset has the key or label " + JoinKeys(keys);
    LogFailure(error);
    op.Fail(error, 0);
    return op;
  }
  int64_t size = 0;
  for (const BundleInfo* b : MissingRemote(BundlesFor(assets))) size += cache_.BytesToFetch(*b);
  op.Succeed(size);
  return op;
}

void Catalog::SetRequestHook(web::RequestHook hook) {
  // The lanes get their copy first, since the move on the next line may leave the hook empty.
  lanes_->SetRequestHook(hook);
  hook_ = std::move(hook);
}

// Counts only bytes still to fetch, so a resumed download needs less room.
std::optional<DiskShortage> Catalog::ShortageFor(const std::vector<const BundleInfo*>& bundles) {
  int64_t needed = 0;
  for (const BundleInfo* b : bundles)
    if (b->IsRemote() && !cache_.IsCached(*b)) needed += cache_.BytesToFetch(*b);
  if (needed <= 0) return std::nullopt;
  const int64_t free = config_.freeSpace ? config_.freeSpace(cache_.Root()) : FreeBytesOn(cache_.Root());
  // A negative figure means the free space is unknown, and the download is then allowed. An exact
  // fit passes too: 700 needed with 700 free is no shortage.
  if (free < 0 || needed <= free) return std::nullopt;
  return DiskShortage{needed, free, cache_.Root()};
}

std::optional<DiskShortage> Catalog::SpaceShortage(const std::vector<std::string>& keys) {
  std::vector<std::vector<const AssetInfo*>> lists;
  for (const auto& k : keys) lists.push_back(AssetsFor(k));
  return ShortageFor(BundlesFor(Union(lists)));
}

// A download that cannot fit would fail at some write in the middle of a
// bundle, told as a file error; refused before the first byte, it says why.
std::optional<Operation<bool>> Catalog::RefuseWithoutSpace(const std::vector<const BundleInfo*>& bundles) {
  // No value means the download may start; otherwise the caller gets an operation that has already
  // failed.
  auto shortage = ShortageFor(bundles);
  if (!shortage) return std::nullopt;
  const std::string message = "not enough free space for the download: " + std::to_string(shortage->needed) +
                              " bytes needed, " + std::to_string(shortage->free) + " bytes free on the file system of " +
                              shortage->folder;
  LogFailure(message);
  auto op = Operation<bool>::Start();
  op.Fail(message, false);
  return op;
}

// The lanes (fetch_lanes.h) deal the bundles among themselves.
Operation<bool> Catalog::StartDownload(std::vector<const BundleInfo*> bundles) {
  if (auto refused = RefuseWithoutSpace(bundles)) return *refused;
  // Copied because the pointers lead into the active catalog, which an update may replace while
  // the lanes are still working.
  std::vector<BundleInfo> copies;
  for (const BundleInfo* b : bundles) copies.push_back(*b);
  return lanes_->Start(std::move(copies));
}

Operation<bool> Catalog::DownloadDependencies(const std::vector<std::string>& keys) {
  std::vector<std::vector<const AssetInfo*>> lists;
  for (const auto& k : keys) lists.push_back(AssetsFor(k));
  auto assets = Union(lists);
  if (assets.empty()) {
    auto op = Operation<bool>::Start();
    std::string error = "no asset has the key or label " + JoinKeys(keys);
    LogFailure(error);
    op.Fail(error, false);
    return op;
  }
  return StartDownload(MissingRemote(BundlesFor(assets)));
}

// The locations may come from an earlier catalog, so both name and location must still match the
// active one. A single mismatch fails the whole call before anything is fetched.
Operation<bool> Catalog::DownloadDependencies(const std::vector<ResourceLocation>& locations) {
  std::vector<const BundleInfo*> bundles;
  for (const ResourceLocation& l : locations)
    for (const ResourceLocation& d : l.dependencies) {
      const BundleInfo* b = active_ ? active_->FindBundle(d.primaryKey) : nullptr;
      if (!b || b->location != d.internalId) {
        auto op = Operation<bool>::Start();
        std::string error = "bundle " + d.primaryKey + " is not in the active catalog";
        LogFailure(error);
        op.Fail(error, false);
        return op;
      }
      if (std::find(bundles.begin(), bundles.end(), b) == bundles.end()) bundles.push_back(b);
    }
  return StartDownload(MissingRemote(bundles));
}

Operation<std::vector<ResourceLocation>> Catalog::LoadResourceLocations(std::string_view key) {
  return LoadResourceLocations(std::vector<std::string>{std::string(key)});
}

Operation<std::vector<ResourceLocation>> Catalog::LoadResourceLocations(const std::vector<std::string>& keys) {
  auto op = Operation<std::vector<ResourceLocation>>::Start();
  std::vector<std::vector<const AssetInfo*>> lists;
  for (const auto& k : keys) lists.push_back(AssetsFor(k));
  std::vector<ResourceLocation> out;
  for (const AssetInfo* a : Union(lists)) out.push_back(LocationOf(*a));
  if (out.empty()) op.Fail("no asset has the key or label " + JoinKeys(keys));
  else op.Succeed(std::move(out));
  return op;
}

// This path is also the key of open_ and verified_. For a remote bundle it contains the digest, so
// two versions of one bundle never share an entry.
std::string Catalog::BundlePath(const BundleInfo& b) const {
  return b.IsRemote() ? cache_.DataPath(b) : config_.contentFolder + "/" + b.location;
}

// Adds one reference to the bundle, opening it first if needed. On failure no reference is added,
// so the caller gives back only what succeeded.
bool Catalog::Acquire(const BundleInfo& b, std::string& error) {
  const std::string path = BundlePath(b);
  if (auto it = open_.find(path); it != open_.end()) {
    ++it->second.references;
    return true;
  }
  // The full digest is computed once per path for the life of this catalog object; reopening the
  // bundle later skips it.
  if (!verified_.contains(path)) {
    if (!FileMatches(path, b, error)) {
      // Once discarded, the bundle is no longer cached, so MissingRemote lists it again and
      // LoadFromBundles can fetch it anew. A packaged file is left where it is.
      if (b.IsRemote()) cache_.Discard(b);
      return error += b.IsRemote() ? "; discarded, it is fetched again" : "", false;
    }
    verified_.insert(path);
  }
  auto reader = BundleReader::Open(path, error);
  if (!reader) return false;
  if (reader->Name() != b.name) return error = "bundle " + path + " holds bundle " + reader->Name() + ", not " + b.name, false;
  open_[path] = OpenBundle{b.name, std::move(reader), 1};
  return true;
}

// The last reference closes the reader, while verified_ keeps the path. A path that is not open is
// ignored.
void Catalog::ReleaseBundle(const std::string& path) {
  auto it = open_.find(path);
  if (it == open_.end()) return;
  if (--it->second.references == 0) open_.erase(it);
}

// Adds up over paths, since two versions of a bundle with the same name can be open after an
// update.
int Catalog::BundleReferences(std::string_view bundleName) const {
  int n = 0;
  for (const auto& [path, open] : open_)
    if (open.name == bundleName) n += open.references;
  return n;
}

Operation<LoadedAsset> Catalog::LoadAsset(std::string_view key) {
  auto op = Operation<LoadedAsset>::Start();
  const AssetInfo* asset = active_ ? active_->FindAsset(key) : nullptr;
  if (!asset) {
    std::string message = "no asset has the key " + std::string(key);
    LogFailure(message);
    op.Fail(message);
    return op;
  }
  LoadWhenLocal(op, *asset, true);
  return op;
}

// Allows at most one download per load: the call made after it passes mayFetch as false, so a
// bundle still missing then fails the load instead of looping. The asset is taken by value because
// the active catalog may be replaced while the download runs.
void Catalog::LoadWhenLocal(Operation<LoadedAsset> op, AssetInfo asset, bool mayFetch) {
  auto missing = MissingRemote(BundlesFor({&asset}));
  if (missing.empty()) return LoadFromBundles(op, asset, mayFetch);
  if (!mayFetch) return op.Fail("the bundles of " + asset.key + " could not be stored");
  Operation<bool> download = StartDownload(missing);
  std::weak_ptr<int> alive = alive_;
  download.OnCompleted([this, alive, op, asset](Operation<bool> d) mutable {
    if (alive.expired()) return;
    // The outcome is read before the download operation is released.
    bool ok = d.Succeeded();
    std::string error = d.Error();
    d.Release();
    if (!ok) return op.Fail("the bundles of " + asset.key + " could not be fetched: " + error);
    LoadWhenLocal(op, asset, false);
  });
}

void Catalog::LoadFromBundles(Operation<LoadedAsset> op, const AssetInfo& asset, bool mayFetch) {
  // An operation released while its download ran takes no bundle references, as nobody would be
  // left to give them back.
  if (op.Abandoned()) return op.Fail("released");
  std::vector<std::string> held;
  std::string error;
  // Stops at the first bundle that fails, so held lists exactly the references taken by this call.
  for (const BundleInfo* b : BundlesFor({&asset})) {
    if (!Acquire(*b, error)) break;
    held.push_back(BundlePath(*b));
  }
  LoadedAsset loaded{asset.key, asset.type, {}};
  // The first path is the asset's own bundle, by the order BundlesFor keeps. Testing error first
  // matters because held may be empty after a failed Acquire.
  bool ok = error.empty() && open_.at(held.front()).reader->Read(asset.entry, loaded.bytes, error);
  if (!ok) {
    // Given back before a retry, which acquires the bundles again and would otherwise count them
    // twice.
    for (const auto& path : held) ReleaseBundle(path);
    // A stored bundle found damaged was discarded: fetch it once more.
    if (mayFetch && !MissingRemote(BundlesFor({&asset})).empty()) return LoadWhenLocal(op, asset, true);
    std::string message = "cannot load " + asset.key + ": " + error;
    LogFailure(message);
    return op.Fail(message);
  }
  std::weak_ptr<int> alive = alive_;
  // Set before Succeed, so the references are returned however soon the holder releases the
  // operation. They last as long as the operation does, not just for the read. If the catalog has
  // gone, open_ went with it and there is nothing to return.
  op.SetOnRelease([this, alive, held] {
    if (alive.expired()) return;
    for (const auto& path : held) ReleaseBundle(path);
  });
  op.Succeed(std::move(loaded));
}

}  // namespace engine::catalog
