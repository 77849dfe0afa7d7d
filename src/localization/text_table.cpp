/*
 * Turns a JSON object into key and text pairs, throwing at the first member that is not a string.
 * Duplicates are kept: "Title" and "TITLE" give two pairs with the same folded key.
 */
#include "localization/text_table.h"

#include <rapidjson/document.h>

#include "engine/unicode_text.h"
#include "platform/json.h"

std::vector<std::pair<std::string, std::string>> ParseTextTable(const std::string& text) {
  rapidjson::Document doc;
  if (const auto parsed = platform::ParseJson(text, doc, platform::JsonText::ValidUtf8); !parsed)
    throw TextTableError("text table is not UTF-8 JSON: " + parsed.message);
  if (!doc.IsObject()) throw TextTableError("text table is not a JSON object");
  std::vector<std::pair<std::string, std::string>> members;
  for (const auto& m : doc.GetObject()) {
    if (!m.value.IsString()) throw TextTableError(std::string("text table member \"") + m.name.GetString() + "\" is not a string");
    // Explicit lengths keep a key or text whole when it contains an escaped zero character.
    members.emplace_back(engine::FoldCase(std::string_view(m.name.GetString(), m.name.GetStringLength())),
                         std::string(m.value.GetString(), m.value.GetStringLength()));
  }
  return members;
}
