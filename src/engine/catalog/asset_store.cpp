/*
 * Loads catalog assets by key and type, decodes their bytes and counts their users, so that an
 * asset goes once its references and pins are gone. LoadAsset starts or joins an entry, Finish
 * decodes it and answers the waiting operations, and Release counts down to Free. Instantiate and
 * LoadScene build on that: each gathers the assets it names in a Holder, which gives its
 * references back when the instance or scene ends. Completion callbacks carry a weak alive_ token,
 * so one that arrives after the store is destroyed does nothing. The decoder table and the decoded
 * images are shared by all stores.
 */
#include "engine/catalog/asset_store.h"

#include <algorithm>

#include "engine/audio_clip.h"
#include "engine/catalog/catalog.h"
#include "engine/debug.h"
#include "engine/catalog/decoded_images.h"
#include "engine/world.h"

namespace engine::catalog {
namespace {

void LogFailure(const std::string& message) { Debug::LogError("[Catalog] " + message); }

// What the stores decoded lately; emptied with the sweep of unused assets.
DecodedImages& RecentImages() {
  static auto* images = new DecodedImages;
  return *images;
}

// The recent images are asked first, so loading one picture as a Texture2D and then as a Sprite
// need not decode the PNG twice. An image is kept only after it decoded.
std::unique_ptr<Texture2D> DecodeTexture(const LoadedAsset& loaded, std::string& error) {
  auto texture = std::make_unique<Texture2D>();
  if (!RecentImages().CopyInto(loaded.key, loaded.bytes, *texture)) {
    if (!texture->LoadImage(loaded.bytes)) {
      error = "not a PNG image";
      return nullptr;
    }
    RecentImages().Keep(loaded.key, loaded.bytes, *texture);
  }
  texture->SetName(loaded.key);
  return texture;
}

std::map<std::type_index, AssetStore::Decoder>& Decoders() {
  static auto* decoders = new std::map<std::type_index, AssetStore::Decoder>{
      {typeid(TextAsset),
       [](const LoadedAsset& loaded, std::vector<std::unique_ptr<Asset>>&, std::string&) -> std::unique_ptr<Asset> {
         return std::make_unique<TextAsset>(loaded.bytes);
       }},
      {typeid(Texture2D),
       [](const LoadedAsset& loaded, std::vector<std::unique_ptr<Asset>>&, std::string& error) -> std::unique_ptr<Asset> {
         return DecodeTexture(loaded, error);
       }},
      {typeid(Sprite),
       [](const LoadedAsset& loaded, std::vector<std::unique_ptr<Asset>>& parts, std::string& error) -> std::unique_ptr<Asset> {
         auto texture = DecodeTexture(loaded, error);
         if (!texture) return nullptr;
         // A sprite covers its whole texture, which lives and dies with it.
         auto sprite = std::make_unique<Sprite>(texture.get(), 0.0f, 0.0f, static_cast<float>(texture->width()),
                                                static_cast<float>(texture->height()));
         parts.push_back(std::move(texture));
         return sprite;
       }},
      {typeid(AudioClip),
       [](const LoadedAsset& loaded, std::vector<std::unique_ptr<Asset>>&, std::string& error) -> std::unique_ptr<Asset> {
         return AudioClip::Decode(loaded.bytes, error);
       }},
      {typeid(Prefab),
       [](const LoadedAsset& loaded, std::vector<std::unique_ptr<Asset>>&, std::string&) -> std::unique_ptr<Asset> {
         return std::make_unique<Prefab>(std::string(loaded.bytes.begin(), loaded.bytes.end()));
       }},
  };
  return *decoders;
}

// One key loaded as two types makes two entries, each decoded and counted on its own. TakeLoaded
// builds the same id by hand, so the two must change together.
std::string EntryId(std::string_view key, std::type_index type) {
  std::string id(key);
  id += '\n';
  id += type.name();
  return id;
}

}  // namespace

Scene* SceneInstance::scene() const {
  if (handle == 0 || !World::HasCurrent()) return nullptr;
  Scene* s = World::Current().FindScene(handle);
  return s && s->isLoaded ? s : nullptr;
}

// One asset of one type, from the start of its load until Free. While it loads, asset is null and
// waiting holds the callers; afterwards references and pins decide how long it stays.
struct AssetStore::Entry {
  std::string key;
  std::type_index type = typeid(void);
  Operation<LoadedAsset> bytes;  // holds the bundles while the asset lives
  std::unique_ptr<Asset> asset;
  std::vector<std::unique_ptr<Asset>> parts;
  int references = 0;
  std::vector<Operation<Asset*>> waiting;  // loads of this entry still running
  // Loaded templates keeping this asset loaded between their instances.
  int pins = 0;
  // A template's: the catalog assets its instances named, pinned while it is loaded.
  std::vector<Asset*> pinned;
};

// What one instance or scene keeps loaded. An asset named twice is listed twice, as LoadNow takes
// a reference each time.
struct AssetStore::Holder {
  std::vector<Asset*, PoolAllocator<Asset*>> assets;  // one reference each
  Operation<SceneObject*> instance;                   // instances: the operation that made it
  uint64_t objectId = 0;
  int sceneHandle = 0;
};

std::shared_ptr<AssetStore::Holder> AssetStore::NewHolder() {
  return std::allocate_shared<Holder>(PoolAllocator<Holder>{});
}

AssetStore::AssetStore(Catalog& catalog) : catalog_(catalog) {}

AssetStore::~AssetStore() {
  // Running loads never finish; what is loaded goes with the store. The
  // instances' objects stay where they are, their operations let go of
  // nothing: their release steps, which reach this store, are dropped first.
  alive_.reset();
  for (auto& [id, holder] : instances_) {
    holder->instance.SetOnRelease(nullptr);
    holder->instance.Release();
  }
  for (auto& [id, entry] : entries_) {
    if (entry->asset) byAsset_.erase(entry->asset.get());
    entry->bytes.Release();
  }
}

void AssetStore::RegisterDecoder(std::type_index type, Decoder decoder) { Decoders()[type] = std::move(decoder); }

// Takes a reference that the caller must give back through Release. Null also when the entry
// exists but is still loading.
Asset* AssetStore::TakeLoaded(std::string_view key, std::type_index type) {
  // Looked up in a buffer kept for it: the entries' ids are longer than a string holds inline.
  lookupId_.clear();
  lookupId_.append(key);
  lookupId_ += '\n';
  lookupId_ += type.name();
  auto it = entries_.find(lookupId_);
  if (it == entries_.end() || !it->second->asset) return nullptr;
  ++it->second->references;
  return it->second->asset.get();
}

Operation<Asset*> AssetStore::LoadAsset(std::string_view key, std::type_index type) {
  auto op = Operation<Asset*>::Start();
  if (Asset* loaded = TakeLoaded(key, type)) {
    op.Succeed(loaded);
    return op;
  }
  // Checked before an entry is made, so that Finish can index the table without adding an empty
  // decoder.
  if (!Decoders().contains(type)) {
    std::string message = "no decoder for the type of " + std::string(key);
    LogFailure(message);
    op.Fail(message);
    return op;
  }
  const std::string id = EntryId(key, type);
  auto it = entries_.find(id);
  if (it != entries_.end()) {  // loading: joins that load
    it->second->waiting.push_back(op);
    return op;
  }
  Entry* entry = StartEntry(id, key, type);
  // Joins the list before OnCompleted is set: if the catalog finishes at once, Finish must find
  // this operation waiting, or it would free the entry as unwanted.
  entry->waiting.push_back(op);
  op.SetProgress([bytes = entry->bytes] { return bytes.PercentComplete(); });
  std::weak_ptr<int> alive = alive_;
  // The catalog may finish at once (stored bundles): the entry exists by then.
  entry->bytes.OnCompleted([this, alive, id](Operation<LoadedAsset> bytes) {
    if (!alive.expired()) Finish(id, bytes);
  });
  return op;
}

AssetStore::Entry* AssetStore::StartEntry(const std::string& id, std::string_view key, std::type_index type) {
  auto entry = std::make_unique<Entry>();
  entry->key = std::string(key);
  entry->type = type;
  Entry* raw = entry.get();
  entries_.emplace(id, std::move(entry));
  raw->bytes = catalog_.LoadAsset(key);
  return raw;
}

void AssetStore::Finish(const std::string& id, Operation<LoadedAsset> bytes) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry* entry = it->second.get();
  std::string error = bytes.Error();
  if (bytes.Succeeded()) {
    entry->asset = Decoders()[entry->type](bytes.Result(), entry->parts, error);
    if (!entry->asset) {
      error = "cannot read " + entry->key + ": " + error;
      LogFailure(error);
    }
  }
  // Taken out of the entry because the failure path erases the entry before it answers. A callback
  // that asks for the same key again then starts a new load.
  auto waiting = std::move(entry->waiting);
  if (!entry->asset) {
    bytes.Release();
    entries_.erase(it);
    for (auto& op : waiting) op.Fail(error);
    return;
  }
  entry->asset->SetName(entry->key);
  byAsset_[entry->asset.get()] = entry;
  // References are counted before anyone is answered. With two loads waiting the count is 2 when
  // the first callback runs, so releasing the asset there leaves 1 and the asset stays for the
  // second.
  for (auto& op : waiting) {
    if (op.Abandoned()) continue;
    ++entry->references;
  }
  Asset* asset = entry->asset.get();
  if (entry->references == 0) {
    Free(entry);
    return;
  }
  for (auto& op : waiting)
    if (!op.Abandoned()) op.Succeed(asset);
}

