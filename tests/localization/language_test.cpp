/*
 * Checks how LocalizationModel arrives at a language from the system locale, from a string and
 * from the stored preference, and which title logo goes with it. The functions are called on the
 * class, so no component or configuration is loaded. The fallbacks form a chain: an unusable
 * string or stored choice gives the system's language, and a locale without a match gives EN_US.
 */
#include "localization_fixture.h"

namespace {

TEST_F(LocalizationTest, DefaultLanguageFollowsTheSystemLocale) {
  // Chinese is split by region or script: Taiwan, Hong Kong and Hant give ZH_TW, while zh_CN and a
  // bare zh fall to EN_US. Both "_" and "-" are accepted as separators.
  const std::pair<const char*, Language> cases[] = {
      {"ja_JP.UTF-8", Language::JA}, {"zh_TW.UTF-8", Language::ZH_TW}, {"zh-Hant", Language::ZH_TW},
      {"zh_HK", Language::ZH_TW},    {"zh_CN.UTF-8", Language::EN_US}, {"zh", Language::EN_US},
      {"fr_FR", Language::FR},       {"de_DE", Language::DE},          {"es_ES", Language::ES},
      {"ko_KR", Language::KO},       {"pt_BR", Language::PT},          {"it_IT", Language::IT},
      {"ru_RU", Language::EN_US},    {"C", Language::EN_US},           {"en_GB", Language::EN_US}};
  for (const auto& [locale, expected] : cases) {
    UseSystemLocale(locale);
    EXPECT_EQ(LocalizationModel::GetDefaultLanguage(), expected) << locale;
  }
}

TEST_F(LocalizationTest, SystemLanguageReadsTheEnvironmentInGettextOrder) {
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  // The environment belongs to the whole process, so the values are copied here and put back at
  // the end for later tests. Copies are needed because a pointer from getenv may not outlive a
  // change to the variable.
  std::map<std::string, std::string> saved;
  for (const char* n : names) {
    if (const char* v = std::getenv(n)) saved[n] = v;
    ::unsetenv(n);
  }
  ::setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(LocalizationModel::GetDefaultLanguage(), Language::DE);
  ::setenv("LC_MESSAGES", "ko_KR.UTF-8", 1);
  EXPECT_EQ(LocalizationModel::GetDefaultLanguage(), Language::KO);
  ::setenv("LANGUAGE", "ja:en", 1);
  // LANGUAGE holds a colon-separated list and its first item decides, so "ja:en" gives JA although
  // LC_MESSAGES and LANG are still set to other languages.
  EXPECT_EQ(LocalizationModel::GetDefaultLanguage(), Language::JA);
  UseSystemLocale("it_IT");  // the setting overrides the environment
  EXPECT_EQ(LocalizationModel::GetDefaultLanguage(), Language::IT);
  // Unsets all four first, since a variable that was absent at the start has no saved value to
  // overwrite the one set here.
  for (const char* n : names) ::unsetenv(n);
  for (const auto& [n, v] : saved) ::setenv(n.c_str(), v.c_str(), 1);
}

TEST_F(LocalizationTest, FromStringTakesExactNamesAndNumerals) {
  // Makes KO the fallback, so KO in the table below means that the text was refused. "6" is read
  // as the enum value JA, but "9" and "-1" name no language, and " 3" and "3x" are refused because
  // the whole text must be a numeral.
  UseSystemLocale("ko_KR");
  const std::pair<const char*, Language> cases[] = {
      {"DE", Language::DE},    {"EN_US", Language::EN_US}, {"6", Language::JA}, {"0", Language::ZH_TW},
      {"de", Language::KO},    {"French", Language::KO},   {"", Language::KO},  {"9", Language::KO},
      {"-1", Language::KO},    {" 3", Language::KO},       {"3x", Language::KO}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(LocalizationModel::FromString(text), expected) << '"' << text << '"';
}

TEST_F(LocalizationTest, StoredChoiceAndTitleLogo) {
  UseSystemLocale("ja_JP.UTF-8");
  // First launch on a Japanese system.
  EXPECT_EQ(LocalizationModel::CachedLanguage(), Language::JA);
  EXPECT_EQ(LocalizationModel::GetTitleLogo(), "Loading/loading_logo_jp");
  const std::tuple<const char*, Language, const char*> stored[] = {
      {"FR", Language::FR, "Loading/loading_logo_en"},    {"fr", Language::JA, "Loading/loading_logo_jp"},
      {"French", Language::JA, "Loading/loading_logo_jp"}, {"PT", Language::PT, "Loading/loading_logo_en"},
      {"ZH_TW", Language::ZH_TW, "Loading/loading_logo_tw"}, {"KO", Language::KO, "Loading/loading_logo_ko"},
      {"IT", Language::IT, "Loading/loading_logo_en"}};
  for (const auto& [text, language, logo] : stored) {
    // The match is exact, so "fr" is refused and the Japanese system decides both language and
    // logo, while "FR" is taken. FR, PT and IT share the English logo.
    engine::PlayerPrefs::SetString("LanguageKey", text);
    EXPECT_EQ(LocalizationModel::CachedLanguage(), language) << text;
    EXPECT_EQ(LocalizationModel::GetTitleLogo(), logo) << text;
  }
}

}  // namespace
