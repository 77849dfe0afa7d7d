/*
 * Brings remote content up to date: settles which remote folder to use, checks and updates the
 * catalog, downloads bundles by label or in background batches, and measures or empties the caches
 * on disk. Init hooks the catalog's web requests, so it has to run with a catalog installed before
 * remote fetches. From then on OnWebRequest rewrites each address under the remote prefix to a
 * delivery host and the current folder, choosing the host from the retry counters that the
 * download routines advance and reset. The routines wait frame by frame on catalog operations and
 * answer through callbacks.
 */
#include "content/addressable_manager.h"

#include <cfenv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>

#include "boot/base/project_config.h"
#include "engine/application.h"
#include "engine/component_registry.h"
#include "engine/debug.h"
#include "engine/format.h"
#include "engine/main_thread.h"
#include "engine/player_prefs.h"
#include "gateway/net_lib_manager.h"
#include "netlib/network_config.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace fs = std::filesystem;
using engine::Debug;
using engine::Format;
using engine::NextFrame;
using engine::Routine;
using engine::catalog::Catalog;
using engine::catalog::Operation;
using engine::catalog::ResourceLocation;

// These hold the addresses of the host lists, not copies, so changes to the lists show up at the
// next read. Whatever replaces a pointer must keep its list alive.
const std::vector<std::string>* AddressableManager::onlineHotfixUrls = &NetLibManager::OnlineHotfixUrls;
const std::vector<std::string>* AddressableManager::offlineHotfixUrls = &NetLibManager::OfflineHotfixUrls;

namespace {

// Preference under which the last catalog hash is kept between runs, so that an update event can
// name both the old and the new one.
constexpr const char* kCatalogHashKey = "cache_catalog_hash_key";
constexpr const char* kMaxMuteDownloadCountKey = "MaxMuteDownloadCount";

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
// The size test has to come first: for a text shorter than the suffix the subtraction would wrap
// around and substr would throw.
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Makes an operation that has already ended in failure. It stands in when there is no catalog, so
// callers keep a single path for waiting, error handling and Release.
template <class T>
Operation<T> Failed(const char* why) {
  auto op = Operation<T>::Start();
  op.Fail(why);
  return op;
}
constexpr const char* kNoCatalog = "no content catalog is installed";

// Waits, a frame at a time, until an operation has ended.
template <class T>
engine::WaitUntil Until(const Operation<T>& op) {
  // The operation is captured by value, so the condition does not depend on the caller's
  // reference. One that is no longer valid counts as ended; otherwise the wait would never finish.
  return engine::WaitUntil{[op] { return !op.IsValid() || op.IsDone(); }};
}

// Releases the operation it holds when the routine holding it ends or is stopped.
template <class T>
struct Held {
  Operation<T> op;
  // Do not copy a Held: each copy's destructor would release the same operation again.
  ~Held() { op.Release(); }
};

// Callbacks are optional here, and calling an empty std::function would throw.
template <class F, class... A>
void Call(const F& f, A... args) {
  if (f) f(args...);
}

// The host part of an address: "https://a.b:8080/x" -> "a.b"; "" when none.
std::string HostOf(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return {};
  start += 3;
  // A bracketed IPv6 host contains colons, which the search below would take for the start of the
  // port. With the brackets at 8 and 12, substr(9, 3) returns the three characters between them. A
  // missing closing bracket yields no host.
  if (start < url.size() && url[start] == '[') {
    size_t close = url.find(']', start);
    return close == std::string::npos ? std::string() : url.substr(start + 1, close - start - 1);
  }
  size_t end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// "[a][b]" of the addresses the network engine knows for the host of `url`.
Routine ResolveIps(std::string url, std::string& ips) {
  // The result is appended to the caller's string by reference, so that string must outlive this
  // routine; the callers keep it as a local and await the routine in place. Without a host nothing
  // is appended.
  const std::string host = HostOf(url);
  if (host.empty()) co_return;
  auto query = std::make_unique<NetLib::NetworkGetIps>(host);
  query->Notify();
  while (!query->IsDone()) co_await NextFrame{};
  // No answer leaves the text as it was, and the event then goes out with an empty address list.
  if (query->ips)
    for (const auto& ip : *query->ips) ips += "[" + ip.ToString() + "]";
}

// Sums the regular files below a folder without throwing. A missing folder counts 0, a file whose
// size cannot be read adds nothing, and an error while walking ends the walk with the sum so far.
int64_t OccupiedBytes(const std::string& folder) {
  int64_t total = 0;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return 0;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      auto size = it->file_size(sizeError);
      if (!sizeError) total += static_cast<int64_t>(size);
    }
  }
  return total;
}

}  // namespace