// False for null and for assets this store does not hold. At zero references a pinned asset stays
// until the last template pinning it is freed.
bool AssetStore::Release(Asset* asset) {
  auto it = byAsset_.find(asset);
  if (!asset || it == byAsset_.end()) return false;
  Entry* entry = it->second;
  if (--entry->references <= 0 && entry->pins == 0) Free(entry);
  return true;
}

int AssetStore::References(const Asset* asset) const {
  auto it = byAsset_.find(asset);
  return it == byAsset_.end() ? 0 : it->second->references;
}

// Frees the entry, then what only its pins kept. If a template pins a sprite with 0 references and
// 1 pin, the sprite's pins fall to 0 and the nested call frees it too.
void AssetStore::Free(Entry* entry) {
  if (entry->asset) byAsset_.erase(entry->asset.get());
  entry->bytes.Release();
  // Moved out first because erasing the entry destroys the list.
  std::vector<Asset*> pinned = std::move(entry->pinned);
  entries_.erase(EntryId(entry->key, entry->type));
  for (Asset* asset : pinned) {
    auto it = byAsset_.find(asset);
    if (it == byAsset_.end()) continue;
    Entry* kept = it->second;
    if (--kept->pins == 0 && kept->references <= 0) Free(kept);
  }
}

// A template naming one sprite three times gives its holder three references but the sprite one
// pin, and a second instance adds none. The sprite so outlives the instances for as long as the
// template stays loaded.
void AssetStore::PinNamedAssets(Prefab* prefab, const Holder& holder) {
  auto it = byAsset_.find(prefab);
  if (it == byAsset_.end()) return;
  Entry* entry = it->second;
  for (Asset* asset : holder.assets) {
    if (asset == prefab || std::find(entry->pinned.begin(), entry->pinned.end(), asset) != entry->pinned.end()) continue;
    auto named = byAsset_.find(asset);
    if (named == byAsset_.end()) continue;
    ++named->second->pins;
    entry->pinned.push_back(asset);
  }
}

