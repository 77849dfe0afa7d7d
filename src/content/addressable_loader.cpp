#include "content/addressable_loader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/catalog/catalog.h"
#include "engine/debug.h"
#include "engine/main_thread.h"
#include "engine/world.h"
#include "platform/base64.h"
#include "platform/log.h"
#include "services/analytics_manager.h"
#include "storage/crypt.h"

namespace {

using engine::Asset;
using engine::Debug;
using engine::catalog::AssetStore;
using engine::catalog::Catalog;
using engine::catalog::Operation;

// Needs a catalog that is installed but not one that is started, unlike StoreFor. Releases and
// sweeps use it, and so do the checks after a wait, where a changed pointer means the earlier
// store must not be used any more.
AssetStore* Store() {
  Catalog* catalog = Catalog::Instance();
  return catalog ? &catalog->Assets() : nullptr;
}

// The store to load `key` from; null (logged) while no catalog is installed and started.
AssetStore* StoreFor(std::string_view key) {
  // The key serves the log line alone; whether the store knows it shows later, in the operation's
  // result.
  Catalog* catalog = Catalog::Instance();
  if (!catalog || !catalog->IsInitialized()) {
    Debug::LogError("[Addressable]no content catalog to load " + std::string(key) + " from");
    return nullptr;
  }
  return &catalog->Assets();
}

// Holds one count of a stage while it runs, whatever way it ends.
struct Counted {
  // Refers to one of the loader's static counters. As a local of a coroutine it lives across the
  // waits, so the count stays up for as long as its block is running.
  int& counter;
  explicit Counted(int& c) : counter(c) { ++counter; }
  ~Counted() { --counter; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
};

// Waits frame by frame until the operation has a status. False when it was
// released meanwhile or its catalog went away (it would never finish then).
template <class T>
engine::Task<bool> WaitForStatus(Operation<T> op, AssetStore* store) {
  // An operation that is already done returns without costing a frame. True means finished, not
  // successful, so callers still look at Succeeded() or at the result.
  while (op.IsValid() && !op.IsDone()) {
    engine::NextFrame next;
    co_await next;
    // Other code ran during the frame, so the catalog is looked up afresh. The old pointer is
    // compared, not dereferenced.
    if (Store() != store) co_return false;
  }
  co_return op.IsDone();
}

void WarnAndCrashLog(const std::string& text) {
  Debug::LogWarning(text);
  Vantix::AnalyticsManager::Instance().CrashLog(text);
}

// Calls a script's or caller's callback; what it throws stays with it: the
// loader goes on, and the failure is logged for whoever wrote the callback.
template <class F, class... Args>
void CallIgnoringErrors(const F& callback, Args&&... args) {
  // Calling an empty std::function would throw std::bad_function_call and be logged as a failed
  // callback, so a caller that passes none is sorted out first.
  if (!callback) return;
  try {
    callback(std::forward<Args>(args)...);
  } catch (const std::exception& e) {
    Debug::LogError(std::string("[Addressable]a load's callback failed: ") + e.what());
  } catch (...) {
    Debug::LogError("[Addressable]a load's callback failed");
  }
}

// An object that is being destroyed still has a pointer but counts as gone, so it is neither
// handed out nor kept by the sweeps.
bool IsDead(const engine::SceneObject* object) { return !object || object->IsDestroying(); }

// Packaged keys start with it (the key rule).
constexpr std::string_view kAssetsPrefix = "Assets/";

// A key kept in a loading task's own frame, which comes from the block pool:
// a key of up to kInline bytes costs no heap, a longer one spills to a string.
class FrameKey {
 public:
  explicit FrameKey(std::string_view text) {
    if (text.size() <= kInline) {
      text.copy(inline_, text.size());
      size_ = text.size();
    } else {
      spill_ = text;
      spilled_ = true;
    }
  }
  FrameKey(const FrameKey&) = delete;
  FrameKey& operator=(const FrameKey&) = delete;

  std::string_view view() const { return spilled_ ? std::string_view(spill_) : std::string_view(inline_, size_); }

