/*
 * Takes the game from its first frame to the initial scene, and back there on a restart.
 * OrderedStartup runs the service steps in sequence, and CheckHotfix, shared with the retry path,
 * leaves its verdict in bHotfixError. Each path ends in Restart, which loads nothing while that
 * flag is set. orderedRunning_ and remoteRestartRunning_ let start-up and a retry overlap yet end
 * in one scene load. Each stage is kept in state_, which feeds both the progress view and
 * StartupWait.
 */
#include "boot/application_manager.h"

#include "boot/base/project_config.h"
#include "boot/startup_services.h"
#include "engine/application.h"
#include "engine/player_prefs.h"
#include "engine/scene.h"
#include "engine/tween.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/path_helper.h"
#include "platform/settings.h"
#include "services/platform_interface.h"

using engine::Debug;
using engine::NextFrame;
using engine::Routine;

namespace {
constexpr const char* kPreInitViewTemplate = "PreInit/Prefab/PreInitView";
}

PreInitView* ApplicationManager::preInitView() {
  // A view already being destroyed counts as missing, so a new one is instantiated. The result is
  // null when the template or its component cannot be found, and callers must check for that.
  PreInitView* view = _preInitView.Get();
  if (view && !view->IsDestroying()) return view;
  engine::Prefab* prefab = engine::Resources::LoadPrefab(kPreInitViewTemplate);
  engine::SceneObject* object = prefab ? engine::Instantiate(*prefab) : nullptr;
  _preInitView = object ? object->GetComponentInChildren<PreInitView>(true) : nullptr;
  if (!_preInitView) Debug::LogError(std::string("[PreInitView] missing template ") + kPreInitViewTemplate);
  return _preInitView.Get();
}

void ApplicationManager::SetState(PreInitState state) {
  // Recorded before the view is looked up, so StartupWait stays right even when no view can be
  // created.
  state_ = state;
  if (PreInitView* view = preInitView()) view->UpdateState(state);
}

std::string ApplicationManager::StartupWait() const {
  // Tested before the switch because a failed check leaves state_ at the check or download stage,
  // which would read as work still going on.
  if (bHotfixError && !remoteRestartRunning_)
    return "a retry of the remote content update, which failed on every delivery host of services.hotfix";
  if (initialSceneLoads_ > 0 && !orderedRunning_ && !remoteRestartRunning_) return "";
  const std::string state = std::string(" (") + PreInitStateName(state_) + ")";
  switch (state_) {
    case PreInitState::None:
    case PreInitState::BeginInit:
      return "the first frames of start-up" + state;
    case PreInitState::CheckGrayRelease:
      return "the remote content folder check and the content catalog's initialisation" + state;
    case PreInitState::CheckUpdate:
      return "the remote content check on the delivery hosts of services.hotfix" + state;
    case PreInitState::DownLoadUpdate:
      // The cast truncates: a fraction of 0.379 reads as 37%.
      return engine::Format("the remote content download from the delivery hosts, {0}% done",
                            static_cast<int>(downloaded_ * 100)) + state;
    case PreInitState::HotfixFinish:
      return "the language and the text tables" + state;
    case PreInitState::SwitchScene:
      return "the initial scene " + _initScene + " to load" + state;
  }
  return "start-up" + state;
}

void ApplicationManager::Start() {
  // The ordered start-up is launched once per manager, however often Start runs; the analytics
  // check below runs on each call and does not wait for the routine to finish.
  if (!bOrderInited) {
    bOrderInited = true;
    StartRoutine(OrderedStartup());
  }
  StartupServices::Current().AnalyticsCheck();
}

Routine ApplicationManager::OrderedStartup() {
  StartupServices& services = StartupServices::Current();
  orderedRunning_ = true;
  SetState(PreInitState::BeginInit);
  co_await NextFrame{};

  engine::Application::SetTargetFrameRate(60);
  RecordFirstOpenTime();
  if (!ProjectConfig::IS_LOG_ENABLED()) platform::Logger::SetFilter(platform::LogFilter::ErrorsOnly);
  StartAttribution();
  SwitchLogViewer();
  Debug::Log("本地文件存储路径:\n " + PathHelper::GetWritablePath());
  services.NetLibInit();
  services.ErrorMonitorInit();
  SetState(PreInitState::CheckGrayRelease);
  co_await NextFrame{};

  co_await services.CheckRemoteHotfixFolder();
  services.AddressableInit();
  co_await services.InitializeCatalog();
  // A failed check does not end the sequence: language, text tables and pool are still set up, and
  // only Restart refuses. A later retry therefore has just the folder check and this check to
  // repeat.
  co_await CheckHotfix();
  co_await services.LocalizationInit();
  co_await services.GameTextInit();
  services.PoolInit();
  orderedRunning_ = false;
  // A retry still running restarts the game itself when its check ends, so
  // the initial scene loads once.
  if (!remoteRestartRunning_) Restart();
}

