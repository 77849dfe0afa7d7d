/*
 * Passes start-up's requests on to the objects that do the work, many of them components of the
 * start scene, which are looked up afresh at every call. Where such a component is missing, the
 * request is logged or dropped, or gets a plain fallback answer. The constructor joins subsystems
 * to each other through static hooks. InitializeCatalog and TryHotfix work on the content catalog
 * and then copy its asset list into the engine's own, which would otherwise go stale. Long steps
 * are coroutines to be awaited; loads answer through callbacks.
 */
#include "host_services.h"

#include <optional>

#include "boot/pre_init.h"
#include "boot/startup_components.h"
#include "content/addressable_loader.h"
#include "content/addressable_manager.h"
#include "content/load_url_image.h"
#include "content/scene_object_pool.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/cs_error_monitor.h"
#include "engine/catalog/catalog.h"
#include "engine/catalog/content_catalog.h"
#include "engine/debug.h"
#include "engine/main_thread.h"
#include "gateway/net_lib_manager.h"
#include "localization/game_text_model.h"
#include "localization/localization_model.h"
#include "lua/host/lua_host_access.h"
#include "lua/host/lua_manager.h"
#include "platform/paths.h"

namespace {

using engine::Debug;
using engine::catalog::Catalog;
using engine::catalog::LoadedAsset;
using engine::catalog::Operation;

// Lists the active catalog's assets in the engine's catalog, so code that
// resolves keys synchronously (a scene's entry-script field) reads it too.
// Assets of local or cached bundles load at once; others read as missing.
void MirrorIntoEngineCatalog() {
  Catalog* catalog = Catalog::Instance();
  // With no active catalog the engine's list stays as it was, instead of being replaced by an
  // empty one.
  if (!catalog || !catalog->Active()) return;
  std::vector<engine::CatalogEntry> entries;
  for (const auto& asset : catalog->Active()->assets) entries.push_back({asset.key, asset.key, asset.type, asset.labels});
  // The reader is used after this function has returned, so it asks for the current catalog at
  // each read and keeps no pointer to this one.
  engine::ContentCatalog::Instance().Adopt(std::move(entries), [](const engine::CatalogEntry& entry, std::vector<uint8_t>& out) {
    Catalog* current = Catalog::Instance();
    if (!current) return false;
    auto op = current->LoadAsset(entry.key);
    // Asked without waiting: a load that is still under way counts as failed here. The bytes have
    // to be taken before the operation is released.
    const bool ok = op.Succeeded();
    if (ok) out = op.Result().bytes;
    op.Release();
    return ok;
  });
}

AddressableManager* Manager() {
  AddressableManager* manager = AddressableManager::Instance.Get();
  if (!manager) Debug::LogError("[Addressable]the start scene has no AddressableManager");
  return manager;
}

}  // namespace

// Runs before the start scene is loaded, so the hooks capture nothing and look up the pool or the
// script host only when they are called.
HostServices::HostServices() {
  // The background download waits while the loader has loads in flight.
  AddressableManager::AssetLoadingCount = [] { return AddressableLoader::assetLoadingCount(); };
  AddressableLoader::ClearPool = [] {
    if (SceneObjectPool* pool = SceneObjectPool::Instance.Get()) pool->Clear();
  };
  // The error monitor's force-restart window is a catalog template like any other.
  CSErrorMonitor::WindowLoader = [](const std::string& key, engine::Transform* parent,
                                    std::function<void(engine::SceneObject*)> loaded) {
    AddressableLoader::LoadPrefab(key, {}, parent, engine::Vec3{}, engine::Quat{}, std::move(loaded));
  };
  AddressableLoader::CollectScriptGarbage = [] {
    if (LuaManager* host = LuaManager::Instance()) host->CollectGarbage();
  };
  // Placeholder images are named by one of start-up's data configurations.
  LoadUrlImage::PlaceholderConfig = []() -> const ResConfigList* {
    // The pointer is borrowed from the map's entry and is good only as long as that entry stays;
    // null means the configuration has not been loaded.
    auto list = DataResource::ConfigMap.find("ImageFileConfig");
    return list == DataResource::ConfigMap.end() ? nullptr : list->second.get();
  };
  // A new language's start-up texts are read when next shown.
  LocalizationModel::OnLanguageChanged = [](Language) { PreInitLocalization::Clear(); };
}

