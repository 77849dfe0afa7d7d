// What the ordered start-up needs of the other subsystems, behind one seam.
// Thread: main thread. Each operation behaves as start-up relies on: the
// Init calls return at once, the routines end, TryHotfix calls its result
// callback exactly once, loads report through their callbacks (null when
// nothing was found). The host installs the real services; until something
// is installed, MakeNoStartupServices() answers, reporting each subsystem as
// not installed. Tests install their own to drive failures and retries.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/asset.h"
#include "engine/routine.h"
#include "engine/scene.h"
#include "lua/host/res_config.h"
#include "lua/host/script_map.h"

// The attribution SDK's start configuration.
struct AttributionConfig {
  std::string appToken;
  bool sandbox = false;          // production otherwise
  bool verboseLog = false;       // info otherwise
  bool launchDeferredDeeplink = true;
  long long secretId = 1;
  unsigned int secret[4] = {0, 0, 0, 0};
};

// A content download that failed because the disk is full: bytes it needed
// and bytes free on the file system of the bundle cache.
struct StorageShortage {
  double neededBytes = 0;
  double freeBytes = 0;
};

class StartupServices {
 public:
  virtual ~StartupServices() = default;
  static StartupServices& Current();
  static void Install(std::unique_ptr<StartupServices> services);

  // Gateway and error monitor.
  virtual void NetLibInit() = 0;
  virtual void ErrorMonitorInit() = 0;
  virtual void ErrorMonitorResetDatas() = 0;

  // Remote content.
  virtual engine::Routine CheckRemoteHotfixFolder() = 0;
  virtual void AddressableInit() = 0;
  virtual engine::Routine InitializeCatalog() = 0;
  virtual engine::Routine TryHotfix(std::vector<std::string> labels, std::function<void(bool)> result,
                                    std::function<void(float, double)> download) = 0;
  // Set after a TryHotfix whose download failed for lack of free space, so
  // the player is told to free some instead of being told of a network error.
  virtual std::optional<StorageShortage> HotfixStorageShortage() { return std::nullopt; }
  // Display size of a byte count: the number and its unit ("KB" or "MB").
  virtual double GetFormattedDownloadSize(double sizeInBytes, std::string& unit) = 0;

  // Assets through the content catalog.
  virtual void LoadScene(const std::string& key, engine::LoadSceneMode mode, std::function<void(engine::Scene*)> done) = 0;
  virtual void LoadTextAsset(const std::string& key, std::function<void(engine::TextAsset*)> done) = 0;
  virtual void LoadResConfigList(const std::string& key, std::function<void(std::shared_ptr<ResConfigList>)> done) = 0;
  virtual void ReleaseAsset(engine::Asset* asset) = 0;
  virtual void LocateKeysWithLabel(const std::string& label, std::function<void(std::vector<std::string>)> done) = 0;

  // Language and texts.
  virtual engine::Routine LocalizationInit() = 0;
  virtual engine::Routine TryUpdateLanguage() = 0;
  virtual int CachedLanguage() = 0;
  virtual std::string GetTitleLogo() = 0;
  virtual engine::Routine GameTextInit() = 0;
  virtual bool HasGameTextModel() = 0;
  virtual std::string GetGameText(const std::string& key) = 0;

  // Object pool.
  virtual void PoolInit() = 0;
  virtual bool HasPool() = 0;
  virtual void PoolClear() = 0;
  virtual void SetPoolRecycleEnabled(bool enabled) = 0;

  // Lua host.
  virtual bool HasLuaHost() = 0;
  virtual void LuaInitialize(ScriptMap scripts) = 0;
  virtual void LuaClearComponentsUpdate() = 0;

  // Analytics, crash reporting and attribution.
  virtual void StartAttribution(const AttributionConfig& config) = 0;
  virtual void AnalyticsCheck() = 0;
  virtual void CrashLog(const std::string& message) = 0;
};

std::unique_ptr<StartupServices> MakeNoStartupServices();
