// Bundles: zip archives of serialized assets with a manifest, through libzip.
//
//   manifest.json: {"format": 1, "name": "lua",
//                   "entries": [{"name": "Assets/Lua/main.lua.bytes", "type": "text"}, …]}
//
// Thread: a reader or writer is used by one thread at a time.
// Safety: a bundle in which any entry name is absolute, holds "..", a
// backslash or an empty segment is refused as a whole when opened, so no
// entry can name a place outside its bundle; a manifest naming a missing
// entry is refused too. Failures are false / empty results with an error text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine::catalog {

struct BundleEntry {
  std::string name;
  std::string type;
};

class BundleReader {
 public:
  // Opens and checks the archive; null with `error` set when it is refused.
  static std::unique_ptr<BundleReader> Open(const std::string& path, std::string& error);
  ~BundleReader();

  const std::string& Name() const { return name_; }
  const std::vector<BundleEntry>& Entries() const { return entries_; }
  const BundleEntry* Find(std::string_view name) const;
  // The entry's bytes; false when it is not in the manifest or unreadable.
  bool Read(std::string_view name, std::vector<uint8_t>& out, std::string& error) const;

 private:
  BundleReader() = default;
  void* zip_ = nullptr;  // zip_t*
  std::string path_, name_;
  std::vector<BundleEntry> entries_;
};

struct BundleFile {
  std::string name;
  std::string type;
  std::vector<uint8_t> bytes;
};

// Writes a bundle whose bytes depend only on its name and files: entries in
// name order, fixed times and attributes, the manifest first.
bool WriteBundle(const std::string& path, std::string_view bundleName, std::vector<BundleFile> files, std::string& error);

}  // namespace engine::catalog