void HostServices::NetLibInit() {
  // The gateway sits in the start scene; without it there is nothing to start.
  if (NetLibManager* gateway = NetLibManager::Instance.Get()) {
    gateway->Init();
  } else {
    Debug::LogError("[NetLibManager]the start scene has no NetLibManager: nothing is sent");
  }
}

engine::Routine HostServices::CheckRemoteHotfixFolder() {
  if (AddressableManager* manager = Manager()) {
    engine::Routine check = manager->CheckRemoteHotfixFolder();
    co_await check;
  }
}

void HostServices::AddressableInit() {
  if (AddressableManager* manager = Manager()) manager->Init();
}

// A failure is only logged: the awaiting caller sees the routine finish either way.
engine::Routine HostServices::InitializeCatalog() {
  Catalog* catalog = Catalog::Instance();
  if (!catalog) {
    Debug::LogError("[Addressable]no content catalog is installed");
    co_return;
  }
  auto init = catalog->Initialize();
  engine::WaitUntil initialized{[init] { return init.IsDone(); }};
  // An operation that is already done goes on without suspending.
  if (!init.IsDone()) co_await initialized;
  if (!init.Succeeded()) Debug::LogError("[Addressable]the content catalog cannot start: " + init.Error());
  init.Release();
  MirrorIntoEngineCatalog();
}

// The arguments are taken by value because the coroutine may outlive the caller's own copies.
// Without a manager result still gets its answer, false, so a caller waiting for it is not left
// hanging.
engine::Routine HostServices::TryHotfix(std::vector<std::string> labels, std::function<void(bool)> result,
                                        std::function<void(float, double)> download) {
  AddressableManager* manager = Manager();
  if (!manager) {
    result(false);
    co_return;
  }
  // The manager now owns result and may call it before this routine resumes, so the engine's list
  // can still be the old one inside that callback.
  engine::Routine update = manager->TryHotfix(std::move(labels), std::move(result), std::move(download));
  co_await update;
  // An updated catalog may list other assets.
  MirrorIntoEngineCatalog();
}

std::optional<StorageShortage> HostServices::HotfixStorageShortage() {
  const auto& shortage = AddressableManager::lastDiskShortage;
  if (!shortage) return std::nullopt;
  return StorageShortage{static_cast<double>(shortage->needed), static_cast<double>(shortage->free)};
}

double HostServices::GetFormattedDownloadSize(double sizeInBytes, std::string& unit) {
  return AddressableManager::GetFormattedDownloadSize(sizeInBytes, unit);
}

void HostServices::LoadScene(const std::string& key, engine::LoadSceneMode mode, std::function<void(engine::Scene*)> done) {
  AddressableLoader::LoadScene({key}, mode, [done = std::move(done)](SceneInstance instance) { done(instance.scene()); });
}

// Nothing here releases the asset; that is done through ReleaseAsset. LoadResConfigList, by
// contrast, releases its own.
void HostServices::LoadTextAsset(const std::string& key, std::function<void(engine::TextAsset*)> done) {
  AddressableLoader::LoadAsset<engine::TextAsset>(key, {}, std::move(done));
}

void HostServices::LoadResConfigList(const std::string& key, std::function<void(std::shared_ptr<ResConfigList>)> done) {
  // The lambda is a temporary that is gone at the end of this statement, while its coroutine may
  // still be waiting for the load. Captures would die with it, so the key and the callback are
  // passed as parameters, which the coroutine's frame keeps. If no asset arrives, the callback
  // gets a null list.
  [](std::string k, std::function<void(std::shared_ptr<ResConfigList>)> callback) -> engine::Task<> {
    auto load = AddressableLoader::LoadAssetAsync<engine::TextAsset>(k, {});
    engine::TextAsset* text = co_await load;
    std::shared_ptr<ResConfigList> list;
    if (text) {
      list = ResConfigList::FromJson(text->text());
      // The list is parsed into its own value: the asset is not needed after it.
      AddressableLoader::Release(text);
    }
    callback(std::move(list));
  }(key, std::move(done))
                                                          .Detach();
}

void HostServices::ReleaseAsset(engine::Asset* asset) { AddressableLoader::Release(asset); }

