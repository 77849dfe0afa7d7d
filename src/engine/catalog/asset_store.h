// The catalog's assets as engine objects: typed loads with reference counts,
// template instances, and scenes.
//
// Thread: main thread only, like the catalog that owns the store.
//
// References: every successful load of an asset adds one reference to it,
// whoever asked; Release(asset) takes one back. Loads of the same key and type
// share one asset (a load while another runs joins it). When the last
// reference goes, the asset (and what was made with it, a sprite's texture)
// is destroyed, so every Ref to it reads as null, and the bundles it was read
// from are let go. A load operation released before it finished takes its
// reference back itself. Releasing an operation that finished does not
// release the asset: the holder of the asset does that. An image loaded again
// after it went is copied from its last decode when its bytes are the same
// (DecodedImages, emptied by UnloadUnusedAssets), not decoded again.
//
// Instances: Instantiate builds a template under a parent at a world position
// and rotation. The instance holds a reference to its template and to every
// catalog asset its fields name; releasing its operation, or ReleaseInstance
// of the object, destroys the object (when it still exists) and takes those
// references back. A template keeps what its instances named loaded for as
// long as it is loaded itself (without adding to their references), so that
// the next instance of a template held loaded finds them ready; they go with
// the template when nothing else holds them. A template that names an unknown component or asset, a
// field of the wrong shape, or an asset whose bundles are not stored yields
// no object at all (nothing of it wakes) and one error line.
//
// Scenes are loaded and unloaded the same way; a scene holds its assets until
// it is unloaded through the store, or swept after another scene replaced it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/asset.h"
#include "engine/block_pool.h"
#include "engine/catalog/catalog_operation.h"
#include "engine/math.h"
#include "engine/scene.h"

namespace engine::catalog {

class Catalog;
struct LoadedAsset;

// The catalog's reference to one asset. Our catalog names an asset by its
// key, so the asset id is the key.
struct AssetReference {
  std::string assetGuid;
  bool RuntimeKeyIsValid() const { return !assetGuid.empty(); }
};

// A scene loaded through the store.
struct SceneInstance {
  int handle = 0;  // the engine's scene handle; 0: none
  std::string name;
  Scene* scene() const;  // null once it is unloaded
};

class AssetStore {
 public:
  // Turns an asset's bytes into an engine asset. `parts` receives assets made
  // along with it that live and die with it (a sprite's texture).
  using Decoder = std::function<std::unique_ptr<Asset>(const LoadedAsset& loaded,
                                                       std::vector<std::unique_ptr<Asset>>& parts, std::string& error)>;

  explicit AssetStore(Catalog& catalog);
  ~AssetStore();
  AssetStore(const AssetStore&) = delete;
  AssetStore& operator=(const AssetStore&) = delete;

  // Decoders of text (TextAsset), textures (Texture2D), sprites (Sprite),
  // audio clips (AudioClip) and templates (Prefab) are built in; other asset types register theirs.
  static void RegisterDecoder(std::type_index type, Decoder decoder);

  Operation<Asset*> LoadAsset(std::string_view key, std::type_index type);
  template <class T>
  Operation<T*> LoadAsset(std::string_view key);

  // Takes back one reference; false when the asset is not one of the store's.
  bool Release(Asset* asset);
  int References(const Asset* asset) const;
  bool Owns(const Asset* asset) const { return byAsset_.contains(asset); }

  Operation<SceneObject*> Instantiate(std::string_view key, const Vec3& position, const Quat& rotation, Transform* parent);
  // Destroys one of the store's instances and releases what it holds; false
  // (nothing done) when the object is not one.
  bool ReleaseInstance(SceneObject* object);
  bool IsInstance(const SceneObject* object) const;

  Operation<SceneInstance> LoadScene(std::string_view key, LoadSceneMode mode);
  // Unloads the scene and releases what it holds; the result is false when it
  // was not loaded through the store (nothing is unloaded then).
  Operation<bool> UnloadScene(const SceneInstance& scene);

  // Releases what instances whose object is gone and scenes that are no longer
  // loaded still hold.
  void UnloadUnusedAssets();

  // Assets loaded now (each counted once); for inspection and tests.
  size_t LoadedCount() const { return byAsset_.size(); }

 private:
  struct Entry;
  struct Holder;  // what an instance or a scene holds

  // A new reference to the asset when it is loaded now; null otherwise.
  Asset* TakeLoaded(std::string_view key, std::type_index type);
  Entry* StartEntry(const std::string& id, std::string_view key, std::type_index type);
  void Finish(const std::string& id, Operation<LoadedAsset> bytes);
  void Free(Entry* entry);
  // A catalog asset loaded at once for a template or scene being built; null
  // when it fails or its bundles are not stored yet.
  Asset* LoadNow(std::string_view key, std::type_index type, Holder& holder);
  BuildOptions OptionsFor(Holder& holder);
  void ReleaseHolder(Holder& holder);
  // Keeps the catalog assets an instance of `prefab` named loaded with the template.
  void PinNamedAssets(Prefab* prefab, const Holder& holder);
  void Place(Operation<SceneObject*> op, Prefab* prefab, const Vec3& position, const Quat& rotation,
             Ref<Transform> parent, bool hadParent);
  void OpenScene(Operation<SceneInstance> op, const std::string& key, TextAsset* text, LoadSceneMode mode);

  Catalog& catalog_;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;  // by key and type
  std::unordered_map<const Asset*, Entry*> byAsset_;
  // Instances come and go with every template shown: their records and map
  // entries come from the block pool.
  using InstanceMap = std::unordered_map<uint64_t, std::shared_ptr<Holder>, std::hash<uint64_t>, std::equal_to<uint64_t>,
                                         PoolAllocator<std::pair<const uint64_t, std::shared_ptr<Holder>>>>;
  static std::shared_ptr<Holder> NewHolder();

  InstanceMap instances_;  // by object id
  std::map<int, std::shared_ptr<Holder>> scenes_;  // by scene handle
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::string lookupId_;  // TakeLoaded's id, kept for its room
};

template <class T>
Operation<T*> AssetStore::LoadAsset(std::string_view key) {
  auto typed = Operation<T*>::Start();
  auto base = LoadAsset(key, typeid(T));
  typed.SetProgress([base] { return base.PercentComplete(); });
  // Releasing the typed handle early releases the load it stands for.
  typed.SetOnRelease([base]() mutable { base.Release(); });
  base.OnCompleted([typed](Operation<Asset*> done) mutable {
    if (done.Succeeded()) {
      typed.Succeed(static_cast<T*>(done.Result()));
    } else {
      typed.Fail(done.Error());
    }
  });
  return typed;
}

}  // namespace engine::catalog
