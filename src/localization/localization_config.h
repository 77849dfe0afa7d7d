// The per-language configuration: one data asset in the content catalog
// listing, in display order, each language's fonts, rich-text material
// presets, abbreviation, text-table short name and bold flag.
// Thread: main thread.
//
// JSON form (asset references are catalog keys; languages and material
// types by name or number):
//   {"m_config": [{"language": "JA", "abbreviation": "日本語",
//     "font": "Assets/Fonts/wqy-microhei.ttc", "richTextFont": "Assets/Fonts/wqy-microhei SDF.json",
//     "richTextMaterials": [{"type": "TitleRed", "material": "Assets/Materials/TitleRed.json"}],
//     "textShortName": "jp", "bolder": false}]}
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/asset.h"
#include "engine/task.h"
#include "localization/asset_reference.h"
#include "localization/language.h"

struct RichTextMaterialConfig {
  RichTextMaterialType type = RichTextMaterialType::Default;
  localization::AssetReference material;  // may have an empty key
};

struct Config {
  Language language = Language::ZH_TW;
  std::string abbreviation;
  localization::AssetReference font;          // a font file
  localization::AssetReference richTextFont;  // a distance-field font asset
  std::vector<RichTextMaterialConfig> richTextMaterials;
  std::string textShortName;
  bool bolder = false;

  // Loads the fonts, then the materials with a key, in order; a load already
  // running is joined. False at the first failure (what loaded stays loaded).
  engine::Task<bool> Load();
  // Releases every asset that has a load operation.
  void Unload();
};

class LocalizationConfig : public engine::Asset {
 public:
  std::vector<Config> m_config;

  // Throws std::invalid_argument naming what is wrong.
  static std::unique_ptr<LocalizationConfig> FromJson(std::string_view json, std::string name);

  // The first entry of that language, or null; `tryGet` changes nothing.
  Config* GetConfig(Language language, bool tryGet = false);
  std::vector<Language> GetLanguages() const;
};