// --- Set-up and the request hook ---

void AddressableManager::Init() {
  // A stored preference wins over the field's present value; without one the batch size becomes 5.
  maxMuteDownloadCnt = engine::PlayerPrefs::GetInt(kMaxMuteDownloadCountKey, 5);
  if (auto prefix = platform::Settings::Current().OptionalString("content.remote_load_path_prefix"))
    remoteLoadPathPrefix = *prefix;
  // Filled before the hook is installed, so that even a first request arriving on a worker finds
  // the folder and the hosts.
  RefreshHookInputs();
  if (Catalog* catalog = Catalog::Instance()) {
    catalog->SetRequestHook(&AddressableManager::OnWebRequest);
    catalog->SetStaleCatalogHandler(&AddressableManager::OnStaleCatalog);
  } else {
    Debug::LogError("[Addressable]no content catalog to hook: remote content cannot be fetched");
  }
}

// Runs on the main thread for the catalog's files and on a download lane's
// worker for bundles: what it reads of the main thread's state (the remote
// folder, the host lists) is copied when it runs on the main thread and at
// the start of every download, and its own records are kept under a lock.
void AddressableManager::OnWebRequest(engine::web::WebRequestInfo& request) {
  // Server certificates are always checked by the engine's web requests.
  const std::string catalogUrl = request.url;
  // Judged on the address as the catalog wrote it, before any rewriting. Addresses outside the
  // prefix leave the hook unchanged and uncounted.
  const bool underPrefix = StartsWith(catalogUrl, remoteLoadPathPrefix);
  if (underPrefix && EndsWith(catalogUrl, ".json")) request.headers.emplace_back("Accept-Encoding", "gzip");
  if (!underPrefix) return;
  // Has to stay above the lock, because RefreshHookInputs takes hookMutex_ itself. Workers skip
  // it, since it reads main-thread state, and use the copy made when the download began.
  if (engine::MainThread::IsCurrent()) RefreshHookInputs();
  std::lock_guard lock(hookMutex_);
  // The repeat number picks the host. Catalog and hash files take it from the update loop's
  // counters, so a second check (checkHashRetryTimes 1) goes to the second host of the walk. Other
  // files use their own count of earlier requests: the third request for a bundle has n = 2.
  int n = 0;
  if (EndsWith(catalogUrl, ".json")) {
    n = updateCatalogRetryTimes;
  } else if (EndsWith(catalogUrl, ".hash")) {
    n = checkHashRetryTimes;
  } else if (auto it = cacheDownloadTimes.find(catalogUrl); it != cacheDownloadTimes.end()) {
    n = it->second;
  }
  // What follows the prefix is kept, except that a leading folder placeholder is replaced by the
  // real folder: prefix + placeholder + rest becomes host + "/" + folder + rest.
  std::string remainder = catalogUrl.substr(remoteLoadPathPrefix.size());
  if (StartsWith(remainder, remoteLoadFolderPrefix))
    remainder = "/" + hookInputs_.folder + remainder.substr(remoteLoadFolderPrefix.size());
  request.url = HostForRepeat(catalogUrl, n) + remainder;
  // Recorded after the rewrite, so the events name the host that was really asked.
  if (EndsWith(request.url, ".hash")) cacheCatalogHashUrl = request.url;
  if (EndsWith(request.url, ".json")) cacheCatalogJsonUrl = request.url;
  Debug::Log(Format("[UrlPolling]retry times[{0}], remote url -> {1}", n, request.url));
  // Keyed by the catalog's address, not the rewritten one, so that the count carries on when the
  // host changes.
  cacheDownloadTimes[catalogUrl] = n + 1;
}

// Copies the folder and the host list of the current mode for the hook. The copy is built before
// locking, so workers wait only for the move. Call it on the main thread before starting a
// download; an unset list becomes an empty one.
void AddressableManager::RefreshHookInputs() {
  const std::vector<std::string>* urls = ProjectConfig::IS_TEST_MODE() ? offlineHotfixUrls : onlineHotfixUrls;
  HookInputs inputs{ProjectConfig::REMOTE_HOTFIX_FOLDER(), urls ? *urls : std::vector<std::string>{}};
  std::lock_guard lock(hookMutex_);
  hookInputs_ = std::move(inputs);
}

// Makes the next request for each bundle start at n = 0. The host walks need no clearing, because
// n = 0 ranks the hosts afresh.
void AddressableManager::ClearDownloadTimes() {
  std::lock_guard lock(hookMutex_);
  cacheDownloadTimes.clear();
}

