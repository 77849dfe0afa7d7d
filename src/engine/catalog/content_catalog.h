// The content catalog: downloadable assets addressed by key and labelled.
// Thread: main thread. The catalog is a folder with a "catalog.json":
//   {"entries": [{"key": "Assets/Lua/main.lua.bytes", "file": "lua/main.lua",
//                 "type": "text", "labels": ["Lua"]}, ...]}
// Types: text, scene, prefab, sprite. Files may not leave the folder.
// Another catalog can stand in for the folder (Adopt): its entries are then
// listed here and their bytes read through the reader it gives, so code that
// resolves catalog keys synchronously (a scene's entry-script field) reads
// the downloadable content catalog.
#pragma once

#include <functional>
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

  using Reader = std::function<bool(const CatalogEntry&, std::vector<uint8_t>&)>;
  // Replaces the entries with another catalog's, read through `reader`.
  void Adopt(std::vector<CatalogEntry> entries, Reader reader);

 private:
  std::string folder_;
  bool initialized_ = false;
  std::vector<CatalogEntry> entries_;
  Reader reader_;
};

}  // namespace engine
