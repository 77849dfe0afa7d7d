// The ordered start-up, the remote-content check and the three restarts.
// Thread: main thread. The manager lives in the start scene and survives
// scene loads; a restart reloads the initial scene, never the process.
#pragma once

#include <string>

#include "boot/base/singleton.h"
#include "boot/pre_init.h"
#include "engine/routine.h"

class ApplicationManager : public SingletonInSceneDontDestroy<ApplicationManager> {
 public:
  std::string _initScene;  // content-catalog key of the initial scene
  engine::Ref<PreInitView> _preInitView;
  static inline std::string FirstOpenTimeKey = "FirstOpenTime";
  static inline const char* kLogViewerName = "[LogViewer]";
  bool bOrderInited = false;
  bool bHotfixError = false;

  // The progress view, created from its built-in template when missing.
  PreInitView* preInitView();

  void Start() override;
  void Restart();
  void LocalizationRestart();
  void CheckRemoteHotfixRestart();
  void Exit();

  // Throws platform::SettingsError naming the key when an attribution setting
  // has the wrong type or shape; absent ones start attribution without them.
  static void ValidateSettings();
  // Stores the first-open time unless one is stored already.
  static void RecordFirstOpenTime();
  // How often the initial scene finished loading in this process.
  int initialSceneLoads() const { return initialSceneLoads_; }
  // What start-up is waiting on, in words for a person that follow "waiting
  // on" (a run that ends before the game says it); empty once the initial
  // scene has loaded and no restart is under way.
  std::string StartupWait() const;

 private:
  engine::Routine OrderedStartup();
  engine::Routine CheckHotfix();
  engine::Routine LocalizationRestartRoutine();
  engine::Routine RemoteHotfixRestartRoutine();
  void StartAttribution();
  void SwitchLogViewer();
  void SetState(PreInitState state);

  bool remoteRestartRunning_ = false;
  bool orderedRunning_ = false;
  bool hotfixDone_ = false;
  bool hotfixFailed_ = false;
  int initialSceneLoads_ = 0;
  PreInitState state_ = PreInitState::None;  // the last state shown
  float downloaded_ = 0;                     // the last download fraction reported
};