// Walks the list in its own order and wraps around: with 3 hosts, retry 4 gives index 1. The
// number must not be negative. With no hosts it logs an error and returns an empty text.
std::string AddressableManager::GetHotfixUrl(int retryTimes) {
  const std::vector<std::string>* urls = ProjectConfig::IS_TEST_MODE() ? offlineHotfixUrls : onlineHotfixUrls;
  if (!urls || urls->empty()) {
    Debug::LogError("[Addressable]no delivery host is configured");
    return {};
  }
  return (*urls)[static_cast<size_t>(retryTimes) % urls->size()];
}

// The n-th repeat of an address walks the hosts in the order they ranked when
// its walk began (n = 0, and each time it wraps around): hosts that failed in
// this run come last, and every repeat still goes to the next host. With no
// failure the order is the list's own, as GetHotfixUrl walks it.
// Called with hookMutex_ held.
std::string AddressableManager::HostForRepeat(const std::string& catalogUrl, int n) {
  const std::vector<std::string>& urls = hookInputs_.hosts;
  if (urls.empty()) {
    Debug::LogError("[Addressable]no delivery host is configured");
    return {};
  }
  const size_t index = static_cast<size_t>(n) % urls.size();
  std::vector<size_t>& order = hostWalks_[catalogUrl];
  // An address seen for the first time has an empty order, and a host list of another length has a
  // stale one; both are ranked again, which keeps the index below within bounds. With 3 hosts, n =
  // 3 wraps to index 0 and starts a newly ranked walk.
  if (index == 0 || order.size() != urls.size()) order = engine::web::HostScores::Shared().Ranked(urls);
  return urls[order[index]];
}

std::string AddressableManager::GetHotfixUrlWithVersion(const std::string& version, int retry) {
  return GetHotfixUrl(retry) + "/" + version;
}

// --- The remote folder check ---

Routine AddressableManager::CheckRemoteHotfixFolder() {
  std::string folder = ProjectConfig::REMOTE_HOTFIX_FOLDER();
  IsReInstallOrGetHotfixFolderNetError = true;
  Debug::Log("[GrayRelease]CheckRemoteHotfixFolder no userid");
  const std::string& inPack = ProjectConfig::CLIENT_INPACK_VERSION;
  // The version in the package is the fallback, so when it is already the chosen folder there is
  // nothing to probe.
  if (folder != inPack) {
    for (int retry = 0;;) {
      engine::web::GetOptions options;
      // Each attempt may take 3 seconds and there are at most 3, so a dead network holds this
      // routine for roughly 9 seconds. Only the status matters, hence the 1 MiB limit on the body.
      options.timeout = std::chrono::seconds(3);
      options.maxMemoryBody = 1 << 20;
      auto request = engine::web::WebRequest::Get(GetHotfixUrlWithVersion(folder, retry), std::move(options));
      engine::WaitUntil finished{[request] { return request->IsDone(); }};
      co_await finished;
      const engine::web::WebResult& r = request->Result();
      // A 4xx is a definite answer that the folder is not there, so the fallback is taken at once.
      // Other failures may lie with the host and are tried again.
      if (r.status == engine::web::WebStatus::HttpError && r.responseCode >= 400 && r.responseCode <= 499) {
        Debug::Log("[GrayRelease]The remote hotfix folder [" + folder + "] not found, change it to app version " + inPack);
        folder = inPack;
        break;
      }
      if (!r.Ok()) {
        // The raised number also selects the next host: attempts 0, 1 and 2 ask three different
        // ones when the list has that many.
        ++retry;
        Debug::Log(Format("[GrayRelease]Check hotfix version url error，({0}/3), net error: {1}", retry, r.error));
        if (retry >= 3) {
          folder = inPack;
          Debug::LogError("[GrayRelease]Hotfix url not found or request timeout，make gray version to inpack version");
          break;
        }
        continue;
      }
      Debug::Log("[GrayRelease]The remote hotfix folder [" + folder + "] exist，use it!");
      break;
    }
  }
  // The hook and the bundle downloads build their addresses from this value, so the check should
  // finish before the content update starts.
  ProjectConfig::SetREMOTE_HOTFIX_FOLDER(folder);
  Debug::Log("[GrayRelease]CheckRemoteHotfixFolder finally use folder : " + folder);
}

// --- The content update ---

void AddressableManager::ResetCounters() {
  checkHashRetryTimes = 0;
  updateCatalogRetryTimes = 0;
  ClearDownloadTimes();
}

