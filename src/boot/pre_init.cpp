/*
 * Runs the start-up screen. PreInitView turns state changes and download reports into a status
 * text and a slider value, and its LateUpdate mirrors them on the console. The texts come from a
 * JSON table that PreInitLocalization loads at the first request. Retry and exit, by button or
 * console key, end in ApplicationManager, as does the button of ForceRestartWindow. The last
 * function registers the components and their fields by name.
 */
#include "boot/pre_init.h"

#include <rapidjson/document.h>

#include "boot/application_manager.h"
#include "boot/console_view.h"
#include "boot/startup_services.h"
#include "engine/asset.h"
#include "engine/component_registry.h"
#include "engine/debug.h"
#include "engine/tween.h"
#include "engine/unicode_text.h"
#include "engine/world.h"
#include "platform/json.h"

using engine::Debug;
using engine::FormatArg;

namespace {

// The text tables' key rule: case folded, white space trimmed at both ends.
std::string Normalise(const std::string& key) { return engine::FoldCase(engine::TrimWhiteSpace(key)); }

// Shared by the window and mask tweens, so both take equally long.
constexpr float kTweenSeconds = 1.0f / 6.0f;

}  // namespace

const char* PreInitStateName(PreInitState state) {
  switch (state) {
    case PreInitState::None: return "None";
    case PreInitState::BeginInit: return "BeginInit";
    case PreInitState::CheckGrayRelease: return "CheckGrayRelease";
    case PreInitState::CheckUpdate: return "CheckUpdate";
    case PreInitState::DownLoadUpdate: return "DownLoadUpdate";
    case PreInitState::HotfixFinish: return "HotfixFinish";
    case PreInitState::SwitchScene: return "SwitchScene";
  }
  // The switch has no default, so compilers can warn when a new state lacks a name; this line
  // covers values outside the enum.
  return "Unknown";
}

// ---- PreInitLocalization ----

std::string PreInitLocalization::FileNameFor(int language) {
  static const char* names[] = {"game_text_tw", "game_text_en", "game_text_es", "game_text_fr", "game_text_de",
                                "game_text_ko", "game_text_jp", "game_text_pt", "game_text_it"};
  // The position in the array is the language number, so the order must not change: 3 gives
  // game_text_fr. Any number outside the array falls back to English.
  return language >= 0 && language < 9 ? names[language] : "game_text_en";
}

// A failure logs and leaves the table unset, in which case GetText answers with keys.
void PreInitLocalization::LoadTable() {
  std::string name = FileNameFor(StartupServices::Current().CachedLanguage());
  engine::TextAsset* asset = engine::Resources::LoadText("PreInit/Text/" + name);
  // A copy of its own, because the asset is unloaded before the parsing starts.
  std::string text = asset ? asset->text() : std::string();
  if (text.empty()) {
    Debug::LogError("[PreInitLocalization] no such file - " + name);
    return;
  }
  engine::Resources::UnloadAsset(asset);
  rapidjson::Document doc;
  if (!platform::ParseJson(text, doc) || !doc.IsObject()) {
    Debug::LogError("[PreInitLocalization] malformed file - " + name);
    return;
  }
  std::map<std::string, std::string> table;
  for (const auto& m : doc.GetObject())
    if (m.value.IsString()) table[Normalise(m.name.GetString())] = m.value.GetString();
  // Assigned only when complete, so lookups do not meet a half-filled table.
  _textDic = std::move(table);
}

std::string PreInitLocalization::GetText(const std::string& key, std::span<const FormatArg> arguments) {
  if (!_bInited) {
    LoadTable();
    // Set even after a failed load, so a missing file is logged once and not at each lookup. Clear
    // allows another attempt.
    _bInited = true;
  }
  std::string normalised = Normalise(key);
  if (!_textDic) return normalised;
  auto it = _textDic->find(normalised);
  // An empty translation counts as missing.
  if (it != _textDic->end() && !it->second.empty()) {
    return arguments.empty() ? it->second : engine::FormatArgs(it->second, arguments);
  }
  // Makes a missing entry visible together with its arguments, for example "initialize_init_desc,
  // 1, 3".
  std::string out = normalised;
  for (const FormatArg& a : arguments) out.append(", ").append(a.ToText());
  return out;
}

// Resetting both makes the next GetText load the table again, for the language cached by then.
void PreInitLocalization::Clear() {
  _textDic.reset();
  _bInited = false;
}

// ---- PreInitView ----

