// What scripts see of the content delivery: AddressableManager. Its routines
// run on the manager itself, so a script starts them and hears back through
// its callbacks.
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "content/addressable_manager.h"
#include "lua/bridge/engine_handles.h"
#include "lua/bridge/lua_bridge.h"

namespace {

using Labels = std::vector<std::string>;
using Result = std::function<void(bool)>;
using Progress = std::function<void(float, double)>;
using Size = std::function<void(double)>;

// The static routines need a component to run on: the manager of the start scene.
AddressableManager& Manager() {
  // Instance is asked again on every call, so no pointer to the manager is held between two script
  // calls.
  AddressableManager* manager = AddressableManager::Instance.Get();
  // The throw comes before anything is started, so a script that calls a static routine without a
  // manager gets an error and neither of its callbacks is handed on.
  if (!manager) throw std::runtime_error("AddressableManager: there is no instance");
  return *manager;
}

// Routines are wrapped in lambdas because calling one only yields a routine object, which
// StartRoutine must then run on a component. Members bound by address need no such step.
void BindContent(lua_State* L) {
  lua::Class<AddressableManager>(L, "AddressableManager")
      .Base<engine::Component>()
      .StaticProperty("Instance", [] { return AddressableManager::Instance.Get(); })
      .StaticVariable("IsReInstallOrGetHotfixFolderNetError", &AddressableManager::IsReInstallOrGetHotfixFolderNetError)
      .StaticProperty("CacheCatalogFolder", &AddressableManager::CacheCatalogFolder)
      .Property("maxMuteDownloadCnt", &AddressableManager::maxMuteDownloadCnt)
      .Method("Init", &AddressableManager::Init)
      .Method("CheckRemoteHotfixFolder", [](AddressableManager& m) { m.StartRoutine(m.CheckRemoteHotfixFolder()); })
      .Method("TryHotfix", [](AddressableManager& m, Labels labels, Result result, Progress download) {
        // This runs on the object the script called, not on Manager(). The lambda returns nothing,
        // so the outcome reaches the script through the callbacks.
        m.StartRoutine(m.TryHotfix(std::move(labels), std::move(result), std::move(download)));
      })
      .Static("TryDownload", [](Labels labels, Result result, Progress download) {
        // Manager() is evaluated before the arguments, so when it throws, TryDownload has not been
        // called and nothing has been moved.
        Manager().StartRoutine(AddressableManager::TryDownload(std::move(labels), std::move(result), std::move(download)));
      })
      .Method("TryDownloadAsync", &AddressableManager::TryDownloadAsync)
      .Static("GetDownloadSize", [](Labels labels, Size size) {
        Manager().StartRoutine(AddressableManager::GetDownloadSize(std::move(labels), std::move(size)));
      })
      .Method("GetDownloadSizeAsync", &AddressableManager::GetDownloadSizeAsync)
      .Static("GetHotfixUrlWithVersion", &AddressableManager::GetHotfixUrlWithVersion)
      // The size and its unit, as two results.
      .Static("GetFormattedDownloadSize", [](double sizeInBytes) {
        std::string unit;
        // The call stands apart from make_tuple because argument order is unspecified: nested
        // there, the unit could be copied before it is filled in.
        const double value = AddressableManager::GetFormattedDownloadSize(sizeInBytes, unit);
        return std::make_tuple(value, unit);
      })
      .Method("MuteDownload", &AddressableManager::MuteDownload)
      .Method("GetCachedAssetBundleInfo", &AddressableManager::GetCachedAssetBundleInfo)
      .Method("GetCachedAssetBundlesSize", &AddressableManager::GetCachedAssetBundlesSize)
      .Method("ClearCache", &AddressableManager::ClearCache);
}

}  // namespace

// BindContent has internal linkage, so other source files reach these bindings through this
// function.
void RegisterContentLua() { lua::AddBindings(&BindContent); }
