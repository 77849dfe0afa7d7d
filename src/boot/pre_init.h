// The start-up progress view, its texts and the force-restart window.
// Thread: main thread. Texts come from small per-language JSON tables among
// the built-in resources, independent of the game's text tables.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diagnostics/window_description.h"
#include "engine/format.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "visual/ease_slider.h"

enum class PreInitState : int32_t {
  None = 0,
  BeginInit = 1,
  CheckGrayRelease = 2,
  CheckUpdate = 3,
  DownLoadUpdate = 4,
  HotfixFinish = 5,
  SwitchScene = 6,
};

const char* PreInitStateName(PreInitState state);

class PreInitLocalization {
 public:
  // The text for `key` (case and surrounding blanks ignored), formatted with
  // the arguments; a missing text gives the key followed by ", arg" per argument.
  static std::string GetText(const std::string& key, std::span<const engine::FormatArg> arguments = {});
  template <class... Args>
  static std::string Text(const std::string& key, const Args&... args) {
    const engine::FormatArg list[] = {engine::FormatArg(args)..., engine::FormatArg("")};
    return GetText(key, std::span<const engine::FormatArg>(list, sizeof...(Args)));
  }
  // Drops the table; the next lookup loads the then-current language's file.
  static void Clear();
  // The file name for a language number ("game_text_en" for unknown values).
  static std::string FileNameFor(int language);

  static inline std::optional<std::map<std::string, std::string>> _textDic;
  static inline bool _bInited = false;

 private:
  static void LoadTable();
};

class PreInitView : public engine::Component {
 public:
  engine::Ref<engine::Text> _sliderText;
  engine::Ref<EaseSlider> _slider;
  engine::Ref<engine::SceneObject> _errorWindow;
  engine::Ref<engine::Text> _errorText;  // the window's description
  engine::Ref<engine::Image> _mask;
  engine::Ref<engine::Button> _retryButton;
  engine::Ref<engine::Button> _exitButton;
  PreInitState _state = PreInitState::None;

  void UpdateState(PreInitState state);
  void UpdateProgress(float fProgress, double flTotalInBytes);
  void OpenNetworkErrorWindow();
  // The same window, telling a full disk: what the content needs and what is free.
  void OpenStorageErrorWindow(double neededBytes, double freeBytes);
  void OnRetryBtnClick();
  void OnExitBtnClick();
  bool IsErrorWindowOpen() const;

  void Awake() override;
  void LateUpdate() override;
  void OnDestroy() override;

 private:
  void SetStatus(const std::string& text);
  void SetTarget(float value);
  void OpenErrorWindow(const std::string& text);
  int retryHandler_ = 0;
  int windowTween_ = 0;
  int maskTween_ = 0;
  int exitHandler_ = 0;
  std::string drawn_;
  std::string errorText_;  // what the open error window says
};

class PreInitText : public engine::Component {
 public:
  engine::Ref<engine::Text> _text;
  std::string key;
  void Awake() override { SetText(); }
  void SetText();
};

class ForceRestartWindow : public engine::Component, public WindowDescription {
 public:
  engine::Ref<engine::Text> m_descText;
  engine::Ref<engine::Button> m_button;
  void SetDescText(const std::string& descKey) override;
  void OnButtonClick();
  void Awake() override;
};

void RegisterPreInitComponents();