void PreInitView::Awake() {
  // The handlers capture this, so their ids are kept for OnDestroy; a button that outlived the
  // view would otherwise call into a destroyed object.
  if (auto* retry = _retryButton.Get()) retryHandler_ = retry->onClick.Add([this] { OnRetryBtnClick(); });
  if (auto* exit = _exitButton.Get()) exitHandler_ = exit->onClick.Add([this] { OnExitBtnClick(); });
}

void PreInitView::OnDestroy() {
  if (auto* retry = _retryButton.Get()) retry->onClick.Remove(retryHandler_);
  if (auto* exit = _exitButton.Get()) exit->onClick.Remove(exitHandler_);
  ConsoleView::EndLine();
}

void PreInitView::SetStatus(const std::string& text) {
  if (auto* t = _sliderText.Get()) t->text = text;
}

void PreInitView::SetTarget(float value) {
  if (auto* s = _slider.Get()) s->SetValue(value);
}

void PreInitView::UpdateState(PreInitState state) {
  // Reporting the same state again must not reset the slider or the status.
  if (state == _state) return;
  _state = state;
  Debug::Log(std::string("[PreInitView]Update state -> ") + PreInitStateName(state));
  // Any state but the download drops the meter, which takes the speed and time left off the
  // console line.
  if (state != PreInitState::DownLoadUpdate) ConsoleView::EndTransfer();
  switch (state) {
    case PreInitState::BeginInit:
      SetTarget(0);
      SetStatus("");
      break;
    case PreInitState::CheckGrayRelease:
      SetTarget(0);
      SetStatus(PreInitLocalization::Text("initialize_init_desc", 1, 3));
      break;
    case PreInitState::CheckUpdate:
      SetTarget(0);
      SetStatus(PreInitLocalization::Text("initialize_init_desc", 2, 3));
      break;
    case PreInitState::HotfixFinish:
      SetTarget(0);
      SetStatus(PreInitLocalization::Text("initialize_init_desc", 3, 3));
      break;
    case PreInitState::SwitchScene:
      SetTarget(0);
      SetStatus(PreInitLocalization::Text("initialize_init_finish"));
      break;
    default:
      break;  // DownLoadUpdate: the progress reports fill the status line
  }
}

void PreInitView::UpdateProgress(float fProgress, double flTotalInBytes) {
  SetTarget(fProgress);
  // The meter wants bytes, not a fraction: 0.25 of 40,000,000 is reported as 10,000,000 done.
  ConsoleView::SetTransfer(static_cast<double>(fProgress) * flTotalInBytes, flTotalInBytes);
  std::string unit;
  double total = StartupServices::Current().GetFormattedDownloadSize(flTotalInBytes, unit);
  // The amount follows the eased bar, not the raw report.
  double shown = _slider ? _slider->GetValueForDisplay() : 0.0;
  // With a total of 40 and the bar at 0.2 while the report says 0.25, the text shows 8 and not 10.
  // Both amounts use the unit chosen for the total.
  SetStatus(PreInitLocalization::Text("init_download", shown * total, total, unit));
}

void PreInitView::OpenNetworkErrorWindow() {
  OpenErrorWindow(PreInitLocalization::Text("network_error"));
  // Without a terminal the error prompt is not drawn, so the log has to carry the message.
  if (!ConsoleView::IsTerminal()) Debug::LogError("[PreInitView] the remote content could not be updated");
}

void PreInitView::OpenStorageErrorWindow(double neededBytes, double freeBytes) {
  std::string neededUnit, freeUnit;
  StartupServices& services = StartupServices::Current();
  // Each size gets its own unit, because the two may be formatted in different ones.
  const double needed = services.GetFormattedDownloadSize(neededBytes, neededUnit);
  const double free = services.GetFormattedDownloadSize(freeBytes, freeUnit);
  OpenErrorWindow(PreInitLocalization::Text("storage_full", needed, neededUnit, free, freeUnit));
  if (!ConsoleView::IsTerminal())
    Debug::LogError(engine::Format("[PreInitView] the remote content could not be stored: {0} bytes needed, {1} bytes free",
                                   static_cast<int64_t>(neededBytes), static_cast<int64_t>(freeBytes)));
}

