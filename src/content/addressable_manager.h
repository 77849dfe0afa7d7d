// AddressableManager keeps the downloadable content current: it checks that
// the remote content folder exists, rewrites every request of the content
// catalog onto the delivery hosts (the next host on each repeat; hosts that
// failed in this run are tried last), runs the
// start-up content update (catalog check and update, size, download with
// progress), downloads labels or one key in the background in batches, and
// inspects and clears the bundle cache.
//
// Thread: main thread only; every long operation is a routine stepped by the
// frame loop. The catalog it works on is engine::catalog::Catalog::Instance();
// with none installed its operations fail (and are reported as such).
// Failures never throw: they are log lines, false results and events.
// Business-intelligence events go to BiInfoSink when one is installed (the
// error monitor), and are logged otherwise.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "boot/base/singleton.h"
#include "engine/catalog/catalog.h"
#include "engine/routine.h"
#include "engine/web/host_scores.h"
#include "engine/web/web_request.h"

// One bundle in the local cache.
struct CachedAssetBundleInfo {
  std::string bundleName;
  std::string hash;
  int32_t size = 0;
};

class AddressableManager : public SingletonInSceneDontDestroy<AddressableManager> {
 public:
  enum class RespRcode { FirstSelected = 0, NotFirstSelected = 1, NotSelected = 2, Error = 3 };

  using ResultCallback = std::function<void(bool)>;
  using DownloadCallback = std::function<void(float fraction, double totalBytes)>;
  using SizeCallback = std::function<void(double sizeInBytes)>;
  using BiSink = std::function<void(const std::string& strEvent, const std::string& strAction,
                                    const std::string& strScene, const std::string& msg)>;

  // Delivery hosts: the gateway's lists (NetLibManager::OnlineHotfixUrls and
  // OfflineHotfixUrls) unless replaced.
  static const std::vector<std::string>* onlineHotfixUrls;
  static const std::vector<std::string>* offlineHotfixUrls;
  // The placeholder base address of remote locations; setting
  // "content.remote_load_path_prefix", read by Init.
  static inline std::string remoteLoadPathPrefix = "https://content.placeholder";
  static inline const std::string remoteLoadFolder = "remoteLoadFolder";
  static inline const std::string remoteLoadFolderPrefix = "/" + remoteLoadFolder;
  static inline int checkHashRetryTimes = 0;
  static inline int updateCatalogRetryTimes = 0;
  static inline std::map<std::string, int> cacheDownloadTimes;
  static inline bool IsReInstallOrGetHotfixFolderNetError = false;
  static inline std::string cacheCatalogHashUrl;
  static inline std::string cacheCatalogJsonUrl;

  // Where events go; empty: they are logged.
  static inline BiSink BiInfoSink;
  // Loads in flight in the foreground (the asset loader's count); the
  // background download waits while it is above 0.
  static inline std::function<int()> AssetLoadingCount;

  // Set when the last label download failed for lack of free space on the
  // bundle cache's file system (bytes needed and free then); cleared when the
  // next one starts.
  static inline std::optional<engine::catalog::DiskShortage> lastDiskShortage;

  int maxMuteDownloadCnt = 5;

  // Installs the request hook on the catalog and reads "MaxMuteDownloadCount".
  void Init();
  // The hook Init installs; public so a catalog made later can take it.
  // Safe to call from any thread (the catalog's download lanes call it on workers).
  static void OnWebRequest(engine::web::WebRequestInfo& request);
  // Init installs it too: the event "up_old" for a catalog refused as older content.
  static void OnStaleCatalog(const engine::catalog::StaleCatalog& stale);

  engine::Routine CheckRemoteHotfixFolder();
  engine::Routine TryHotfix(std::vector<std::string> labelList, ResultCallback resultCallback,
                            DownloadCallback downloadCallback);
  static engine::Routine TryDownload(std::vector<std::string> labelList, ResultCallback resultCallback,
                                     DownloadCallback downloadCallback);
  void TryDownloadAsync(std::vector<std::string> labelList, ResultCallback resultCallback,
                        DownloadCallback downloadCallback);
  static engine::Routine GetDownloadSize(std::vector<std::string> labelList, SizeCallback sizeCallback);
  void GetDownloadSizeAsync(std::vector<std::string> labelList, SizeCallback callback);
  static std::string GetHotfixUrlWithVersion(const std::string& version, int retry);
  static double GetFormattedDownloadSize(double sizeInBytes, std::string& unit);
  static std::string CacheCatalogFolder();

  // Background download of what one key needs; a second call stops the first.
  void MuteDownload(std::string key, ResultCallback resultCallback);
  std::string GetCachedAssetBundleInfo();
  int32_t GetCachedAssetBundlesSize();
  void ClearCache();

  // The bundle cache folder read and cleared here.
  static std::string BundleCacheFolder();

 protected:
  void AwakeSingleton() override {}

 private:
  static std::string GetHotfixUrl(int retryTimes);
  static std::string HostForRepeat(const std::string& catalogUrl, int n);
  // Copies what the hook reads of the main thread's state (main thread only).
  static void RefreshHookInputs();
  static void ClearDownloadTimes();

  struct HookInputs {
    std::string folder;               // ProjectConfig::REMOTE_HOTFIX_FOLDER
    std::vector<std::string> hosts;   // the delivery hosts of this build
  };
  // The hook's state, shared with the download lanes' workers.
  static inline std::mutex hookMutex_;
  static inline HookInputs hookInputs_;
  // Per catalog address: the host order its current walk of repeats follows.
  static inline std::map<std::string, std::vector<size_t>> hostWalks_;
  static std::string GetTypeListString(const std::vector<std::string>& labelList);
  static void ResetCounters();
  static void SendBIInfo(const std::string& strEvent, const std::string& strAction, const std::string& strScene,
                         const std::string& msg);
  static std::string Reachability();
  engine::Routine SendBIInfo_UpdateCatalog(bool ok);
  engine::Routine SendBIInfo_CheckCatalog();
  static void NoteDiskShortage(const std::vector<std::string>& labelList);
  static engine::Routine DownloadLabels(std::vector<std::string> labelList, ResultCallback resultCallback,
                                        DownloadCallback downloadCallback, double totalDownloadSize, bool hotfix);
  engine::Routine InnerMuteDownloadAsync(std::string key, ResultCallback resultCallback);
  void EndMuteDownload(const ResultCallback& resultCallback, bool ok);
  bool needWait() const;
  void GetCachedAssetBundles(std::vector<CachedAssetBundleInfo>& result);

  std::deque<engine::catalog::ResourceLocation> muteDownloadQueue;
  int muteRoutine_ = 0;
};

void RegisterContentComponents();
