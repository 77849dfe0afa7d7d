/*
 * Translates languages and material presets to and from text with small constant tables searched
 * from the front. Both parsers try the exact, case-sensitive name first and then a complete
 * decimal number, and answer nullopt for anything else.
 */
#include "localization/language.h"

#include <charconv>
#include <utility>

namespace localization {
namespace {

// Indexed by the number of the Language, so the order must follow the enumeration. Raising
// kLanguageCount without adding a name leaves a null pointer here, which the comparison in
// ParseLanguage cannot take.
constexpr const char* kNames[kLanguageCount] = {"ZH_TW", "EN_US", "ES", "FR", "DE", "KO", "JA", "PT", "IT"};

constexpr std::pair<const char*, RichTextMaterialType> kMaterialTypes[] = {
    {"Default", RichTextMaterialType::Default},     {"TitleBrown", RichTextMaterialType::TitleBrown},
    {"TitleBlue", RichTextMaterialType::TitleBlue}, {"TitleRed", RichTextMaterialType::TitleRed},
    {"TitlePurple", RichTextMaterialType::TitlePurple}, {"TextBlue", RichTextMaterialType::TextBlue},
    {"WindowLevel", RichTextMaterialType::WindowLevel}};

}  // namespace

std::string LanguageName(Language language) {
  const auto i = static_cast<int32_t>(language);
  return i >= 0 && i < kLanguageCount ? kNames[i] : "";
}

std::optional<Language> ParseLanguage(std::string_view text) {
  for (int i = 0; i < kLanguageCount; ++i)
    if (text == kNames[i]) return static_cast<Language>(i);
  int32_t value = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters: "6" gives JA, while "6x" stops early and gives
  // nothing. "9" parses but lies outside the range.
  if (error == std::errc{} && end == text.data() + text.size() && value >= 0 && value < kLanguageCount)
    return static_cast<Language>(value);
  return std::nullopt;
}

Language LanguageOfSystem(std::string_view system) {
  static const std::pair<const char*, Language> kSystem[] = {
      {"ChineseTraditional", Language::ZH_TW}, {"French", Language::FR},   {"German", Language::DE},
      {"Spanish", Language::ES},               {"Korean", Language::KO},   {"Japanese", Language::JA},
      {"Portuguese", Language::PT},            {"Italian", Language::IT}};
  for (const auto& [name, language] : kSystem)
    if (system == name) return language;
  // English takes this path too, since the table has no entry for it.
  return Language::EN_US;
}

bool IsCJK(Language language) {
  return language == Language::ZH_TW || language == Language::KO || language == Language::JA;
}

std::optional<RichTextMaterialType> ParseMaterialType(std::string_view text) {
  for (const auto& [name, type] : kMaterialTypes)
    if (text == name) return type;
  int32_t value = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // The preset numbers have gaps, so a range check would not do: "21" finds TextBlue, while "5"
  // matches no entry.
  for (const auto& entry : kMaterialTypes)
    if (static_cast<int32_t>(entry.second) == value) return entry.second;
  return std::nullopt;
}

}  // namespace localization
