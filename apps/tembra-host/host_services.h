// The start-up services of the host: every operation served by the real
// subsystem behind it.
// Thread: main thread.
#pragma once

#include <memory>

#include "boot/startup_services.h"

class HostServices : public StartupServices {
 public:
  HostServices();
  void NetLibInit() override;
  // The error monitor of the start scene; it also takes the content delivery's BI events.
  void ErrorMonitorInit() override;
  void ErrorMonitorResetDatas() override;

  // Remote content, through the AddressableManager of the start scene and
  // the process's content catalog.
  engine::Routine CheckRemoteHotfixFolder() override;
  void AddressableInit() override;
  engine::Routine InitializeCatalog() override;
  engine::Routine TryHotfix(std::vector<std::string> labels, std::function<void(bool)> result,
                            std::function<void(float, double)> download) override;
  std::optional<StorageShortage> HotfixStorageShortage() override;
  double GetFormattedDownloadSize(double sizeInBytes, std::string& unit) override;

  // Assets of the content catalog, through the asset loader.
  void LoadScene(const std::string& key, engine::LoadSceneMode mode, std::function<void(engine::Scene*)> done) override;
  void LoadTextAsset(const std::string& key, std::function<void(engine::TextAsset*)> done) override;
  void LoadResConfigList(const std::string& key, std::function<void(std::shared_ptr<ResConfigList>)> done) override;
  void ReleaseAsset(engine::Asset* asset) override;
  void LocateKeysWithLabel(const std::string& label, std::function<void(std::vector<std::string>)> done) override;

  // Language and texts, through the LocalizationModel and GameTextModel of the start scene.
  engine::Routine LocalizationInit() override;
  engine::Routine TryUpdateLanguage() override;
  int CachedLanguage() override;
  std::string GetTitleLogo() override;
  engine::Routine GameTextInit() override;
  bool HasGameTextModel() override;
  std::string GetGameText(const std::string& key) override;

  // The object pool of the start scene.
  void PoolInit() override;
  bool HasPool() override;
  void PoolClear() override;
  void SetPoolRecycleEnabled(bool enabled) override;

  bool HasLuaHost() override;
  void LuaInitialize(ScriptMap scripts) override;
  void LuaClearComponentsUpdate() override;

  // Attribution, analytics and crash reporting (host_platform_services.cpp).
  void StartAttribution(const AttributionConfig& config) override;
  void AnalyticsCheck() override;
  void CrashLog(const std::string& message) override;
};
