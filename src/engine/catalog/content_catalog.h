// The content catalog: downloadable assets addressed by key and labelled.
// Thread: main thread. The catalog is a folder with a "catalog.json":
//   {"entries": [{"key": "Assets/Lua/main.lua.bytes", "file": "lua/main.lua",
//                 "type": "text", "labels": ["Lua"]}, ...]}
// Types: text, scene, prefab, sprite. Files may not leave the folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct CatalogEntry {
  std::string key;
  std::string file;
  std::string type;
  std::vector<std::string> labels;
};

class ContentCatalog {
 public:
  static ContentCatalog& Instance();

  void SetFolder(std::string folder) { folder_ = std::move(folder); }
  const std::string& Folder() const { return folder_; }
  // Reads catalog.json; false (with an error line) when it is missing or malformed.
  bool Initialize();
  bool IsInitialized() const { return initialized_; }

  const CatalogEntry* Find(std::string_view key) const;
  std::vector<const CatalogEntry*> WithLabel(std::string_view label) const;
  // The entry's file bytes; false when the key is unknown or the file unreadable.
  bool ReadBytes(const CatalogEntry& entry, std::vector<uint8_t>& out) const;

 private:
  std::string folder_;
  bool initialized_ = false;
  std::vector<CatalogEntry> entries_;
};

}  // namespace engine
