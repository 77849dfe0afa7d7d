// Stand-ins for the subsystems start-up calls before they exist: each does
// the least that start-up relies on, over the engine's content catalog and
// player preferences, and says so in the log once.
#include "boot/project_config.h"
#include "boot/startup_services.h"
#include "engine/catalog/content_catalog.h"
#include "engine/debug.h"
#include "engine/main_thread.h"

namespace {

using engine::Debug;
using engine::Routine;

std::unique_ptr<StartupServices>& Installed() {
  static std::unique_ptr<StartupServices> services;
  return services;
}

class StandInServices : public StartupServices {
 public:
  void NetLibInit() override { Debug::Log("[StandIn] network gateway: not built yet, nothing started"); }
  void ErrorMonitorInit() override {}
  void ErrorMonitorResetDatas() override {}

  // Remote content (the folder check, the catalog, the content update) is
  // served by the content delivery subsystem, above start-up: without it
  // installed nothing can be brought up to date, so the update reports failure
  // and the game does not start on content nobody checked.
  Routine CheckRemoteHotfixFolder() override { co_return; }
  void AddressableInit() override {}
  Routine InitializeCatalog() override { co_return; }
  Routine TryHotfix(std::vector<std::string>, std::function<void(bool)> result, std::function<void(float, double)>) override {
    Debug::LogError("[Addressable]no content delivery is installed: the content cannot be updated");
    result(false);
    co_return;
  }
  double GetFormattedDownloadSize(double, std::string& unit) override {
    unit.clear();
    return 0;
  }

  void LoadScene(const std::string& key, engine::LoadSceneMode mode, std::function<void(engine::Scene*)> done) override {
    engine::MainThread::Post([key, mode, done = std::move(done)] {
      std::vector<uint8_t> bytes;
      const engine::CatalogEntry* e = engine::ContentCatalog::Instance().Find(key);
      engine::Scene* scene = nullptr;
      if (e && engine::ContentCatalog::Instance().ReadBytes(*e, bytes)) {
        scene = engine::SceneManager::LoadSceneFromJson(std::string(bytes.begin(), bytes.end()), mode, key);
      } else {
        Debug::LogError("[Addressable] no scene " + key);
      }
      done(scene);
    });
  }
  void LoadTextAsset(const std::string& key, std::function<void(engine::TextAsset*)> done) override {
    engine::MainThread::Post([key, done = std::move(done)] {
      std::vector<uint8_t> bytes;
      const engine::CatalogEntry* e = engine::ContentCatalog::Instance().Find(key);
      if (!e || !engine::ContentCatalog::Instance().ReadBytes(*e, bytes)) return done(nullptr);
      auto* asset = engine::Resources::Adopt(std::make_unique<engine::TextAsset>(std::move(bytes)));
      asset->SetName(key);
      done(asset);
    });
  }
  void LoadResConfigList(const std::string& key, std::function<void(std::shared_ptr<ResConfigList>)> done) override {
    engine::MainThread::Post([key, done = std::move(done)] {
      std::vector<uint8_t> bytes;
      const engine::CatalogEntry* e = engine::ContentCatalog::Instance().Find(key);
      if (!e || !engine::ContentCatalog::Instance().ReadBytes(*e, bytes)) return done(nullptr);
      done(ResConfigList::FromJson(std::string(bytes.begin(), bytes.end())));
    });
  }
  void ReleaseAsset(engine::Asset* asset) override { engine::Resources::Destroy(asset); }
  void LocateKeysWithLabel(const std::string& label, std::function<void(std::vector<std::string>)> done) override {
    engine::MainThread::Post([label, done = std::move(done)] {
      std::vector<std::string> keys;
      for (const auto* e : engine::ContentCatalog::Instance().WithLabel(label)) keys.push_back(e->key);
      done(std::move(keys));
    });
  }

  // Languages and text tables are the localisation's, above start-up: without
  // it the start-up texts are English and lookups show their keys.
  Routine LocalizationInit() override { co_return; }
  Routine TryUpdateLanguage() override { co_return; }
  int CachedLanguage() override { return 1; }  // EN_US
  std::string GetTitleLogo() override { return "Loading/loading_logo_en"; }
  Routine GameTextInit() override { co_return; }
  bool HasGameTextModel() override { return false; }
  std::string GetGameText(const std::string& key) override { return key; }

  void PoolInit() override { pool_ = true; }
  bool HasPool() override { return pool_; }
  void PoolClear() override {}
  void SetPoolRecycleEnabled(bool) override {}

  bool HasLuaHost() override { return luaHost_; }
  void LuaInitialize(ScriptMap scripts) override {
    luaHost_ = true;
    Debug::Log(engine::Format("[StandIn] Lua host: not linked here; {0} scripts received", scripts.size()));
  }
  void LuaClearComponentsUpdate() override {}

  // Attribution, analytics and crash reporting are platform services that the
  // host connects (HostServices); start-up on its own reports to none.
  void StartAttribution(const AttributionConfig&) override {}
  void AnalyticsCheck() override {}
  void CrashLog(const std::string&) override {}

 private:
  bool pool_ = false;
  bool luaHost_ = false;
};

}  // namespace

StartupServices& StartupServices::Current() {
  if (!Installed()) Installed() = MakeStandInStartupServices();
  return *Installed();
}

void StartupServices::Install(std::unique_ptr<StartupServices> services) { Installed() = std::move(services); }

std::unique_ptr<StartupServices> MakeStandInStartupServices() { return std::make_unique<StandInServices>(); }
