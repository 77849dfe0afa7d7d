/*
 * Keeps one shared list of keyed, labelled assets, filled either from catalog.json or by another
 * catalog through Adopt. Find and WithLabel return pointers into that list, so they hold only
 * until Initialize or Adopt replaces it. ReadBytes takes an entry and gets its bytes from the
 * adopted reader if there is one, otherwise from the folder.
 */
#include "engine/catalog/content_catalog.h"

#include <rapidjson/document.h>

#include "engine/debug.h"
#include "platform/files.h"
#include "platform/json.h"

namespace engine {

ContentCatalog& ContentCatalog::Instance() {
  static ContentCatalog catalog;
  return catalog;
}

bool ContentCatalog::Initialize() {
  // Everything is reset first, the adopted reader included: after a failed load the catalog is
  // empty and uninitialized, not left with old entries.
  initialized_ = false;
  reader_ = nullptr;
  entries_.clear();
  std::string text;
  std::string path = folder_ + "/catalog.json";
  if (!platform::ReadTextFile(path, text)) {
    Debug::LogError("[Catalog] cannot read " + path);
    return false;
  }
  rapidjson::Document doc;
  if (!platform::ParseJson(text, doc) || !doc.IsObject() || !doc.HasMember("entries") || !doc["entries"].IsArray()) {
    Debug::LogError("[Catalog] malformed " + path);
    return false;
  }
  auto str = [](const rapidjson::Value& v, const char* k) {
    auto m = v.FindMember(k);
    return m != v.MemberEnd() && m->value.IsString() ? std::string(m->value.GetString()) : std::string();
  };
  for (const auto& e : doc["entries"].GetArray()) {
    if (!e.IsObject()) continue;
    CatalogEntry entry{str(e, "key"), str(e, "file"), str(e, "type"), {}};
    // A bad entry is skipped with an error line and the rest still load. Any ".." in the file
    // refuses it, so both "../x" and "a..b" are dropped.
    if (entry.key.empty() || entry.file.empty() || entry.file.front() == '/' || entry.file.find("..") != std::string::npos) {
      Debug::LogError("[Catalog] skipped an entry without a key or with a file outside the catalog: " + entry.key);
      continue;
    }
    if (auto l = e.FindMember("labels"); l != e.MemberEnd() && l->value.IsArray())
      for (const auto& label : l->value.GetArray())
        if (label.IsString()) entry.labels.emplace_back(label.GetString());
    entries_.push_back(std::move(entry));
  }
  initialized_ = true;
  return true;
}

const CatalogEntry* ContentCatalog::Find(std::string_view key) const {
  for (const CatalogEntry& e : entries_)
    if (e.key == key) return &e;
  return nullptr;
}

std::vector<const CatalogEntry*> ContentCatalog::WithLabel(std::string_view label) const {
  std::vector<const CatalogEntry*> out;
  for (const CatalogEntry& e : entries_)
    for (const std::string& l : e.labels)
      if (l == label) {
        out.push_back(&e);
        // One match is enough: an entry that repeats a label is still returned once.
        break;
      }
  return out;
}

void ContentCatalog::Adopt(std::vector<CatalogEntry> entries, Reader reader) {
  entries_ = std::move(entries);
  reader_ = std::move(reader);
  initialized_ = true;
}

bool ContentCatalog::ReadBytes(const CatalogEntry& entry, std::vector<uint8_t>& out) const {
  if (reader_) return reader_(entry, out);
  return platform::ReadBinaryFile(folder_ + "/" + entry.file, out);
}

}  // namespace engine