void PreInitView::OpenErrorWindow(const std::string& text) {
  // Kept apart from the label, which may be absent, because LateUpdate draws the console prompt
  // from it.
  errorText_ = text;
  if (auto* label = _errorText.Get()) label->text = text;
  if (auto* window = _errorWindow.Get()) windowTween_ = engine::Tweens::Scale(&window->transform(), {1, 1, 1}, kTweenSeconds);
  if (auto* mask = _mask.Get()) {
    // Only the colour is set to black; the opacity is left to the fade, which ends at 0.7.
    mask->color.r = mask->color.g = mask->color.b = 0;
    maskTween_ = engine::Tweens::Fade(mask, 0.7f, kTweenSeconds);
  }
}

bool PreInitView::IsErrorWindowOpen() const {
  auto* window = _errorWindow.Get();
  // The scale doubles as the open flag, so the window counts as open while it is still growing.
  // Without a window this is false and the console keeps showing progress.
  return window && window->transform().localScale().x > 0;
}

void PreInitView::OnRetryBtnClick() {
  // An opening still under way would bring the window back.
  engine::Tweens::Kill(windowTween_);
  // Likewise, a fade to 0.7 still running would compete with the fade to 0 below.
  engine::Tweens::Kill(maskTween_);
  // Set at once and not eased, so IsErrorWindowOpen is false from here on and LateUpdate goes back
  // to drawing progress.
  if (auto* window = _errorWindow.Get()) window->transform().SetLocalScale({0, 0, 0});
  if (auto* mask = _mask.Get()) engine::Tweens::Fade(mask, 0.0f, kTweenSeconds);
  if (ApplicationManager* app = ApplicationManager::Instance.Get()) app->CheckRemoteHotfixRestart();
}

void PreInitView::OnExitBtnClick() {
  if (ApplicationManager* app = ApplicationManager::Instance.Get()) app->Exit();
}

void PreInitView::LateUpdate() {
  std::string status = _sliderText ? _sliderText->text : std::string();
  if (IsErrorWindowOpen()) {
    ConsoleView::DrawErrorPrompt(errorText_);
    // At most one key is read per frame, and other keys, such as the newline from Enter, are read
    // and ignored.
    char key = ConsoleView::PollKey();
    if (key == 'r' || key == 'R') OnRetryBtnClick();
    if (key == 'e' || key == 'E') OnExitBtnClick();
    // Leaves before DrawProgress, which would overwrite the prompt on the same line.
    return;
  }
  ConsoleView::DrawProgress(status, _slider ? _slider->GetValueForDisplay() : 0.0f);
}

// ---- PreInitText ----

void PreInitText::SetText() {
  // An empty key leaves the text that the component already shows.
  if (auto* t = _text.Get(); t && !key.empty()) t->text = PreInitLocalization::GetText(key);
}

// ---- ForceRestartWindow ----

void ForceRestartWindow::Awake() {
  if (auto* b = m_button.Get()) b->onClick.Add([this] { OnButtonClick(); });
}

void ForceRestartWindow::SetDescText(const std::string& descKey) {
  StartupServices& services = StartupServices::Current();
  // Until the game's text model exists, the key itself is displayed.
  std::string text = services.HasGameTextModel() ? services.GetGameText(descKey) : descKey;
  if (auto* t = m_descText.Get()) t->text = text;
}

void ForceRestartWindow::OnButtonClick() {
  // Nothing of this object is used after the destroy request; the restart goes through the
  // manager's static instance.
  sceneObject()->world().Destroy(sceneObject());
  if (ApplicationManager* app = ApplicationManager::Instance.Get()) app->Restart();
}

void RegisterPreInitComponents() {
  using engine::ComponentRegistry;
  using engine::Field;
  // The strings are separate from the C++ names, so renaming a member does not change the
  // registered name.
  ComponentRegistry::Register<PreInitView>(
      "PreInitView", {Field("_sliderText", &PreInitView::_sliderText), Field("_slider", &PreInitView::_slider),
                      Field("_errorWindow", &PreInitView::_errorWindow),
                      Field("_errorText", &PreInitView::_errorText), Field("_mask", &PreInitView::_mask),
                      Field("_retryButton", &PreInitView::_retryButton), Field("_exitButton", &PreInitView::_exitButton)});
  ComponentRegistry::Register<PreInitText>("PreInitText", {Field("_text", &PreInitText::_text), Field("key", &PreInitText::key)});
  ComponentRegistry::Register<ForceRestartWindow>(
      "ForceRestartWindow", {Field("m_descText", &ForceRestartWindow::m_descText), Field("m_button", &ForceRestartWindow::m_button)});
  ComponentRegistry::Register<EaseSlider>("EaseSlider", {Field("m_value", &EaseSlider::m_value), Field("enable", &EaseSlider::enable)});
}
