/*
 * Converts string maps to compact JSON objects and back through RapidJSON, with keys written in
 * the map's sorted order.
 */
#include "storage/string_dict_json.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/json.h"

namespace string_dict_json {

std::string Write(const std::map<std::string, std::string>& entries) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  for (const auto& [key, value] : entries) {
    // Passing explicit lengths keeps a NUL inside a key or value from ending it early.
    writer.String(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  }
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::optional<std::map<std::string, std::string>> Read(std::string_view json) {
  rapidjson::Document doc;
  if (!platform::ParseJson(json, doc) || !doc.IsObject()) return std::nullopt;
  std::map<std::string, std::string> entries;
  for (const auto& member : doc.GetObject()) {
    // One non-string value rejects everything: {"a":"1","b":2} returns nullopt, not just "a".
    if (!member.value.IsString()) return std::nullopt;
    // Copies the text because doc owns it and dies on return; emplace would keep the first
    // duplicate instead.
    entries.insert_or_assign(std::string(member.name.GetString(), member.name.GetStringLength()),
                             std::string(member.value.GetString(), member.value.GetStringLength()));
  }
  return entries;
}

}  // namespace string_dict_json
