// The start-up services a process has before its host installs any: each
// operation reports that the subsystem behind it is not installed and gives
// start-up the answer that keeps it safe (nothing loaded, no update, English
// texts). The host application installs HostServices; tests install fakes.
#include "boot/startup_services.h"

#include "engine/debug.h"
#include "engine/main_thread.h"

namespace {

using engine::Debug;
using engine::Routine;

std::unique_ptr<StartupServices>& Installed() {
  static std::unique_ptr<StartupServices> services;
  return services;
}

void Missing(const std::string& what) { Debug::LogError("[Startup]no " + what + " is installed"); }

class NoServices : public StartupServices {
 public:
  void NetLibInit() override { Missing("network gateway"); }
  void ErrorMonitorInit() override {}
  void ErrorMonitorResetDatas() override {}

  // Without content delivery nothing can be brought up to date: the update
  // reports failure, so the game does not start on content nobody checked.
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

  // Loads answer on a later frame, as the loader's do when they wait.
  void LoadScene(const std::string& key, engine::LoadSceneMode, std::function<void(engine::Scene*)> done) override {
    Missing("asset loader to load " + key);
    engine::MainThread::Post([done = std::move(done)] { done(nullptr); });
  }
  void LoadTextAsset(const std::string& key, std::function<void(engine::TextAsset*)> done) override {
    Missing("asset loader to load " + key);
    engine::MainThread::Post([done = std::move(done)] { done(nullptr); });
  }
  void LoadResConfigList(const std::string& key, std::function<void(std::shared_ptr<ResConfigList>)> done) override {
    Missing("asset loader to load " + key);
    engine::MainThread::Post([done = std::move(done)] { done(nullptr); });
  }
  void ReleaseAsset(engine::Asset*) override {}
  void LocateKeysWithLabel(const std::string&, std::function<void(std::vector<std::string>)> done) override {
    engine::MainThread::Post([done = std::move(done)] { done({}); });
  }

  // Without the localisation the start-up texts are English and lookups show their keys.
  Routine LocalizationInit() override { co_return; }
  Routine TryUpdateLanguage() override { co_return; }
  int CachedLanguage() override { return 1; }  // EN_US
  std::string GetTitleLogo() override { return "Loading/loading_logo_en"; }
  Routine GameTextInit() override { co_return; }
  bool HasGameTextModel() override { return false; }
  std::string GetGameText(const std::string& key) override { return key; }

  void PoolInit() override {}
  bool HasPool() override { return false; }
  void PoolClear() override {}
  void SetPoolRecycleEnabled(bool) override {}

  bool HasLuaHost() override { return false; }
  void LuaInitialize(ScriptMap scripts) override {
    Missing(engine::Format("Lua host to run {0} scripts", scripts.size()));
  }
  void LuaClearComponentsUpdate() override {}

  void StartAttribution(const AttributionConfig&) override {}
  void AnalyticsCheck() override {}
  void CrashLog(const std::string&) override {}
};

}  // namespace

StartupServices& StartupServices::Current() {
  if (!Installed()) Installed() = MakeNoStartupServices();
  return *Installed();
}

void StartupServices::Install(std::unique_ptr<StartupServices> services) { Installed() = std::move(services); }

std::unique_ptr<StartupServices> MakeNoStartupServices() { return std::make_unique<NoServices>(); }
