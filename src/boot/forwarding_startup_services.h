// Startup services that pass every call on to another implementation, so a
// layer above start-up (the host application) can replace single operations
// with the real subsystem while the rest stay as they are.
// Thread: main thread, like the services it wraps.
#pragma once

#include <memory>
#include <utility>

#include "boot/startup_services.h"

// A subclass overrides the operations it replaces and inherits the forwards for the others.
// Wrappers can be stacked, since the wrapped object is itself a StartupServices. An operation
// added to the base with a default body needs a forward here too, or the default would run in
// place of the wrapped one.
class ForwardingStartupServices : public StartupServices {
 public:
  // Takes ownership. The pointer must not be null, because the forwards use it unchecked.
  explicit ForwardingStartupServices(std::unique_ptr<StartupServices> inner) : inner_(std::move(inner)) {}

  void NetLibInit() override { inner_->NetLibInit(); }
  void ErrorMonitorInit() override { inner_->ErrorMonitorInit(); }
  void ErrorMonitorResetDatas() override { inner_->ErrorMonitorResetDatas(); }
  // The wrapped object's own routine goes back to the caller; no step is added around it.
  engine::Routine CheckRemoteHotfixFolder() override { return inner_->CheckRemoteHotfixFolder(); }
  void AddressableInit() override { inner_->AddressableInit(); }
  engine::Routine InitializeCatalog() override { return inner_->InitializeCatalog(); }
  // The callbacks are moved on, so an override that wants to observe the result or the progress
  // has to wrap them before it forwards.
  engine::Routine TryHotfix(std::vector<std::string> labels, std::function<void(bool)> result, std::function<void(float, double)> download) override {
    return inner_->TryHotfix(std::move(labels), std::move(result), std::move(download));
  }
  std::optional<StorageShortage> HotfixStorageShortage() override { return inner_->HotfixStorageShortage(); }
  void LoadScene(const std::string& key, engine::LoadSceneMode mode, std::function<void(engine::Scene*)> done) override {
    inner_->LoadScene(key, mode, std::move(done));
  }
  void LoadTextAsset(const std::string& key, std::function<void(engine::TextAsset*)> done) override {
    inner_->LoadTextAsset(key, std::move(done));
  }
  void LoadResConfigList(const std::string& key, std::function<void(std::shared_ptr<ResConfigList>)> done) override {
    inner_->LoadResConfigList(key, std::move(done));
  }
  // Goes with the load calls: a subclass that loads assets by itself should override this as well,
  // or the wrapped object is asked to release an asset it did not hand out.
  void ReleaseAsset(engine::Asset* asset) override { inner_->ReleaseAsset(asset); }
  void LocateKeysWithLabel(const std::string& label, std::function<void(std::vector<std::string>)> done) override {
    inner_->LocateKeysWithLabel(label, std::move(done));
  }
  engine::Routine LocalizationInit() override { return inner_->LocalizationInit(); }
  engine::Routine TryUpdateLanguage() override { return inner_->TryUpdateLanguage(); }
  // PreInitLocalization picks its text table by this number; outside 0 to 8 it takes the English
  // one.
  int CachedLanguage() override { return inner_->CachedLanguage(); }
  std::string GetTitleLogo() override { return inner_->GetTitleLogo(); }
  engine::Routine GameTextInit() override { return inner_->GameTextInit(); }
  // Belongs with GetGameText: ForceRestartWindow asks this first and shows the bare key when it is
  // false, so override the two together.
  bool HasGameTextModel() override { return inner_->HasGameTextModel(); }
  std::string GetGameText(const std::string& key) override { return inner_->GetGameText(key); }
  void PoolInit() override { inner_->PoolInit(); }
  bool HasPool() override { return inner_->HasPool(); }
  void PoolClear() override { inner_->PoolClear(); }
  void SetPoolRecycleEnabled(bool enabled) override { inner_->SetPoolRecycleEnabled(enabled); }
  bool HasLuaHost() override { return inner_->HasLuaHost(); }
  void LuaInitialize(ScriptMap scripts) override { inner_->LuaInitialize(std::move(scripts)); }
  void LuaClearComponentsUpdate() override { inner_->LuaClearComponentsUpdate(); }
  void StartAttribution(const AttributionConfig& config) override { inner_->StartAttribution(config); }
  void AnalyticsCheck() override { inner_->AnalyticsCheck(); }
  void CrashLog(const std::string& message) override { inner_->CrashLog(message); }
  // The returned number is only meaningful with the unit written to the out parameter, so an
  // override has to set both.
  double GetFormattedDownloadSize(double sizeInBytes, std::string& unit) override {
    return inner_->GetFormattedDownloadSize(sizeInBytes, unit);
  }

 protected:
  // Lets an override add work around the wrapped operation. Calling its own method again instead
  // would recurse.
  StartupServices& inner() { return *inner_; }

 private:
  std::unique_ptr<StartupServices> inner_;
};