void HostServices::LocateKeysWithLabel(const std::string& label, std::function<void(std::vector<std::string>)> done) {
  Catalog* catalog = Catalog::Instance();
  // Here done runs inside this call, while with a catalog it is posted for later; callers must
  // cope with both orders.
  if (!catalog) return done({});
  catalog->LoadResourceLocations(std::string_view(label))
      .OnCompleted([done = std::move(done)](Operation<std::vector<engine::catalog::ResourceLocation>> op) {
        std::vector<std::string> keys;
        for (const auto& location : op.Result()) keys.push_back(location.primaryKey);
        op.Release();
        // Posting runs done from the main thread's queue, not inside the operation's completion.
        // The lambda is mutable so that the keys can be moved out, not copied.
        engine::MainThread::Post([keys = std::move(keys), done = std::move(done)]() mutable { done(std::move(keys)); });
      });
}

engine::Routine HostServices::LocalizationInit() {
  LocalizationModel* model = LocalizationModel::Instance.Get();
  if (!model) {
    Debug::LogError("[Localization]the start scene has no LocalizationModel");
    co_return;
  }
  engine::Routine init = model->Init();
  co_await init;
}

engine::Routine HostServices::TryUpdateLanguage() {
  // A missing model is passed over quietly; LocalizationInit is the step that reports it.
  if (LocalizationModel* model = LocalizationModel::Instance.Get()) {
    engine::Routine update = model->TryUpdateLanguage();
    co_await update;
  }
}

// The language crosses this interface as a plain int, and the help desk hook casts it back to
// Language, so the number must stay the enum's own value.
int HostServices::CachedLanguage() { return static_cast<int>(LocalizationModel::CachedLanguage()); }
std::string HostServices::GetTitleLogo() { return LocalizationModel::GetTitleLogo(); }

engine::Routine HostServices::GameTextInit() {
  GameTextModel* texts = GameTextModel::Instance.Get();
  if (!texts) {
    Debug::LogError("[GameTextModel]the start scene has no GameTextModel");
    co_return;
  }
  engine::Routine init = texts->Init();
  co_await init;
}

bool HostServices::HasGameTextModel() { return GameTextModel::Instance.Get() != nullptr; }

std::string HostServices::GetGameText(const std::string& key) {
  GameTextModel* texts = GameTextModel::Instance.Get();
  // Without the model the key itself is returned, so a text is shown as its key and not as a
  // blank.
  return texts ? texts->GetText(key) : key;
}

void HostServices::PoolInit() {
  if (SceneObjectPool* pool = SceneObjectPool::Instance.Get()) {
    pool->Init();
  } else {
    Debug::LogError("[SceneObjectPool]the start scene has no SceneObjectPool");
  }
}

bool HostServices::HasPool() { return SceneObjectPool::Instance.Get() != nullptr; }

void HostServices::PoolClear() {
  if (SceneObjectPool* pool = SceneObjectPool::Instance.Get()) pool->Clear();
}

void HostServices::SetPoolRecycleEnabled(bool enabled) {
  // With no pool the setting is lost: it is not kept for a pool that appears later.
  if (SceneObjectPool* pool = SceneObjectPool::Instance.Get()) pool->recycleEnabled = enabled;
}

bool HostServices::HasLuaHost() { return lua_host::HasLuaHost(); }
void HostServices::LuaInitialize(ScriptMap scripts) { lua_host::Initialize(std::move(scripts)); }
void HostServices::LuaClearComponentsUpdate() { lua_host::ClearComponentsUpdate(); }

void HostServices::ErrorMonitorInit() {
  // Without a monitor the crash reports and the BI sink below are not set up either.
  CSErrorMonitor* monitor = CSErrorMonitor::Instance.Get();
  if (!monitor) {
    Debug::LogError("[CSErrorLog]the start scene has no CSErrorMonitor: errors and BI events are not reported");
    return;
  }
  // Must come before SendPending, which hands the earlier run's report to this monitor.
  monitor->Init();
  // Crashes from here on leave a report; one left by an earlier run is queued now.
  crash_report::Install(platform::WritableDataFolder());
  // Has to name the same folder as Install, or reports left by an earlier run are not found.
  crash_report::SendPending(*monitor, platform::WritableDataFolder());
  AddressableManager::BiInfoSink = [](const std::string& strEvent, const std::string& strAction, const std::string& strScene,
                                      const std::string& msg) {
    // The monitor is looked up for each event, as the sink may outlive it; without one the event
    // is dropped.
    if (CSErrorMonitor* m = CSErrorMonitor::Instance.Get()) m->SendBIInfo(strEvent, strAction, strScene, msg);
  };
}

void HostServices::ErrorMonitorResetDatas() {
  if (CSErrorMonitor* monitor = CSErrorMonitor::Instance.Get()) monitor->ResetDatas();
}