// Runs the whole update: check the catalog, update it if needed, then measure and download the
// labels. When checks or updates run out of tries, it sends an event and still goes on to the
// labels with the catalog in use. The retry counters are members because OnWebRequest reads them
// to choose hosts, so two of these runs must not overlap.
Routine AddressableManager::TryHotfix(std::vector<std::string> labelList, ResultCallback resultCallback,
                                      DownloadCallback downloadCallback) {
  bool checkCatalogOk = false, updateCatalogOk = false;
  ClearDownloadTimes();
  // Emptied so that a check failing before any hash request was sent does not report the address
  // of an earlier run.
  cacheCatalogHashUrl.clear();
  checkHashRetryTimes = 0;
  updateCatalogRetryTimes = 0;
  // Both limits apply to the one loop: it ends at the third failed check or the third failed
  // update. A failed update returns to the check, and earlier failed checks still count, so two
  // failed checks, a failed update and one more failed check end it.
  while (checkHashRetryTimes <= 2 && updateCatalogRetryTimes < 3) {
    Debug::Log(Format("AddressableManager Check Catalog ({0}/3)", checkHashRetryTimes + 1));
    Catalog* catalog = Catalog::Instance();
    auto check = catalog ? catalog->CheckForCatalogUpdates() : Failed<std::vector<std::string>>(kNoCatalog);
    auto checked = Until(check);
    co_await checked;
    if (!check.Succeeded()) {
      Debug::Log("AddressableManager check catalog failed, retrying...");
      // Raised before the next round, so that the hook sends the next hash request to another
      // host.
      ++checkHashRetryTimes;
      check.Release();
      StartRoutine(SendBIInfo_CheckCatalog());
      continue;
    }
    checkCatalogOk = true;
    const std::vector<std::string> catalogs = check.Result();
    if (catalogs.empty()) {
      Debug::Log("AddressableManager catalog is already up to date, no need to update");
      check.Release();
      updateCatalogOk = true;
      break;
    }
    Debug::Log(Format("AddressableManager Update Catalog ({0}/3)", updateCatalogRetryTimes + 1));
    const auto started = std::chrono::steady_clock::now();
    // Fetched again because frames have passed since the check; the earlier pointer may no longer
    // be the installed catalog.
    catalog = Catalog::Instance();
    auto update = catalog ? catalog->UpdateCatalogs(catalogs) : Failed<std::vector<std::string>>(kNoCatalog);
    auto updated = Until(update);
    co_await updated;
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    Debug::Log(Format("AddressableManager update catalog use time: {0}", elapsed));
    if (update.Succeeded()) {
      Debug::Log("AddressableManager update catalog successful");
      updateCatalogOk = true;
      check.Release();
      update.Release();
      StartRoutine(SendBIInfo_UpdateCatalog(true));
      break;
    }
    Debug::Log("AddressableManager update catalog failed, retrying...");
    ++updateCatalogRetryTimes;
    update.Release();
    StartRoutine(SendBIInfo_UpdateCatalog(false));
    check.Release();
  }
  // The first event means that no check ever succeeded; the second, that a check did but the
  // update never completed.
  if (!checkCatalogOk) {
    SendBIInfo("net", "ck_cat_f", "", "net" + Reachability());
  } else if (!updateCatalogOk) {
    SendBIInfo("net", "up_cat_f", "", "net" + Reachability());
  }
  // The bundles start with fresh counts, whatever the catalog attempts left behind.
  ClearDownloadTimes();
  Debug::Log("AddressableManager TryHotfix: " + GetTypeListString(labelList));
  double totalDownloadSize = 0;
  // The lambda writes to a local of this coroutine, so the size routine must be awaited here and
  // not started on its own.
  Routine size = GetDownloadSize(labelList, [&totalDownloadSize](double s) { totalDownloadSize = s; });
  co_await size;
  if (!(totalDownloadSize > 0)) {
    Debug::Log("AddressableManager hotfix nothing to download");
    Call(resultCallback, true);
    ResetCounters();
    co_return;
  }
  Routine download = DownloadLabels(std::move(labelList), resultCallback, downloadCallback, totalDownloadSize, true);
  co_await download;
  ResetCounters();
}

// Like TryHotfix but without the catalog check: it measures and downloads against the catalog
// already in use.
Routine AddressableManager::TryDownload(std::vector<std::string> labelList, ResultCallback resultCallback,
                                        DownloadCallback downloadCallback) {
  ClearDownloadTimes();
  Debug::Log("AddressableManager TryDownload:" + GetTypeListString(labelList));
  double totalDownloadSize = 0;
  Routine size = GetDownloadSize(labelList, [&totalDownloadSize](double s) { totalDownloadSize = s; });
  co_await size;
  if (!(totalDownloadSize > 0)) {
    Debug::Log("AddressableManager nothing to download");
    Call(resultCallback, true);
    ClearDownloadTimes();
    co_return;
  }
  Routine download = DownloadLabels(std::move(labelList), resultCallback, downloadCallback, totalDownloadSize, false);
  co_await download;
  ClearDownloadTimes();
}