// Succeeds only for an asset already loaded or one whose load finishes within the call. The
// reference taken either way passes to the holder.
Asset* AssetStore::LoadNow(std::string_view key, std::type_index type, Holder& holder) {
  if (Asset* loaded = TakeLoaded(key, type)) {
    holder.assets.push_back(loaded);
    return loaded;
  }
  auto op = LoadAsset(key, type);
  if (!op.IsDone()) {
    // Its bundles are not stored: a template cannot wait in the middle of being built.
    op.Release();
    LogFailure("the bundles of " + std::string(key) + " are not stored yet");
    return nullptr;
  }
  if (!op.Succeeded()) return nullptr;
  holder.assets.push_back(op.Result());
  return op.Result();
}

// The resolver refers to the holder, so the holder must outlive the options; Place and OpenScene
// keep theirs through the build. Catalog assets are counted on the holder, built-in resources are
// not.
BuildOptions AssetStore::OptionsFor(Holder& holder) {
  BuildOptions options;
  options.strict = true;
  options.resolveAsset = [this, &holder](std::string_view key, std::type_index type) -> Asset* {
    const CatalogData* active = catalog_.Active();
    if (active && active->FindAsset(key)) return LoadNow(key, type, holder);
    // Not a catalog key: the engine's built-in resources (shared templates, fonts).
    return Resources::Load(key, type);
  };
  return options;
}

