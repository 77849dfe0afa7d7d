/*
 * Keeps the chosen language apart from the one whose assets were last loaded, and brings the
 * second in line with the first. Init reads the configuration, takes the stored choice and runs
 * UpdateConfig, which swaps one entry's assets for another's. ChangeLanguage records a new choice
 * without loading anything; TryUpdateLanguage later sees the difference, runs UpdateConfig and
 * awaits the text reload. The font and material getters read through the current entry and give
 * null while there is none.
 */
#include "localization/localization_model.h"

#include "engine/application.h"
#include "engine/debug.h"
#include "engine/player_prefs.h"
#include "engine/task.h"
#include "services/help_desk_manager.h"

using engine::Debug;

Language LocalizationModel::GetDefaultLanguage() {
  return localization::LanguageOfSystem(engine::Application::systemLanguage());
}

Language LocalizationModel::FromString(const std::string& text) {
  // Empty text and a name ParseLanguage does not know both give the system's language, so callers
  // always get a usable value.
  if (text.empty()) return GetDefaultLanguage();
  return localization::ParseLanguage(text).value_or(GetDefaultLanguage());
}

Language LocalizationModel::CachedLanguage() { return FromString(engine::PlayerPrefs::GetString(LANGUAGE_KEY, "")); }

engine::Routine LocalizationModel::Init() {
  engine::Routine init = InitLanguage();
  co_await init;
}

engine::Routine LocalizationModel::InitLanguage() {
  // A copy taken before the wait, so the messages and the asset's name match what was requested
  // even if the member changes meanwhile.
  const std::string key = m_localizationConfigAddr;
  engine::FromCallback<localization::Bytes> loaded{
      [key](std::function<void(localization::Bytes)> resolve) { localization::LoadAssetBytes(key, std::move(resolve)); }};
  localization::Bytes bytes = co_await loaded;
  // Stopping here skips UpdateConfig, so after a failed first Init Isloaded stays false.
  if (!bytes) {
    Debug::LogError("[Localization] no configuration " + key);
    co_return;
  }
  try {
    m_localizationConfig = LocalizationConfig::FromJson(std::string(bytes->begin(), bytes->end()), key);
  } catch (const std::exception& e) {
    Debug::LogError("[Localization] configuration " + key + " is unreadable: " + e.what());
    co_return;
  }
  // Must come before UpdateConfig, which picks the entry by m_curLanguage.
  m_curLanguage = CachedLanguage();
  engine::Routine update = UpdateConfig();
  co_await update;
}

engine::Routine LocalizationModel::UpdateConfig() {
  isLoaded_ = false;
  // The old entry is released while the pointer still leads to it, and before the new one loads,
  // so two languages' assets are not held together.
  if (m_curLanguageConfig) m_curLanguageConfig->Unload();
  m_curLanguageConfig = m_localizationConfig ? m_localizationConfig->GetConfig(m_curLanguage) : nullptr;
  if (!m_curLanguageConfig) {
    // Nothing can be loaded for a language the configuration does not list.
    Debug::LogError("[Localization] no configuration entry for " + GetCurLanguageInString());
    bolder_ = false;
  } else {
    bolder_ = m_curLanguageConfig->bolder;
    engine::Task<bool> load = m_curLanguageConfig->Load();
    // The lambda refers to `load`, which lives in this coroutine's frame and so outlasts the wait.
    engine::WaitUntil finished{[&load] { return load.IsCompleted(); }};
    co_await finished;
    if (!load.Result()) Debug::LogError("[Localization] load font failed");
  }
  // Set after failures too: it means the attempt is over, not that the fonts exist. For an
  // unlisted language it is true while font() is null.
  isLoaded_ = true;
  m_curRealShowLanguage = m_curLanguage;
}

void LocalizationModel::ChangeLanguage(Language language) {
  m_curLanguage = language;
  engine::PlayerPrefs::SetString(LANGUAGE_KEY, localization::LanguageName(language));
  // The member and the preference are already updated, so a listener that asks for the language
  // gets the new one.
  if (OnLanguageChanged) OnLanguageChanged(language);
  Vantix::HelpDeskManager::Instance().UpdateLang(language);
}

void LocalizationModel::ChangeLanguageWithString(const std::string& language) { ChangeLanguage(FromString(language)); }

engine::Routine LocalizationModel::TryUpdateLanguage() {
  // Going from KO to JA and back to KO before this call leaves both values equal, and nothing is
  // reloaded.
  if (m_curLanguage == m_curRealShowLanguage) co_return;
  engine::Routine update = UpdateConfig();
  co_await update;
  // Runs after UpdateConfig so that GetTextShortName already answers for the new language.
  if (ReloadTexts) {
    engine::Routine reload = ReloadTexts();
    co_await reload;
  }
}

std::vector<Language> LocalizationModel::GetLanguageOptions() const {
  return m_localizationConfig ? m_localizationConfig->GetLanguages() : std::vector<Language>{};
}

std::string LocalizationModel::GetLanguageAbbreviation(const std::string& language) const {
  // An unknown language name falls back through FromString, so the result is then the default
  // language's abbreviation.
  const Config* entry = m_localizationConfig ? m_localizationConfig->GetConfig(FromString(language)) : nullptr;
  return entry ? entry->abbreviation : "";
}

std::optional<std::string> LocalizationModel::GetTextShortName() const {
  if (!m_curLanguageConfig) return std::nullopt;
  return m_curLanguageConfig->textShortName;
}

engine::Font* LocalizationModel::font() const {
  return m_curLanguageConfig ? m_curLanguageConfig->font.As<engine::Font>() : nullptr;
}

engine::SdfFontAsset* LocalizationModel::richTextFont() const {
  return m_curLanguageConfig ? m_curLanguageConfig->richTextFont.As<engine::SdfFontAsset>() : nullptr;
}

engine::Material* LocalizationModel::GetRichTextMaterial(RichTextMaterialType type) const {
  if (!m_curLanguageConfig) return nullptr;
  for (const auto& preset : m_curLanguageConfig->richTextMaterials)
    if (preset.type == type) return preset.material.As<engine::Material>();
  return nullptr;
}

std::string LocalizationModel::GetTitleLogo() {
  // Goes by the stored choice, so it needs no model or configuration; FR, for example, gets the
  // English logo.
  switch (CachedLanguage()) {
    case Language::ZH_TW: return "Loading/loading_logo_tw";
    case Language::KO: return "Loading/loading_logo_ko";
    case Language::JA: return "Loading/loading_logo_jp";
    default: return "Loading/loading_logo_en";
  }
}

void LocalizationModel::OnDestroy() {
  if (m_curLanguageConfig) m_curLanguageConfig->Unload();
  // Cleared so that the getters return null instead of reading a released entry.
  m_curLanguageConfig = nullptr;
}
