#include "localization/game_text_model.h"

#include <memory>
#include <utility>
#include <vector>

#include "boot/base/project_config.h"
#include "content/cdn_loader.h"
#include "engine/debug.h"
#include "engine/player_prefs.h"
#include "engine/task.h"
#include "engine/unicode_text.h"
#include "localization/asset_reference.h"
#include "localization/localization_model.h"
#include "platform/path_helper.h"

namespace {

// Keys as the table keeps them: case folded, so keys that differ only in case
// (in any script, not only ASCII) are one key.
std::string TableKey(std::string_view key) { return engine::FoldCase(key); }

// Keys as lookups compare them: folded and without white space at either end.
std::string LookupKey(std::string_view key) { return engine::FoldCase(engine::TrimWhiteSpace(key)); }

// Each two-byte sequence shrinks to one space, and the next search starts at that space, so
// neighbouring ones are all found.
void ReplaceNoBreakSpaces(std::string& s) {
  size_t at = 0;
  while ((at = s.find("\xC2\xA0", at)) != std::string::npos) s.replace(at, 2, " ");
}

// A placeholder the arguments cannot fill stays in the text as written, so the
// screen shows what is missing; the log says which text it was.
std::string Filled(const std::string& key, const std::string& text, std::span<const engine::FormatArg> arguments) {
  std::string problem;
  std::string filled = engine::FormatArgs(text, arguments, &problem);
  if (!problem.empty())
    engine::Debug::LogWarning("[GameTextModel] text \"" + key + "\" with " + std::to_string(arguments.size()) +
                              " arguments: " + problem);
  return filled;
}

}  // namespace

engine::Routine GameTextModel::Init() {
  engine::Routine load = LoadLocalTextAsync({});
  co_await load;
}

// Empty when there is no model or the model has no name to give.
std::string GameTextModel::CurrentShortName() const {
  LocalizationModel* model = LocalizationModel::Instance.Get();
  auto name = model ? model->GetTextShortName() : std::nullopt;
  return name.value_or("");
}

engine::Routine GameTextModel::LoadLocalTextAsync(std::function<void(bool)> callback) {
  const std::string shortName = CurrentShortName();
  // An empty name never counts as loaded, because curLoadedLocalTextFileName also starts out empty
  // and would match it.
  if (shortName == curLoadedLocalTextFileName && !shortName.empty()) {
    if (callback) callback(true);
    co_return;
  }
  curLoadedLocalTextFileName = shortName;
  const std::string key = PackagedTableKey(shortName);
  engine::FromCallback<localization::Bytes> loaded{
      [key](std::function<void(localization::Bytes)> resolve) { localization::LoadAssetBytes(key, std::move(resolve)); }};
  localization::Bytes bytes = co_await loaded;
  if (!bytes) engine::Debug::LogError("[GameTextModel] no text table " + key);
  try {
    if (bytes) LoadText(std::string(bytes->begin(), bytes->end()));
  } catch (const std::exception& e) {
    // The operation ends here without its callback, as an unhandled error would.
    engine::Debug::LogError(std::string("[GameTextModel] unhandled error loading ") + key + ": " + e.what());
    co_return;
  }
  // False means that no bytes came. A table that ParseTable refuses never gets here, so callers
  // must not count on an answer in that case.
  if (callback) callback(bytes != nullptr);
}

void GameTextModel::LoadLocalText(std::function<void(bool)> callback) { StartRoutine(LoadLocalTextAsync(std::move(callback))); }

std::string GameTextModel::GetCdnTextFileKey() const { return "Data/GameText/" + CurrentShortName() + ".json"; }

void GameTextModel::LoadCdnText(std::function<void(bool)> callback) {
  std::optional<std::string> text;
  // The callback writes to a local by reference and the result is used right below, so this relies
  // on the loader calling back before it returns.
  CDNLoader::LoadText(PathHelper::GetCdnPath() + GetCdnTextFileKey(), [&text](std::optional<std::string> t) { text = std::move(t); });
  try {
    LoadText(text);
  } catch (const std::exception& e) {
    engine::Debug::LogError(std::string("[GameTextModel] unhandled error loading the delivery-network table: ") + e.what());
    return;
  }
  if (callback) callback(text.has_value());
}

void GameTextModel::LoadText(const std::optional<std::string>& text) {
  if (!text) return;
  // Parsed in full before anything is stored, so a bad table changes nothing.
  for (auto& [key, value] : ParseTextTable(*text)) m_text[std::move(key)] = std::move(value);
}

void GameTextModel::Clear() {
  m_text.clear();
  curLoadedLocalTextFileName.clear();
}

void GameTextModel::AwakeSingleton() { LocalizationModel::ReloadTexts = &GameTextModel::ReloadForLanguage; }

engine::Routine GameTextModel::ReloadForLanguage() {
  GameTextModel* texts = Instance.Get();
  if (!texts) co_return;
  texts->Clear();
  engine::Routine reload = texts->LoadLocalTextAsync({});
  co_await reload;
}

bool GameTextModel::HasText(const std::string& key) const { return m_text.count(TableKey(key)) != 0; }

std::string GameTextModel::GetText(const std::string& key, std::span<const engine::FormatArg> arguments) const {
  if (ProjectConfig::IS_TEST_MODE() && engine::PlayerPrefs::GetInt("TestShowTextKey") == 1) return key;
  const std::string k = LookupKey(key);
  auto it = m_text.find(k);
  if (it == m_text.end() || it->second.empty()) return k;
  std::string text = arguments.empty() ? it->second : Filled(k, it->second, arguments);
  ReplaceNoBreakSpaces(text);
  return text;
}
