// A reference to a content-catalog asset by key, with at most one load
// operation: a second Load while one runs joins it, Release frees what the
// load made. The bytes come through LoadAssetBytes: in the host that is the
// asset loader's catalog load; tests install their own source.
// Thread: main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/asset.h"
#include "engine/task.h"

namespace localization {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
using BytesLoader = std::function<void(const std::string& key, std::function<void(Bytes)> done)>;

// Replaces the source of asset bytes; an empty loader restores the default.
void SetAssetBytesLoader(BytesLoader loader);
// Hands the asset's bytes to `done` (null when the key cannot be loaded).
void LoadAssetBytes(const std::string& key, std::function<void(Bytes)> done);

// Turns loaded bytes into engine assets (the first is the one the reference
// names; later ones belong to it) or nothing on failure. It may load more.
using AssetMaker = std::function<void(const std::string& key, Bytes bytes, std::function<void(std::vector<engine::Asset*>)> done)>;

class AssetReference {
 public:
  AssetReference() = default;
  explicit AssetReference(std::string key) : assetGuid(std::move(key)) {}

  std::string assetGuid;  // the catalog key; empty: no asset

  engine::Asset* asset() const;
  template <class T>
  T* As() const {
    return dynamic_cast<T*>(asset());
  }
  bool HasOperation() const { return operation_ != nullptr; }
  bool IsLoading() const;

  // True once the asset is loaded (at once when it already is).
  engine::Task<bool> Load(AssetMaker make);
  // Frees the loaded assets and forgets the operation; a load still running
  // frees what it makes when it ends.
  void Release();

 private:
  struct Operation;
  std::shared_ptr<Operation> operation_;
};

// Makers for the localisation's asset kinds.
AssetMaker FontMaker();
AssetMaker SdfFontMaker();  // also loads the source font it names
AssetMaker MaterialMaker();

}  // namespace localization