Routine ApplicationManager::CheckHotfix() {
  bHotfixError = false;
  SetState(PreInitState::CheckUpdate);
  co_await NextFrame{};

  // Both flags are reset before TryHotfix gets the callbacks; a reset after it could wipe out a
  // result already delivered and leave the loop below waiting forever.
  hotfixDone_ = false;
  hotfixFailed_ = false;
  std::vector<std::string> labels{"Default", "Lua"};
  // The callbacks hold a Ref instead of a bare this, so a result that arrives after the manager is
  // gone is dropped.
  engine::Ref<ApplicationManager> self(this);
  auto onResult = [self](bool ok) {
    ApplicationManager* app = self.Get();
    if (!app) return;
    app->hotfixDone_ = true;
    if (ok) {
      Debug::Log("[Addressable]Hotfix download finish");
    } else {
      if (PreInitView* view = app->preInitView()) {
        // A reported storage shortage explains the failure better than a network error, so it is
        // asked for first; without one the network window opens.
        if (auto shortage = StartupServices::Current().HotfixStorageShortage())
          view->OpenStorageErrorWindow(shortage->neededBytes, shortage->freeBytes);
        else
          view->OpenNetworkErrorWindow();
      }
      app->hotfixFailed_ = true;
    }
  };
  auto onDownload = [self](float fraction, double totalBytes) {
    ApplicationManager* app = self.Get();
    if (!app) return;
    // Set directly, not through SetState, so the view is looked up once for both the state and the
    // progress, and StartupWait has the figures even without a view.
    app->state_ = PreInitState::DownLoadUpdate;
    app->downloaded_ = fraction;
    if (PreInitView* view = app->preInitView()) {
      view->UpdateState(PreInitState::DownLoadUpdate);
      view->UpdateProgress(fraction, totalBytes);
    }
  };
  // The end of this await is not taken as the result: only onResult sets hotfixDone_, and the loop
  // below waits for it.
  co_await StartupServices::Current().TryHotfix(std::move(labels), onResult, onDownload);

  while (!hotfixDone_) co_await NextFrame{};
  if (hotfixFailed_) {
    bHotfixError = true;
    co_return;
  }
  SetState(PreInitState::HotfixFinish);
  co_await NextFrame{};
}

void ApplicationManager::Restart() {
  // Covers every caller, so a language restart cannot get past a failed content check either.
  if (bHotfixError) {
    Debug::Log("[Addressable]Hotfix error, can't start game");
    return;
  }
  StartupServices& services = StartupServices::Current();
  SetState(PreInitState::SwitchScene);
  if (services.HasLuaHost()) services.LuaClearComponentsUpdate();
  engine::Tweens::KillAll();
  services.ErrorMonitorResetDatas();
  if (services.HasPool()) {
    services.PoolClear();
    services.SetPoolRecycleEnabled(false);
  }
  engine::Ref<ApplicationManager> self(this);
  services.LoadScene(_initScene, engine::LoadSceneMode::Single, [self](engine::Scene* scene) {
    ApplicationManager* app = self.Get();
    if (!app) return;
    // Dropped even when the load failed, so the next state change finds or creates a fresh view
    // instead of using the old one.
    app->_preInitView = nullptr;
    if (!scene) return;
    ++app->initialSceneLoads_;
    Debug::Log("[ApplicationManager] initial scene loaded: " + scene->name);
  });
}

void ApplicationManager::LocalizationRestart() { StartRoutine(LocalizationRestartRoutine()); }

Routine ApplicationManager::LocalizationRestartRoutine() {
  SetState(PreInitState::SwitchScene);
  co_await StartupServices::Current().TryUpdateLanguage();
  Restart();
}