void AssetStore::ReleaseHolder(Holder& holder) {
  auto assets = std::move(holder.assets);
  holder.assets.clear();
  for (Asset* asset : assets) Release(asset);
}

Operation<SceneObject*> AssetStore::Instantiate(std::string_view key, const Vec3& position, const Quat& rotation,
                                                Transform* parent) {
  auto op = Operation<SceneObject*>::Start();
  if (Asset* loaded = TakeLoaded(key, typeid(Prefab))) {
    // A template loaded now is built at once, as a load that finished in the call would be.
    Place(op, static_cast<Prefab*>(loaded), position, rotation, Ref<Transform>(parent), parent != nullptr);
    return op;
  }
  auto prefab = LoadAsset(key, typeid(Prefab));
  op.SetProgress([prefab] { return prefab.PercentComplete(); });
  // Giving up early lets go of the template's load. Place later sets another step here, the one
  // that ends the instance.
  op.SetOnRelease([prefab]() mutable { prefab.Release(); });
  std::weak_ptr<int> alive = alive_;
  Ref<Transform> parentRef(parent);
  prefab.OnCompleted([this, alive, op, position, rotation, parentRef, hadParent = parent != nullptr](Operation<Asset*> done) {
    if (alive.expired()) return;
    if (!done.Succeeded()) return Operation<SceneObject*>(op).Fail(done.Error());
    Place(op, static_cast<Prefab*>(done.Result()), position, rotation, parentRef, hadParent);
  });
  return op;
}

// Takes over the one reference the caller got for the template. hadParent tells a parent destroyed
// during the load, whose Ref is null by now, from no parent at all.
void AssetStore::Place(Operation<SceneObject*> op, Prefab* prefab, const Vec3& position, const Quat& rotation,
                       Ref<Transform> parent, bool hadParent) {
  auto holder = NewHolder();
  holder->assets.reserve(4);  // the template and the few assets a template names, in one go
  holder->assets.push_back(prefab);
  if (op.Abandoned() || (hadParent && !parent)) {
    // The template may go with the holder's references: its name is taken first.
    const std::string name = prefab->name();
    ReleaseHolder(*holder);
    if (!op.Abandoned()) {
      LogFailure("the parent of " + name + " was destroyed before it was placed");
      op.Fail("parent destroyed");
    }
    return;
  }
  SceneObject* object = engine::Instantiate(*prefab, position, rotation, parent.Get(), OptionsFor(*holder));
  if (!object) {
    const std::string name = prefab->name();
    ReleaseHolder(*holder);
    LogFailure("cannot instantiate " + name);
    return op.Fail("cannot instantiate " + name);
  }
  PinNamedAssets(prefab, *holder);
  holder->instance = op;
  holder->objectId = object->InstanceId();
  // Registered before the operation succeeds, so ReleaseInstance already works inside a completion
  // callback.
  instances_[holder->objectId] = holder;
  // Releasing the operation ends the instance: the object goes, its references
  // too. The step holds no more than fits in the operation itself; the store
  // drops it before it goes, so `this` is alive whenever it runs.
  op.SetOnRelease([this, id = holder->objectId] {
    auto it = instances_.find(id);
    if (it == instances_.end()) return;
    // Keeps the holder alive past the erase until its references are given back. If the object is
    // already gone, only the assets are released.
    std::shared_ptr<Holder> held = it->second;
    instances_.erase(it);
    if (auto* o = dynamic_cast<SceneObject*>(Object::Find(id)); o && World::HasCurrent()) World::Current().Destroy(o);
    ReleaseHolder(*held);
  });
  op.Succeed(object);
}

