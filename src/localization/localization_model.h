// LocalizationModel: which language the game shows, the player's stored
// choice ("LanguageKey" in player preferences, by enumeration name), and the
// fonts and text materials of the language on screen. The configuration
// asset comes from the content catalog under m_localizationConfigAddr.
// Thread: main thread. Only one language's assets are loaded at a time.
// Failures: a missing configuration leaves the model without one (logged);
// a font or material that cannot load is logged as
// "[Localization] load font failed" and reads as null.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/base/singleton.h"
#include "engine/font.h"
#include "engine/routine.h"
#include "localization/language.h"
#include "localization/localization_config.h"

class LocalizationModel : public SingletonInSceneDontDestroy<LocalizationModel> {
 public:
  static inline const std::string LANGUAGE_KEY = "LanguageKey";

  std::string m_localizationConfigAddr;
  std::unique_ptr<LocalizationConfig> m_localizationConfig;
  Language m_curLanguage = Language::ZH_TW;
  Language m_curRealShowLanguage = Language::ZH_TW;
  Config* m_curLanguageConfig = nullptr;  // an entry of m_localizationConfig

  bool bolder() const { return bolder_; }
  bool Isloaded() const { return isLoaded_; }

  engine::Routine Init();
  engine::Routine TryUpdateLanguage();
  static Language CachedLanguage();
  Language GetCurLanguage() const { return m_curLanguage; }
  std::string GetCurLanguageInString() const { return localization::LanguageName(m_curLanguage); }
  void ChangeLanguageWithString(const std::string& language);
  std::vector<Language> GetLanguageOptions() const;
  std::string GetLanguageAbbreviation(const std::string& language) const;
  std::optional<std::string> GetTextShortName() const;  // none before the first load
  bool IsLanguageCJK() const { return localization::IsCJK(m_curLanguage); }
  engine::Font* font() const;
  engine::SdfFontAsset* richTextFont() const;
  engine::Material* GetRichTextMaterial(RichTextMaterialType type) const;
  static std::string GetTitleLogo();

  // Not offered to scripts.
  static Language FromString(const std::string& text);
  static Language GetDefaultLanguage();
  void ChangeLanguage(Language language);
  engine::Routine InitLanguage();
  engine::Routine UpdateConfig();

  void OnDestroy() override;

  // What follows a change of language lives above this model and installs
  // itself here: the host clears the start-up texts on OnLanguageChanged (from
  // ChangeLanguage), and GameTextModel reloads its tables in ReloadTexts
  // (awaited by TryUpdateLanguage once the new configuration is in).
  static inline std::function<void(Language)> OnLanguageChanged;
  static inline std::function<engine::Routine()> ReloadTexts;

 private:
  bool bolder_ = false;
  bool isLoaded_ = false;
};