void ApplicationManager::CheckRemoteHotfixRestart() {
  // One remote-content restart at a time: a second retry would share the check's state.
  if (remoteRestartRunning_) return;
  // Set before the routine starts, so a second call is turned away even if the routine has not yet
  // taken its first step.
  remoteRestartRunning_ = true;
  StartRoutine(RemoteHotfixRestartRoutine());
}

Routine ApplicationManager::RemoteHotfixRestartRoutine() {
  SetState(PreInitState::CheckGrayRelease);
  co_await NextFrame{};
  co_await StartupServices::Current().CheckRemoteHotfixFolder();
  co_await CheckHotfix();
  // A retry during the ordered start-up restarts only once start-up's own
  // steps (language, text tables, pool) have ended.
  while (orderedRunning_) co_await NextFrame{};
  // Cleared whether or not the check succeeded, so after another failure the player can retry
  // again. It stays set through the wait above, which is how OrderedStartup knows to leave the
  // restart to this routine.
  remoteRestartRunning_ = false;
  Restart();
}

void ApplicationManager::Exit() { engine::Application::Quit(); }

void ApplicationManager::RecordFirstOpenTime() {
  // Zero doubles as "nothing stored", being the default passed to GetInt.
  if (int stored = engine::PlayerPrefs::GetInt(FirstOpenTimeKey, 0); stored != 0) {
    Debug::Log(engine::Format("[ApplicationManager] first open time {0} kept from an earlier run", stored));
    return;
  }
  int now = static_cast<int>(platform::UnixTimeSeconds());
  engine::PlayerPrefs::SetInt(FirstOpenTimeKey, now);
  engine::PlayerPrefs::Save();
  Debug::Log(engine::Format("[ApplicationManager] first open time {0} recorded", now));
}

void ApplicationManager::StartAttribution() {
  const platform::Settings& s = platform::Settings::Current();
  bool ios = Vantix::PlatformInterface::Instance().IsSystemIOS();
  AttributionConfig config;
  config.appToken = s.GetString(ios ? "attribution.app_token_ios" : "attribution.app_token");
  config.sandbox = ProjectConfig::IS_TEST_MODE();
  config.verboseLog = ProjectConfig::IS_TEST_MODE();
  config.launchDeferredDeeplink = true;
  config.secretId = 1;
  // A secret that is absent or not a list of four leaves config.secret untouched, and an element
  // that is not an unsigned integer becomes 0. ValidateSettings is the strict counterpart that
  // refuses such values.
  if (const rapidjson::Value* secret = s.Find(ios ? "attribution.secret_ios" : "attribution.secret");
      secret && secret->IsArray() && secret->Size() == 4) {
    for (rapidjson::SizeType i = 0; i < 4; ++i)
      config.secret[i] = (*secret)[i].IsUint() ? (*secret)[i].GetUint() : 0;
  }
  StartupServices::Current().StartAttribution(config);
}

void ApplicationManager::ValidateSettings() {
  const platform::Settings& s = platform::Settings::Current();
  for (const char* key : {"attribution.app_token", "attribution.app_token_ios"})
    if (std::optional<std::string> token = s.OptionalString(key); token && token->size() != 12)
      s.Refuse(key, "must have twelve characters");
  for (const char* key : {"attribution.secret", "attribution.secret_ios"}) {
    const rapidjson::Value* secret = s.Find(key);
    if (!secret) continue;
    bool fourNumbers = secret->IsArray() && secret->Size() == 4;
    // Stops at the first bad element, so [1, 2, -3, 4] fails at index 2. Starting from fourNumbers
    // also keeps the indexing away from values that are not arrays of four.
    for (rapidjson::SizeType i = 0; fourNumbers && i < 4; ++i) fourNumbers = (*secret)[i].IsUint();
    if (!fourNumbers) s.Refuse(key, "must list four unsigned 32-bit integers");
  }
}

void ApplicationManager::SwitchLogViewer() {
  // The viewer's active state follows the log setting both ways; a world without such an object is
  // left as it is.
  if (engine::SceneObject* viewer = sceneObject()->world().FindByName(kLogViewerName, true))
    viewer->SetActive(ProjectConfig::IS_LOG_ENABLED());
}