// Downloads the union of the labels' bundles, reporting progress once per
// frame; the progress line is logged when the whole percent changes, so a
// long download leaves a hundred lines at most, not one a frame.
Routine AddressableManager::DownloadLabels(std::vector<std::string> labelList, ResultCallback resultCallback,
                                           DownloadCallback downloadCallback, double totalDownloadSize, bool hotfix) {
  // A shortage noted by an earlier download must not be taken for the cause of this one's failure.
  lastDiskShortage.reset();
  Catalog* catalog = Catalog::Instance();
  RefreshHookInputs();  // the lanes rewrite their requests on workers
  // Held gives the operation back on every way out, including when the routine is stopped in the
  // middle of a download.
  Held<bool> held{catalog ? catalog->DownloadDependencies(labelList) : Failed<bool>(kNoCatalog)};
  const Operation<bool>& download = held.op;
  // No real percentage is -1, so the first pass logs even at 0.
  int loggedPercent = -1;
  while (true) {
    // Tested before progress is reported, so an operation that has already ended calls the result
    // callback at once, with no progress call.
    if (download.IsDone()) {
      const bool ok = download.Succeeded();
      if (!ok) {
        Debug::LogError("AddressableManager download failed: " + download.Error());
        // Done before the result callback, so that the callback can already read lastDiskShortage.
        NoteDiskShortage(labelList);
        SendBIInfo("net", "addr", hotfix ? "hdl_f" : "ndl_f", "Download failed " + Reachability());
      } else {
        Debug::Log("AddressableManager download success");
        SendBIInfo("net", "addr", hotfix ? "hdl_ok" : "ndl_ok", "Download success " + Reachability());
      }
      Call(resultCallback, ok);
      co_return;
    }
    const float fraction = download.PercentComplete();
    Call(downloadCallback, fraction, totalDownloadSize);
    // The cast drops the fraction: 0.374 and 0.379 both give 37, and only the first of them is
    // logged.
    if (const int percent = static_cast<int>(fraction * 100); percent != loggedPercent) {
      loggedPercent = percent;
      Debug::Log(Format(hotfix ? "AddressableManager download hotfix percent:{0}" : "AddressableManager download percent: {0}",
                        fraction));
    }
    co_await NextFrame{};
  }
}

// A failed download on a full disk is the player's to fix, not the network's:
// start-up tells it apart by this.
void AddressableManager::NoteDiskShortage(const std::vector<std::string>& labelList) {
  Catalog* catalog = Catalog::Instance();
  // Stays empty when the catalog reports no shortage or there is no catalog; the failure then has
  // another cause.
  lastDiskShortage = catalog ? catalog->SpaceShortage(labelList) : std::nullopt;
  if (!lastDiskShortage) return;
  Debug::LogError(Format("[Addressable]not enough free space for the game content: {0} bytes needed, {1} bytes free in {2}",
                         lastDiskShortage->needed, lastDiskShortage->free, lastDiskShortage->folder));
}

// Returns at once. The caller learns of progress and the outcome only through the callbacks.
void AddressableManager::TryDownloadAsync(std::vector<std::string> labelList, ResultCallback resultCallback,
                                          DownloadCallback downloadCallback) {
  StartRoutine(TryDownload(std::move(labelList), std::move(resultCallback), std::move(downloadCallback)));
}

Routine AddressableManager::GetDownloadSize(std::vector<std::string> labelList, SizeCallback sizeCallback) {
  Catalog* catalog = Catalog::Instance();
  auto query = catalog ? catalog->GetDownloadSize(labelList) : Failed<int64_t>(kNoCatalog);
  auto answered = Until(query);
  co_await answered;
  // Read before the operation is released. A successful query gives its byte count; a failed one
  // gives the count minus 1, so an empty failed result becomes -1, which a caller can tell from a
  // true 0.
  const double size = query.Succeeded() ? static_cast<double>(query.Result())
                                        : -1.0 + static_cast<double>(std::max<int64_t>(query.Result(), 0));
  query.Release();
  Debug::Log(Format("AddressableManager download type:{0}size:{1}", GetTypeListString(labelList), size));
  Call(sizeCallback, size);
  // The callback has the size already; a routine awaiting this one continues a frame later.
  co_await NextFrame{};
}

