/*
 * Reads the localization settings from JSON and loads or frees the assets one language needs.
 * FromJson turns the m_config array into entries that hold asset keys, not loaded assets;
 * GetConfig picks an entry, whose Load then brings in its fonts and materials and whose Unload
 * gives them back. Malformed input throws std::invalid_argument, while a failed asset load is
 * reported as false.
 */
#include "localization/localization_config.h"

#include <rapidjson/document.h>

#include "platform/json.h"

namespace {

using localization::AssetReference;

// The coroutine works on the caller's object, so the AssetReference must stay in place until the
// task ends.
engine::Task<bool> LoadOne(AssetReference& reference, localization::AssetMaker make) {
  if (reference.asset()) co_return true;
  engine::Task<bool> load = reference.Load(std::move(make));
  const bool ok = co_await load;
  co_return ok;
}

// Checks for an operation, not an asset, so running and failed loads are cleared too.
void ReleaseOne(AssetReference& reference) {
  if (reference.HasOperation()) reference.Release();
}

std::string StringMember(const rapidjson::Value& v, const char* name) {
  // A missing member reads as empty, but a member of another type, null included, throws.
  if (!v.HasMember(name)) return {};
  if (!v[name].IsString()) throw std::invalid_argument(std::string("\"") + name + "\" is not a string");
  return v[name].GetString();
}

// A name or a number.
std::string EnumText(const rapidjson::Value& v) {
  if (v.IsString()) return v.GetString();
  // The number 6 becomes "6", so names and numbers go through the same parser.
  if (v.IsInt()) return std::to_string(v.GetInt());
  return {};
}

Config ReadEntry(const rapidjson::Value& v) {
  if (!v.IsObject()) throw std::invalid_argument("an entry is not an object");
  Config config;
  if (!v.HasMember("language")) throw std::invalid_argument("an entry has no \"language\"");
  auto language = localization::ParseLanguage(EnumText(v["language"]));
  if (!language) throw std::invalid_argument("\"language\" names no language");
  config.language = *language;
  config.abbreviation = StringMember(v, "abbreviation");
  config.font.assetGuid = StringMember(v, "font");
  config.richTextFont.assetGuid = StringMember(v, "richTextFont");
  config.textShortName = StringMember(v, "textShortName");
  if (v.HasMember("bolder")) {
    if (!v["bolder"].IsBool()) throw std::invalid_argument("\"bolder\" is not a boolean");
    config.bolder = v["bolder"].GetBool();
  }
  if (v.HasMember("richTextMaterials")) {
    if (!v["richTextMaterials"].IsArray()) throw std::invalid_argument("\"richTextMaterials\" is not an array");
    for (const auto& m : v["richTextMaterials"].GetArray()) {
      if (!m.IsObject() || !m.HasMember("type")) throw std::invalid_argument("a material preset has no \"type\"");
      auto type = localization::ParseMaterialType(EnumText(m["type"]));
      if (!type) throw std::invalid_argument("a material preset names no material type");
      RichTextMaterialConfig preset;
      preset.type = *type;
      preset.material.assetGuid = StringMember(m, "material");
      config.richTextMaterials.push_back(std::move(preset));
    }
  }
  return config;
}

}  // namespace

// Loads one asset after another and stops at the first failure. What loaded before stays until
// Unload, which is also needed before a failed asset can be tried again.
engine::Task<bool> Config::Load() {
  engine::Task<bool> fontLoad = LoadOne(font, localization::FontMaker());
  if (!co_await fontLoad) co_return false;
  engine::Task<bool> sdfLoad = LoadOne(richTextFont, localization::SdfFontMaker());
  if (!co_await sdfLoad) co_return false;
  for (auto& preset : richTextMaterials) {
    // A preset without a material key is skipped and does not count as a failure.
    if (preset.material.assetGuid.empty()) continue;
    engine::Task<bool> materialLoad = LoadOne(preset.material, localization::MaterialMaker());
    if (!co_await materialLoad) co_return false;
  }
  co_return true;
}

void Config::Unload() {
  ReleaseOne(font);
  ReleaseOne(richTextFont);
  for (auto& preset : richTextMaterials)
    if (!preset.material.assetGuid.empty()) ReleaseOne(preset.material);
}

std::unique_ptr<LocalizationConfig> LocalizationConfig::FromJson(std::string_view json, std::string name) {
  rapidjson::Document doc;
  if (const auto parsed = platform::ParseJson(json, doc); !parsed) throw std::invalid_argument("not JSON: " + parsed.message);
  if (!doc.IsObject() || !doc.HasMember("m_config") || !doc["m_config"].IsArray())
    throw std::invalid_argument("no \"m_config\" array");
  auto config = std::make_unique<LocalizationConfig>();
  config->SetName(std::move(name));
  // One bad entry throws out of the loop and the half-built config is destroyed, so the caller
  // gets the whole list or none.
  for (const auto& entry : doc["m_config"].GetArray()) config->m_config.push_back(ReadEntry(entry));
  return config;
}

// The first entry wins when a language appears twice. The pointer leads into m_config, not to a
// copy, so it must not outlive this config.
Config* LocalizationConfig::GetConfig(Language language, bool) {
  for (Config& c : m_config)
    if (c.language == language) return &c;
  return nullptr;
}

std::vector<Language> LocalizationConfig::GetLanguages() const {
  std::vector<Language> languages;
  for (const Config& c : m_config) languages.push_back(c.language);
  return languages;
}
