// Languages by name and number, the system's default language and the
// text-material presets. The enumeration itself is services/language.h (the
// services read it too); this model owns its meaning.
// Thread: any.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/language.h"

enum class RichTextMaterialType : int32_t {
  Default = 0,
  TitleBrown = 1,
  TitleBlue = 2,
  TitleRed = 3,
  TitlePurple = 4,
  TextBlue = 21,
  WindowLevel = 31,
};

namespace localization {

constexpr int kLanguageCount = 9;

// "EN_US" for Language::EN_US; "" for a number outside the enumeration.
std::string LanguageName(Language language);
// The exact name ("JA") or the decimal numeral of a defined value ("6").
std::optional<Language> ParseLanguage(std::string_view text);
// By the system language's name (engine::Application::systemLanguage):
// Traditional Chinese and the eight other languages map to themselves,
// everything else (Simplified and plain Chinese included) to EN_US.
Language LanguageOfSystem(std::string_view systemLanguage);
bool IsCJK(Language language);

std::optional<RichTextMaterialType> ParseMaterialType(std::string_view text);

}  // namespace localization