void AddressableManager::GetDownloadSizeAsync(std::vector<std::string> labelList, SizeCallback callback) {
  StartRoutine(GetDownloadSize(std::move(labelList), std::move(callback)));
}

// Returns the number and sets its unit, KB or MB. The step up needs more than 1024 KB: exactly
// 1048576 bytes stays 1024 KB, while 5242880 bytes becomes 5 MB. Larger sizes remain in MB.
double AddressableManager::GetFormattedDownloadSize(double sizeInBytes, std::string& unit) {
  double value = sizeInBytes / 1024.0;
  unit = "KB";
  if (value > 1024.0) {
    value /= 1024.0;
    unit = "MB";
  }
  // One decimal, a midpoint going to the even neighbour.
  const int previous = std::fegetround();
  // nearbyint follows the thread's rounding mode, so the mode is set here and put back afterwards
  // for other code. 1280 bytes are 1.25 KB: 12.5 goes to 12 and gives 1.2. 1792 bytes are 1.75 KB:
  // 17.5 goes to 18 and gives 1.8.
  std::fesetround(FE_TONEAREST);
  const double rounded = std::nearbyint(value * 10.0) / 10.0;
  std::fesetround(previous);
  return rounded;
}

// For log lines only; each label is followed by a separator, the last one too, as in "Default,
// Lua, ".
std::string AddressableManager::GetTypeListString(const std::vector<std::string>& labelList) {
  std::string text;
  for (const auto& label : labelList) text += label + ", ";
  return text;
}

// Without a catalog the path is built from the writable folder and the catalog's own folder name,
// so the cache can still be found and cleared. BundleCacheFolder follows the same rule.
std::string AddressableManager::CacheCatalogFolder() {
  if (Catalog* catalog = Catalog::Instance()) return catalog->CacheCatalogFolder();
  return platform::WritableDataFolder() + "/" + Catalog::kCatalogCacheFolder;
}

std::string AddressableManager::BundleCacheFolder() {
  if (Catalog* catalog = Catalog::Instance()) return catalog->BundleCacheFolder();
  return platform::WritableDataFolder() + "/" + Catalog::kBundleCacheFolder;
}

// --- Events ---

std::string AddressableManager::Reachability() {
  return std::to_string(static_cast<int>(engine::Application::internetReachability()));
}

void AddressableManager::SendBIInfo(const std::string& strEvent, const std::string& strAction,
                                    const std::string& strScene, const std::string& msg) {
  // With a sink installed the event goes there and is not logged here; otherwise the log line is
  // its only trace.
  if (BiInfoSink) return BiInfoSink(strEvent, strAction, strScene, msg);
  Debug::Log(Format("[Addressable]BI event {0}/{1}/{2}: {3}", strEvent, strAction, strScene, msg));
}

// An older signed catalog is what a stale mirror or a replay serves; the
// catalog keeps the content in use and this tells the servers who saw it.
void AddressableManager::OnStaleCatalog(const engine::catalog::StaleCatalog& stale) {
  SendBIInfo("net", "addr", "up_old",
             "offered=" + std::to_string(stale.offered) + ", current=" + std::to_string(stale.current) +
                 ", url=" + stale.source + ", net" + Reachability());
}

// The addresses are taken when the routine starts: the lookup takes frames,
// and meanwhile the next check or update rewrites them for the next host.
Routine AddressableManager::SendBIInfo_CheckCatalog() {
  const std::string hashUrl = cacheCatalogHashUrl;
  std::string ips;
  if (!hashUrl.empty()) {
    Routine resolve = ResolveIps(hashUrl, ips);
    co_await resolve;
  }
  SendBIInfo("net", "addr", "ck_f", "url=" + hashUrl + ", ips=" + ips);
}

Routine AddressableManager::SendBIInfo_UpdateCatalog(bool ok) {
  const std::string hashUrl = cacheCatalogHashUrl, jsonUrl = cacheCatalogJsonUrl;
  std::string newHash;
  const std::string hashPath = CacheCatalogFolder() + "/catalog_" + ProjectConfig::CLIENT_INPACK_VERSION + ".hash";
  if (!platform::ReadTextFile(hashPath, newHash)) newHash.clear();
  // The old hash is read before the new one replaces it, and both steps come before the address
  // lookup. If they came after that wait, another report started meanwhile could change the stored
  // value first. A failed update stores the hash file's present content too, or an empty text when
  // it cannot be read.
  const std::string oldHash = engine::PlayerPrefs::GetString(kCatalogHashKey, "");
  engine::PlayerPrefs::SetString(kCatalogHashKey, newHash);
  engine::PlayerPrefs::Save();
  std::string ips;
  if (!jsonUrl.empty()) {
    Routine resolve = ResolveIps(jsonUrl, ips);
    co_await resolve;
  }
  SendBIInfo("net", "addr", ok ? "up_ok" : "up_f",
             "oldHash=" + oldHash + ", newHash=" + newHash + ", \nhashUrl=" + hashUrl + ", jsonUrl=" + jsonUrl +
                 ", \nips=" + ips);
}

