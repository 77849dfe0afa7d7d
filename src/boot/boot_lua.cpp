// What scripts see of start-up: ApplicationManager, DataResource, DebugInfo,
// GraphicsSettings and ProjectConfig.
#include <functional>

#include "boot/application_manager.h"
#include "boot/base/project_config.h"
#include "boot/startup_components.h"
#include "lua/bridge/engine_handles.h"
#include "lua/bridge/lua_bridge.h"

namespace {

// Runs the configuration load and reports its result to a script callback.
engine::Task<void> LoadDataConfigThen(std::function<void(bool)> done) {
  // The coroutine takes the callback by value and so owns it across this suspension, after the
  // script call that started the load has returned.
  const bool loaded = co_await DataResource::LoadDataConfig();
  // Calling an empty std::function would throw, so a load without a callback just ends here.
  if (done) done(loaded);
}

void BindBoot(lua_State* L) {
  // The lambda calls Get() at each access, so scripts see the instance registered at that moment
  // and not one captured when the binding was made.
  lua::Class<ApplicationManager>(L, "ApplicationManager")
      .Base<engine::Component>()
      .StaticProperty("Instance", [] { return ApplicationManager::Instance.Get(); })
      .StaticVariable("FirstOpenTimeKey", &ApplicationManager::FirstOpenTimeKey)
      .Property("bOrderInited", &ApplicationManager::bOrderInited)
      .Property("bHotfixError", &ApplicationManager::bHotfixError)
      .Method("Restart", &ApplicationManager::Restart)
      .Method("LocalizationRestart", &ApplicationManager::LocalizationRestart)
      .Method("CheckRemoteHotfixRestart", &ApplicationManager::CheckRemoteHotfixRestart)
      .Method("Exit", &ApplicationManager::Exit);
  // The C++ load is awaited as a task. The wrapper starts it detached, so the script call does not
  // wait, and the result arrives only through the callback.
  lua::Class<DataResource>(L, "DataResource")
      .StaticVariable("ConfigMap", &DataResource::ConfigMap)
      .Static("LoadDataConfig", [](std::function<void(bool)> done) { LoadDataConfigThen(std::move(done)).Detach(); });
  // The getter and setter translate between the raw Text pointer used by scripts and the reference
  // held in the field.
  lua::Class<DebugInfo>(L, "DebugInfo")
      .Base<engine::Component>()
      .Property("infoText", [](const DebugInfo& d) { return d.infoText.Get(); },
                [](DebugInfo& d, engine::Text* text) { d.infoText = text; })
      .Property("_info", &DebugInfo::_info)
      .Method("SetInfo", &DebugInfo::SetInfo)
      .Method("SetErrorCode", &DebugInfo::SetErrorCode);
  // The caustic values are bound as instance members, so a script has to fetch Instance first and
  // allow for there being none.
  lua::Class<GraphicsSettings>(L, "GraphicsSettings")
      .Base<engine::Component>()
      .StaticProperty("Instance", [] { return GraphicsSettings::Instance.Get(); })
      .Property("m_causticTextures", &GraphicsSettings::m_causticTextures)
      .Property("m_causticFps", &GraphicsSettings::m_causticFps)
      .Property("m_causticIntensity", &GraphicsSettings::m_causticIntensity)
      .Property("m_causticScalingOffset", &GraphicsSettings::m_causticScalingOffset);
  // Reading REMOTE_HOTFIX_FOLDER is not a plain read: it can rewrite the stored record and fill
  // CHANGE_USER_LAST_HOTFIX_FOLDER, so read it before that variable. Assigning to it saves to
  // PlayerPrefs at once, for the current user.
  lua::Class<ProjectConfig>(L, "ProjectConfig")
      .StaticProperty("IS_TEST_MODE", &ProjectConfig::IS_TEST_MODE)
      .StaticProperty("PROJECT_ID", [] { return ProjectConfig::PROJECT_ID; })
      .StaticProperty("CLIENT_INPACK_VERSION", [] { return ProjectConfig::CLIENT_INPACK_VERSION; })
      .StaticVariable("BUILD_TIME", &ProjectConfig::BUILD_TIME)
      .StaticProperty("CLIENT_CODE_VERSION", &ProjectConfig::CLIENT_CODE_VERSION, &ProjectConfig::SetCLIENT_CODE_VERSION)
      .StaticProperty("REMOTE_HOTFIX_FOLDER", &ProjectConfig::REMOTE_HOTFIX_FOLDER, &ProjectConfig::SetREMOTE_HOTFIX_FOLDER)
      .StaticVariable("CHANGE_USER_LAST_HOTFIX_FOLDER", &ProjectConfig::CHANGE_USER_LAST_HOTFIX_FOLDER)
      .StaticProperty("IS_LOG_ENABLED", &ProjectConfig::IS_LOG_ENABLED)
      .StaticProperty("NET_CLIENT_HEADER_KEY", &ProjectConfig::NET_CLIENT_HEADER_KEY)
      .Static("GenerateClientHeader", &ProjectConfig::GenerateClientHeader)
      .Static("IsAbroadVersion", &ProjectConfig::IsAbroadVersion)
      .Static("SaveCacheRemoteHotfixFolder", &ProjectConfig::SaveCacheRemoteHotfixFolder);
}

}  // namespace

// Hands over the function without needing a Lua state here; BindBoot receives the state as its
// argument.
void RegisterBootLua() { lua::AddBindings(&BindBoot); }