bool AssetStore::ReleaseInstance(SceneObject* object) {
  if (!object) return false;
  auto it = instances_.find(object->InstanceId());
  if (it == instances_.end()) return false;
  // Copied because the release step erases the holder this operation sits in.
  Operation<SceneObject*> op = it->second->instance;
  op.Release();
  return true;
}

bool AssetStore::IsInstance(const SceneObject* object) const {
  return object && instances_.contains(object->InstanceId());
}

Operation<SceneInstance> AssetStore::LoadScene(std::string_view key, LoadSceneMode mode) {
  auto op = Operation<SceneInstance>::Start();
  auto text = LoadAsset(key, typeid(TextAsset));
  op.SetProgress([text] { return text.PercentComplete(); });
  std::weak_ptr<int> alive = alive_;
  text.OnCompleted([this, alive, op, mode, key = std::string(key)](Operation<Asset*> done) {
    if (alive.expired()) return;
    if (!done.Succeeded()) return Operation<SceneInstance>(op).Fail(done.Error());
    OpenScene(op, key, static_cast<TextAsset*>(done.Result()), mode);
  });
  return op;
}

void AssetStore::OpenScene(Operation<SceneInstance> op, const std::string& key, TextAsset* text, LoadSceneMode mode) {
  auto holder = NewHolder();
  // Copied out because the release below may free the text asset.
  std::string json = text->text();
  // The scene file itself is read once; what its objects name stays held.
  Release(text);
  if (op.Abandoned()) return;
  Scene* scene = SceneManager::LoadSceneFromJson(json, mode, key, OptionsFor(*holder));
  if (!scene) {
    ReleaseHolder(*holder);
    LogFailure("cannot load the scene " + key);
    return op.Fail("cannot load the scene " + key);
  }
  holder->sceneHandle = scene->handle;
  // The new scene took its own references while it was built, so assets it shares with a replaced
  // scene survive the sweep below.
  scenes_[scene->handle] = holder;
  // Scenes the new one replaced no longer need their assets.
  UnloadUnusedAssets();
  op.Succeed(SceneInstance{scene->handle, scene->name});
}

Operation<bool> AssetStore::UnloadScene(const SceneInstance& instance) {
  auto op = Operation<bool>::Start();
  auto it = scenes_.find(instance.handle);
  if (it == scenes_.end()) {
    op.Succeed(false);
    return op;
  }
  // Keeps the holder past the erase. Its assets are released after the scene is unloaded, so they
  // are still there while the scene goes.
  std::shared_ptr<Holder> holder = it->second;
  scenes_.erase(it);
  if (Scene* scene = instance.scene()) SceneManager::UnloadScene(scene);
  ReleaseHolder(*holder);
  op.Succeed(true);
  return op;
}

void AssetStore::UnloadUnusedAssets() {
  RecentImages().Clear();
  // Collected first, as each release erases from instances_ and would break the loop over it.
  std::vector<Operation<SceneObject*>> gone;
  for (auto& [id, holder] : instances_) {
    Object* object = Object::Find(id);
    if (!object || object->IsDestroying()) gone.push_back(holder->instance);
  }
  for (auto& op : gone) op.Release();
  std::vector<std::shared_ptr<Holder>> unloaded;
  std::erase_if(scenes_, [&](auto& entry) {
    if (SceneInstance{entry.first, {}}.scene()) return false;
    unloaded.push_back(entry.second);
    return true;
  });
  for (auto& holder : unloaded) ReleaseHolder(*holder);
}

}  // namespace engine::catalog
