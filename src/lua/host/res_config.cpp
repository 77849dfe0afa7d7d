/*
 * Builds the list from JSON text and answers lookups with pointers into its own vector, so a
 * returned config is valid only while the list lives and its entries stay unchanged.
 */
#include "lua/host/res_config.h"

#include <rapidjson/document.h>

#include "engine/debug.h"
#include "platform/json.h"

const ResConfig* ResConfigList::GetConfig(std::string_view name) const {
  // List order decides, not the kind of match: if entry 0 has shortName "a" and entry 1 has
  // fileKey "a", looking up "a" gives entry 0.
  for (const ResConfig& c : resConfigList) {
    if (c.fileKey == name || c.shortName == name) return &c;
  }
  engine::Debug::LogWarning("no config for: " + std::string(name));
  return nullptr;
}

std::shared_ptr<ResConfigList> ResConfigList::FromJson(std::string_view json) {
  rapidjson::Document doc;
  if (!platform::ParseJson(json, doc) || !doc.IsObject()) return nullptr;
  auto list = std::make_shared<ResConfigList>();
  auto it = doc.FindMember("resConfigList");
  // A JSON object without this array gives an empty list, not null.
  if (it == doc.MemberEnd() || !it->value.IsArray()) return list;
  auto text = [](const rapidjson::Value& o, const char* key) {
    auto m = o.FindMember(key);
    return m != o.MemberEnd() && m->value.IsString() ? std::string(m->value.GetString()) : std::string();
  };
  for (const auto& e : it->value.GetArray()) {
    if (!e.IsObject()) continue;
    list->resConfigList.push_back({text(e, "shortName"), text(e, "fileKey"), text(e, "assetReference")});
  }
  return list;
}
