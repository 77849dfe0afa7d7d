// The small components of start-up: the vital-assets loader, the data
// configuration, the loading background, the caustic animation and the
// version label. Thread: main thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boot/base/singleton.h"
#include "engine/asset.h"
#include "engine/task.h"
#include "engine/ui.h"
#include "lua/host/res_config.h"
#include "lua/host/script_map.h"

// Loads the data-configuration lists and every script labelled "Lua", then
// hands the scripts to the Lua host.
class InitializeManager : public engine::Component {
 public:
  // A script that never arrives would hold start-up forever; after this many
  // seconds the wait ends with an error and the scripts that came are used.
  static inline double kScriptWaitLimitSeconds = 30;

  void Start() override { Initialize(); }
  void Initialize() { LoadVitalAssets().Detach(); }

 private:
  engine::Task<void> LoadVitalAssets();
};

class DataResource {
 public:
  static inline std::map<std::string, std::shared_ptr<ResConfigList>> ConfigMap;
  static inline const std::vector<std::string> kConfigNames = {
      "UIPrefabConfig", "SceneConfig",  "TextAssetConfig", "ImageFileConfig",  "AudioFileConfig",
      "MapConfig",      "RoleConfig",   "CustomerConfig",  "ScenePrefabConfig"};
  // True when every list loaded; stops at the first missing one.
  static engine::Task<bool> LoadDataConfig();
};

class LoadingBackground : public engine::Component {
 public:
  engine::Ref<engine::Transform> m_bgTrans;
  engine::Ref<engine::Image> m_title;
  std::string m_bgImageName;

  void Awake() override;
  void OnDestroy() override;
};

class GraphicsSettings : public SingletonInSceneDontDestroy<GraphicsSettings> {
 public:
  std::vector<engine::Ref<engine::Texture2D>> m_causticTextures;  // three frames each
  float m_causticFps = 9;
  float m_causticIntensity = 1;
  engine::Vec4 m_causticScalingOffset{1, 1, 0, 0};
  float m_causticTime = 0;

  void Update() override;
  void OnDisable() override;
  // Sets the caustic globals for the accumulated time (Update adds the frame time first).
  void ApplyCaustics();
};

class DebugInfo : public engine::Component {
 public:
  engine::Ref<engine::Text> infoText;
  std::string _info;

  void Awake() override;
  void SetInfo(const std::string& info);
  void SetErrorCode(const std::string& code);
};

void RegisterStartupComponents();