  // The key rule in place, as ValidateFileKey applies it.
  void Validate() {
    if (view().starts_with(kAssetsPrefix)) return;
    if (spilled_) {
      spill_.insert(0, kAssetsPrefix);
    } else if (size_ + kAssetsPrefix.size() <= kInline) {
      std::memmove(inline_ + kAssetsPrefix.size(), inline_, size_);
      kAssetsPrefix.copy(inline_, kAssetsPrefix.size());
      size_ += kAssetsPrefix.size();
    } else {
      spill_ = AddressableLoader::ValidateFileKey(view());
      spilled_ = true;
    }
  }

 private:
  static constexpr size_t kInline = 120;
  char inline_[kInline];
  size_t size_ = 0;
  bool spilled_ = false;
  std::string spill_;
};

}  // namespace

std::string AddressableLoader::ValidateFileKey(std::string_view fileKey) {
  if (fileKey.starts_with(kAssetsPrefix)) return std::string(fileKey);
  std::string validated;
  validated.reserve(kAssetsPrefix.size() + fileKey.size());
  validated += kAssetsPrefix;
  validated += fileKey;
  return validated;
}

// Only warns; the load goes on either way. When a scene is loading and another unloading at once,
// the loading one is named.
void AddressableLoader::WarnAssetLoad(std::string_view info) {
  if (m_loadingSceneOp > 0) {
    WarnAndCrashLog("Loading " + std::string(info) + " while loading scene");
  } else if (m_unloadingSceneOp > 0) {
    WarnAndCrashLog("Loading " + std::string(info) + " while unloading scene");
  }
}

void AddressableLoader::LogLoading(const std::string& text) {
  if (!m_logEnabled) return;
  Debug::Log(text);
  Vantix::AnalyticsManager::Instance().CrashLog(text);
}

// ---- typed loads ----

engine::Task<Asset*> AddressableLoader::LoadTyped(std::string fileKey, AssetReference asset, std::type_index type) {
  // The count below covers both attempts, by reference and by key, so a scene change started
  // between them still sees an asset load in progress.
  WarnAssetLoad(fileKey);
  LogLoading("Loading asset " + fileKey);
  Counted count(m_assetLoadingCounter);
  AssetStore* store = StoreFor(fileKey);
  if (!store) co_return nullptr;
  Asset* result = nullptr;
  if (asset.RuntimeKeyIsValid()) {
    auto op = store->LoadAsset(asset.assetGuid, type);
    auto wait = WaitForStatus(op, store);
    const bool done = co_await wait;
    if (done) result = op.Result();
  }
  // Reached when there was no valid reference or it gave nothing. The store is compared again
  // because the wait above also ends when the catalog is replaced, and the old pointer may then be
  // stale. The key is used as passed, without ValidateFileKey.
  if (!result && Store() == store) {
    auto op = store->LoadAsset(fileKey, type);
    auto wait = WaitForStatus(op, store);
    const bool done = co_await wait;
    if (done) result = op.Result();
  }
  co_return result;
}

engine::Task<Asset*> AddressableLoader::LoadUncounted(std::string fileKey, std::type_index type) {
  AssetStore* store = StoreFor(fileKey);
  if (!store) co_return nullptr;
  auto op = store->LoadAsset(fileKey, type);
  // Turns the operation's completion callback into something to await, so this path resumes when
  // the operation reports completion instead of polling it frame by frame.
  engine::FromCallback<Asset*> completed{[op](std::function<void(Asset*)> resolve) mutable {
    op.OnCompleted([resolve = std::move(resolve)](Operation<Asset*> done) { resolve(done.Result()); });
  }};
  Asset* result = co_await completed;
  co_return result;
}

void AddressableLoader::CallbackLoad(std::string fileKey, AssetReference asset, std::type_index type,
                                     std::function<void(Asset*)> callback) {
  // The values travel as coroutine parameters, not as lambda captures: parameters are moved into
  // the coroutine's frame, whereas captures would die with the temporary lambda at the end of this
  // statement, while the load is still waiting. The other detached coroutines here follow the same
  // rule.
  [](std::string key, AssetReference ref, std::type_index t, std::function<void(Asset*)> done) -> engine::Task<> {
    auto load = LoadTyped(std::move(key), std::move(ref), t);
    Asset* loaded = co_await load;
    CallIgnoringErrors(done, loaded);
  }(std::move(fileKey), std::move(asset), type, std::move(callback))
                                                             .Detach();
}

void AddressableLoader::LoadSprite(std::string fileKey, AssetReference asset, std::function<void(engine::Sprite*)> callback) {
  LoadAsset<engine::Sprite>(std::move(fileKey), std::move(asset), std::move(callback));
}

void AddressableLoader::LoadAudioClip(std::string fileKey, AssetReference asset,
                                      std::function<void(engine::AudioClip*)> callback) {
  LoadAsset<engine::AudioClip>(std::move(fileKey), std::move(asset), std::move(callback));
}

void AddressableLoader::LoadText(std::string fileKey, AssetReference asset,
                                 std::function<void(std::optional<std::string>)> callback) {
  [](std::string key, AssetReference ref, std::function<void(std::optional<std::string>)> done) -> engine::Task<> {
    // Normalised before the load so that the tests on the key below see the full form:
    // "Data/a.bytes" passes both of them as "Assets/Data/a.bytes".
    key = ValidateFileKey(key);
    auto load = LoadTyped(key, std::move(ref), typeid(engine::TextAsset));
    auto* text = static_cast<engine::TextAsset*>(co_await load);
    std::optional<std::string> result;
    if (text) {
      if (key.ends_with(".bytes") && key.starts_with("Assets/Data/")) {
        // A copy, because CryptBytes works in place and the asset in the store may have other
        // holders.
        std::vector<uint8_t> bytes = text->bytes();
        if (Crypt::IsEncrypted(bytes)) {
          Crypt::CryptBytes(bytes);
          result.emplace(bytes.begin(), bytes.end());
        }
      }
      // Taken for other keys and for data files that are not encrypted. A decrypted text of zero
      // length does not come here, since the optional is set even when its string is empty.
      if (!result) result = text->text();
      // Only the text leaves the loader: nobody else could give the asset back.
      Release(text);
    }
    CallIgnoringErrors(done, std::move(result));
  }(std::move(fileKey), std::move(asset), std::move(callback))
                                                             .Detach();
}

engine::Task<engine::Texture2D*> AddressableLoader::LoadTextureTask(std::string fileKey, AssetReference asset) {
  WarnAssetLoad(fileKey);
  LogLoading("Loading asset " + fileKey);
  AssetStore* store = StoreFor(fileKey);
  if (!store) co_return nullptr;
  // Declared outside the branches so that the result can be read after the counted blocks have
  // ended.
  Operation<Asset*> op;
  // A valid reference decides the outcome alone: if it yields nothing, the key is not tried,
  // unlike in LoadTyped.
  if (asset.RuntimeKeyIsValid()) {
    Counted count(m_assetLoadingCounter);
    op = store->LoadAsset(asset.assetGuid, typeid(engine::Texture2D));
    auto wait = WaitForStatus(op, store);
    co_await wait;
  } else {
    fileKey = ValidateFileKey(fileKey);
    {
      Counted count(m_assetLoadingCounter);
      // Looked up first, so a missing texture is not a catalog error.
      Catalog* catalog = Catalog::Instance();
      auto locations = catalog->LoadResourceLocations(std::string_view(fileKey));
      auto wait = WaitForStatus(locations, store);
      // The locations are read only if the lookup finished, thanks to the short-circuit. They are
      // released on the next line before the early return, so both outcomes give the lookup back.
      const bool found = co_await wait && !locations.Result().empty();
      locations.Release();
      if (!found) co_return nullptr;
    }
    Counted count(m_assetLoadingCounter);
    // The store pointer dates from before the lookup's wait, so it is checked again before the
    // actual load.
    if (Store() != store) co_return nullptr;
    op = store->LoadAsset(fileKey, typeid(engine::Texture2D));
    auto wait = WaitForStatus(op, store);
    co_await wait;
  }
  co_return static_cast<engine::Texture2D*>(op.Result());
}

void AddressableLoader::LoadTexture(std::string fileKey, AssetReference asset,
                                    std::function<void(engine::Texture2D*)> callback) {
  [](std::string key, AssetReference ref, std::function<void(engine::Texture2D*)> done) -> engine::Task<> {
    auto load = LoadTextureTask(std::move(key), std::move(ref));
    engine::Texture2D* texture = co_await load;
    CallIgnoringErrors(done, texture);
  }(std::move(fileKey), std::move(asset), std::move(callback))
                                                             .Detach();
}

engine::Sprite* AddressableLoader::LoadSpriteByBase64(std::string_view strBase64) {
  const size_t comma = strBase64.find(',');
  if (comma == std::string_view::npos) throw std::invalid_argument("LoadSpriteByBase64: the text has no comma");
  std::string_view payload = strBase64.substr(comma + 1);
  // Keeps what lies between the first and the second comma: "data:image/png;base64,AAAA,x" gives
  // "AAAA". With no second comma, find returns npos and the whole rest is kept.
  payload = payload.substr(0, payload.find(','));
  auto bytes = platform::DecodeBase64(payload);
  if (!bytes) throw std::invalid_argument("LoadSpriteByBase64: the payload is not Base64");
  // The 100 by 100 size is just a starting value; the sprite's rectangle is read from the texture
  // after decoding. Until Adopt takes it, the unique_ptr owns the texture, so a failed decode
  // frees it when the exception leaves.
  auto texture = std::make_unique<engine::Texture2D>(100, 100);
  if (!texture->LoadImage(*bytes)) throw std::invalid_argument("LoadSpriteByBase64: the payload is not a PNG image");
  auto* tex = engine::Resources::Adopt(std::move(texture));
  return engine::Resources::Adopt(std::make_unique<engine::Sprite>(tex, 0.0f, 0.0f, static_cast<float>(tex->width()),
                                                                    static_cast<float>(tex->height())));
}

// ---- templates ----

engine::Task<engine::SceneObject*> AddressableLoader::LoadPrefab(std::string_view fileKey, AssetReference asset,
                                                                 engine::Transform* parent, engine::Vec3 position,
                                                                 engine::Quat rotation) {
  // Copied before the first wait: the caller's text may be gone after it.
  FrameKey key(fileKey);
  fileKey = {};
  WarnAssetLoad(key.view());
  const engine::Vec3 spawn = parent ? parent->TransformPoint(position) : position;
  engine::Ref<engine::Transform> parentRef(parent);
  engine::Ref<engine::SceneObject> result;
  {
    Counted count(m_assetLoadingCounter);
    AssetStore* store = StoreFor(key.view());
    if (!store) co_return nullptr;
    // Through the reference first; then under the key, with the key rule.
    for (int attempt = 0; attempt < 2 && !result; ++attempt) {
      if (attempt == 0 && !asset.RuntimeKeyIsValid()) continue;
      if (attempt == 1) key.Validate();
      if (Store() != store || (parent && !parentRef)) break;
      auto op = store->Instantiate(attempt == 0 ? std::string_view(asset.assetGuid) : key.view(), spawn, rotation,
                                   parentRef.Get());
      if (attempt == 0) Debug::Log("Addressable LoadPrefab " + std::string(key.view()) + ", " + asset.assetGuid);
      auto wait = WaitForStatus(op, store);
      co_await wait;
      if (!op.IsValid()) {
        Debug::LogWarning("Invalid handle while loading " + std::string(key.view()));
        co_return nullptr;
      }
      if (op.Succeeded() && !IsDead(op.Result())) {
        result = op.Result();
        m_releasableSceneObjects.push_back({op, result});
      }
    }
  }
  engine::SceneObject* object = result.Get();
  if (object) object->transform().SetLocalPosition(position);
  co_return object;
}

void AddressableLoader::LoadPrefab(std::string fileKey, AssetReference asset, engine::Transform* parent,
                                   engine::Vec3 position, engine::Quat rotation,
                                   std::function<void(engine::SceneObject*)> callback, bool) {
  [](std::string key, AssetReference ref, engine::Ref<engine::Transform> parentRef, bool hadParent, engine::Vec3 pos,
     engine::Quat rot, std::function<void(engine::SceneObject*)> done) -> engine::Task<> {
    engine::SceneObject* object = nullptr;
    // Tells a load that wanted no parent from one whose parent has died since the call. The latter
    // does not load at all and reports null, rather than placing the object at the root.
    if (!hadParent || parentRef) {
      auto load = LoadPrefab(std::move(key), std::move(ref), parentRef.Get(), pos, rot);
      object = co_await load;
    }
    CallIgnoringErrors(done, object);
  }(std::move(fileKey), std::move(asset), engine::Ref<engine::Transform>(parent), parent != nullptr, position, rotation,
    std::move(callback))
      .Detach();
}

// ---- scenes ----

void AddressableLoader::LoadScene(AssetReference asset, engine::LoadSceneMode mode, std::function<void(SceneInstance)> callback) {
  [](AssetReference ref, engine::LoadSceneMode m, std::function<void(SceneInstance)> done) -> engine::Task<> {
    // These checks only warn, and the scene load proceeds. Asset loads are named first when both
    // conditions hold.
    if (m_assetLoadingCounter > 0) {
      WarnAndCrashLog("Loading scene while loading assets");
    } else if (m_unloadingSceneOp > 0) {
      WarnAndCrashLog("Loading scene while unloading scene");
    }
    LogLoading("loading scene");
    SceneInstance instance;
    {
      // The block ends before the callback runs, so assets loaded from the callback are not warned
      // about on account of this scene.
      Counted count(m_loadingSceneOp);
      if (AssetStore* store = StoreFor(ref.assetGuid)) {
        auto op = store->LoadScene(ref.assetGuid, m);
        auto wait = WaitForStatus(op, store);
        co_await wait;
        // The wait's own answer is not used, so success is asked here. Otherwise the callback
        // receives a default SceneInstance and nothing is recorded for UnloadScene.
        if (op.Succeeded()) {
          instance = op.Result();
          m_loadedScenes.push_back(instance);
        }
      }
    }
    CallIgnoringErrors(done, instance);
  }(std::move(asset), mode, std::move(callback))
                                                       .Detach();
}

void AddressableLoader::UnloadScene(std::string sceneName, std::function<void(std::string)> callback) {
  [](std::string name, std::function<void(std::string)> done) -> engine::Task<> {
    if (m_assetLoadingCounter > 0) {
      WarnAndCrashLog("Unloading scene while loading assets");
    } else if (m_loadingSceneOp > 0) {
      WarnAndCrashLog("Unloading scene while loading scene");
    }
    LogLoading("Unloading scene " + name);
    {
      Counted count(m_unloadingSceneOp);
      // Takes the first record with that name, so of two loaded scenes sharing a name the one
      // whose load finished earlier goes first.
      auto it = std::find_if(m_loadedScenes.begin(), m_loadedScenes.end(),
                             [&](const SceneInstance& s) { return s.name == name; });
      if (it != m_loadedScenes.end()) {
        // Copied and erased before the wait: other loads may change the vector meanwhile and
        // invalidate the iterator, and a second unload of the same name must not find this record
        // again.
        SceneInstance instance = *it;
        m_loadedScenes.erase(it);
        AssetStore* store = Store();
        if (store && instance.scene()) {
          auto op = store->UnloadScene(instance);
          auto wait = WaitForStatus(op, store);
          co_await wait;
        }
      }
    }
    // The name is reported back even when no such scene was recorded or the catalog has gone, so
    // the call is no proof that something was unloaded.
    CallIgnoringErrors(done, name);
  }(std::move(sceneName), std::move(callback))
                                                        .Detach();
}

// ---- tracking and sweeps ----

void AddressableLoader::TrackSprite(engine::Image* imgComp) {
  // Call it after the new sprite has been assigned, because the tracker records what the image
  // shows at this moment.
  if (!imgComp) return;
  for (auto& tracker : m_imageTrackers) {
    if (tracker.image.Get() != imgComp) continue;
    // Gives back the reference of the sprite recorded before, even if the image shows the same one
    // again. A repeated call for an image therefore has to stand for a newly loaded reference.
    if (engine::Sprite* old = tracker.sprite.Get()) Release(old);
    tracker.sprite = imgComp->sprite;
    return;
  }
  m_imageTrackers.push_back({imgComp, imgComp->sprite});
}

void AddressableLoader::ClearSprites() {
  // Runs backwards so that erasing an entry shifts only those already visited; the other sweep
  // does the same.
  for (size_t i = m_imageTrackers.size(); i-- > 0;) {
    engine::Image* image = m_imageTrackers[i].image.Get();
    if (image && !image->IsDestroying()) continue;
    if (engine::Sprite* sprite = m_imageTrackers[i].sprite.Get()) Release(sprite);
    m_imageTrackers.erase(m_imageTrackers.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void AddressableLoader::Release(Asset* asset) {
  if (!asset) return;
  // With no catalog, or when the store does not accept the asset, there is just a warning; the
  // asset is not destroyed here.
  if (AssetStore* store = Store(); store && store->Release(asset)) return;
  Debug::LogWarning("[Addressable]Release of an asset the catalog did not load: " + asset->name());
}

void AddressableLoader::Destroy(engine::SceneObject* go) {
  if (!go) return;
  for (auto it = m_releasableSceneObjects.begin(); it != m_releasableSceneObjects.end(); ++it) {
    // The entry goes before the instance is released, so a later sweep does not release its
    // operation a second time. An entry whose operation is no longer valid stays, and the sweep
    // drops it.
    if (it->operation.IsValid() && it->object.Get() == go) {
      m_releasableSceneObjects.erase(it);
      break;
    }
  }
  AssetStore* store = Store();
  if (store && store->ReleaseInstance(go)) return;
  // Not one of the catalog's instances.
  go->world().Destroy(go);
}

void AddressableLoader::ClearReleasableSceneObjects() {
  for (size_t i = m_releasableSceneObjects.size(); i-- > 0;) {
    ReleasableObject& entry = m_releasableSceneObjects[i];
    // An entry stays while its operation is valid and its object alive. If the operation was
    // released elsewhere, only the record is removed.
    if (entry.operation.IsValid() && !IsDead(entry.object.Get())) continue;
    if (entry.operation.IsValid()) entry.operation.Release();
    m_releasableSceneObjects.erase(m_releasableSceneObjects.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void AddressableLoader::ClearUnusedAssets() {
  // The order matters: objects the pool lets go can be caught by the sweep that follows, and the
  // store unloads last, so that references given back by the earlier steps already count in this
  // call.
  if (ClearPool) ClearPool();
  ClearReleasableSceneObjects();
  ClearSprites();
  if (CollectScriptGarbage) CollectScriptGarbage();
  if (AssetStore* store = Store()) store->UnloadUnusedAssets();
}

// ---- logging ----

void AddressableLoader::EnableLogging() {
  if (m_logEnabled) return;
  m_logEnabled = true;
  // The log calls its subscribers under its lock, on any thread: hand each
  // line to the main thread, where the crash-reporting log is written.
  m_logSubscription = platform::Logger::Subscribe([](std::string_view message, std::string_view, platform::LogType) {
    engine::MainThread::Post([line = std::string(message)] { Vantix::AnalyticsManager::Instance().CrashLog(line); });
  });
}

void AddressableLoader::DisableLogging() {
  if (!m_logEnabled) return;
  m_logEnabled = false;
  // Stops new lines; those already posted to the main thread are still written.
  platform::Logger::Unsubscribe(m_logSubscription);
  m_logSubscription = 0;
}

void AddressableLoader::Reset() {
  // Comes first so that the log subscription is really cancelled, not just forgotten. The lists
  // below are emptied without asking the store to release anything. Call this with no load
  // running, because a live Counted still counts down when it ends and would take a zeroed counter
  // to -1.
  DisableLogging();
  m_assetLoadingCounter = m_loadingSceneOp = m_unloadingSceneOp = 0;
  m_loadedScenes.clear();
  m_releasableSceneObjects.clear();
  m_imageTrackers.clear();
}