// --- Background download ---

void AddressableManager::MuteDownload(std::string key, ResultCallback resultCallback) {
  // Only one background download runs at a time. Stopping the earlier routine releases the
  // operations it holds, and since it never reaches EndMuteDownload, its callback is not called.
  if (muteRoutine_ != 0) StopRoutine(muteRoutine_);
  muteRoutine_ = StartRoutine(InnerMuteDownloadAsync(std::move(key), std::move(resultCallback)));
}

// The routine is no longer the one a new MuteDownload stops, so the callback
// may start the next background download.
void AddressableManager::EndMuteDownload(const ResultCallback& resultCallback, bool ok) {
  muteRoutine_ = 0;
  Call(resultCallback, ok);
}

// Without a counter installed, the background download never holds back.
bool AddressableManager::needWait() const { return AssetLoadingCount && AssetLoadingCount() > 0; }

// Measures the key, finds its locations, queues those that bring new bundles and downloads the
// queue in batches between other loads. Each way out goes through EndMuteDownload, which frees the
// slot and reports the result; nothing to download counts as success.
Routine AddressableManager::InnerMuteDownloadAsync(std::string key, ResultCallback resultCallback) {
  // The queue is a member, so a stopped predecessor may have left entries in it.
  muteDownloadQueue.clear();
  ClearDownloadTimes();
  Catalog* catalog = Catalog::Instance();
  Held<int64_t> size{catalog ? catalog->GetDownloadSize({key}) : Failed<int64_t>(kNoCatalog)};
  auto sized = Until(size.op);
  co_await sized;
  if (!size.op.Succeeded()) {
    size.op.Release();
    EndMuteDownload(resultCallback, false);
    co_return;
  }
  const int64_t bytes = size.op.Result();
  if (bytes <= 0) {
    Debug::Log("[MuteDownload]There is nothing to download with key [" + key + "].");
    EndMuteDownload(resultCallback, true);
    co_return;
  }
  Debug::Log(Format("[MuteDownload]Label [{0}] download size is {1}.", key, bytes));

  catalog = Catalog::Instance();
  Held<std::vector<ResourceLocation>> located{
      catalog ? catalog->LoadResourceLocations(std::string_view(key)) : Failed<std::vector<ResourceLocation>>(kNoCatalog)};
  auto found = Until(located.op);
  co_await found;
  if (!located.op.Succeeded()) {
    EndMuteDownload(resultCallback, false);
    co_return;
  }
  // A copy, because the operation is released before the list is walked.
  const std::vector<ResourceLocation> locations = located.op.Result();
  located.op.Release();
  if (locations.empty()) {
    Debug::Log("There is nothing to download with key [" + key + "].");
    EndMuteDownload(resultCallback, true);
    co_return;
  }

  // Each location joins the queue only for bundles no earlier location brought.
  std::set<std::string> seen;
  // All dependencies are visited, with no early exit, so that each remote bundle is marked as
  // seen. If A needs b1 and b2, B needs b2, and C needs b2 and b3, then A and C are queued and B
  // is left out. Bundles outside the remote prefix do not count.
  for (const ResourceLocation& location : locations) {
    bool added = false;
    for (const ResourceLocation& dependency : location.dependencies)
      if (StartsWith(dependency.internalId, remoteLoadPathPrefix) && seen.insert(dependency.internalId).second) added = true;
    if (added) muteDownloadQueue.push_back(location);
  }
  bool error = false;
  while (!muteDownloadQueue.empty()) {
    // Checked between batches only: a batch already running is not interrupted when another load
    // begins, so a smaller batch size gives way sooner.
    while (needWait()) {
      Debug::Log(Format("[MuteDownload]Wait for other assets loading, cnt {0}", AssetLoadingCount()));
      co_await NextFrame{};
    }
    // At least 1, because an empty batch would leave the queue as it is and the loop would never
    // end. With 12 locations and a limit of 5 the batches are 5, 5 and 2.
    const size_t count = std::min(static_cast<size_t>(std::max(maxMuteDownloadCnt, 1)), muteDownloadQueue.size());
    std::vector<ResourceLocation> batch(muteDownloadQueue.begin(), muteDownloadQueue.begin() + static_cast<long>(count));
    // Taken off before the download, so a failed batch is not tried again in this run.
    muteDownloadQueue.erase(muteDownloadQueue.begin(), muteDownloadQueue.begin() + static_cast<long>(count));
    if (ProjectConfig::IS_TEST_MODE())
      for (const auto& location : batch) Debug::Log("[MuteDownload]Add [" + location.internalId + "] to download list");
    catalog = Catalog::Instance();
    RefreshHookInputs();
    // Lives for one pass of the loop, so each batch's operation is released before the next batch
    // starts.
    Held<bool> download{catalog ? catalog->DownloadDependencies(batch) : Failed<bool>(kNoCatalog)};
    while (!download.op.IsDone()) {
      Debug::Log(Format("[MuteDownload]Download percent:{0}", download.op.PercentComplete()));
      co_await NextFrame{};
    }
    if (!download.op.Succeeded()) {
      // Remembered rather than ending the loop: the remaining batches are still fetched, and the
      // final result is true only when none failed.
      error = true;
      SendBIInfo("net", "addr", "mdl_f", "Download failed " + Reachability());
    }
  }
  EndMuteDownload(resultCallback, !error);
}

// --- The bundle cache ---

void AddressableManager::GetCachedAssetBundles(std::vector<CachedAssetBundleInfo>& result) {
  // Matches a data file below two hexadecimal folders, with either kind of slash:
  // "/0a1b/9f/__data" gives the name 0a1b and the hash 9f. Static, so the pattern is compiled only
  // once.
  static const std::regex kPattern(R"([/\\]([0-9a-fA-F]+)[\\/]([0-9a-fA-F]+)[\\/]__data)");
  const std::string root = BundleCacheFolder();
  std::error_code ec;
  // Entries are added to what the caller passed in; a missing cache folder adds none.
  if (!fs::is_directory(root, ec)) return;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileError;
    if (!it->is_regular_file(fileError)) continue;
    const std::string path = it->path().string();
    std::smatch match;
    if (!std::regex_search(path, match, kPattern)) continue;
    const auto size = it->file_size(fileError);
    result.push_back({match[1].str(), match[2].str(), static_cast<int32_t>(fileError ? 0 : size)});
  }
}

std::string AddressableManager::GetCachedAssetBundleInfo() {
  std::vector<CachedAssetBundleInfo> bundles;
  GetCachedAssetBundles(bundles);
  // The leading total covers every regular file in the folder, including those the bundle pattern
  // does not match, so it can exceed the sum of the listed sizes. A result looks like
  // "300,0a_9f:120,".
  std::string text = std::to_string(OccupiedBytes(BundleCacheFolder())) + ",";
  for (const auto& b : bundles) text += b.bundleName + "_" + b.hash + ":" + std::to_string(b.size) + ",";
  return text;
}

int32_t AddressableManager::GetCachedAssetBundlesSize() {
  const std::string root = BundleCacheFolder();
  const auto bytes = static_cast<int32_t>(OccupiedBytes(root));
  // Whole megabytes by integer division: 2621440 bytes are logged as 2MB, while the return value
  // stays in bytes.
  Debug::Log(Format("Cache {0}: {1}MB", root, bytes / 1048576));
  return bytes;
}

void AddressableManager::ClearCache() {
  // The first error ends the clearing; what was deleted stays deleted.
  std::error_code ec;
  const std::string root = BundleCacheFolder();
  if (fs::is_directory(root, ec)) {
    // Collected first and deleted afterwards, because changing a directory while iterating over it
    // leaves open what the iterator will see. Only the folders inside the root go; the root and
    // loose files in it stay.
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory(ec)) folders.push_back(it->path());
    if (ec) return;
    for (const auto& folder : folders) {
      fs::remove_all(folder, ec);
      if (ec) return;
    }
  }
  // Reached only when the bundle folders were cleared without error, so a failure there leaves the
  // cached catalog in place.
  const std::string catalogs = CacheCatalogFolder();
  if (fs::exists(catalogs, ec)) fs::remove_all(catalogs, ec);
}

// Makes the component and its batch size known to the engine by name. Init overwrites a value set
// through this field with the stored preference or 5.
void RegisterContentComponents() {
  engine::ComponentRegistry::Register<AddressableManager>("AddressableManager",
                                                          {engine::Field("maxMuteDownloadCnt", &AddressableManager::maxMuteDownloadCnt)});
}
