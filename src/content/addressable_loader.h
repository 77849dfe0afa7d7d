// AddressableLoader: the one entry point through which the host and the
// scripts load content from the catalog (templates, scenes, texts, sprites,
// audio clips, textures), with the bookkeeping around it: load counters that
// warn about loads overlapping a scene change and hold back the background
// download, decryption of data texts, and tracking of instances and shown
// sprites so that sweeps release what lost its owner.
//
// Thread: main thread only; the state lives for the process. Loads interleave
// across frames. Callback forms never let a callback's exception reach the
// loader: it is caught and ignored. A load that finds nothing yields null.
// Without an installed content catalog every load yields null (one log line).
//
// Assets from the typed loads hold one reference each in the catalog's store;
// the holder gives it back with Release (or, for instances, Destroy and the
// sweeps). LoadText hands out only the text: its asset is released at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "engine/asset.h"
#include "engine/audio_clip.h"
#include "engine/catalog/asset_store.h"
#include "engine/catalog/catalog_operation.h"
#include "engine/math.h"
#include "engine/scene.h"
#include "engine/task.h"
#include "engine/ui.h"

using engine::catalog::AssetReference;
using engine::catalog::SceneInstance;

// The labels start-up downloads.
struct AddressableLabel {
  static constexpr const char* Default = "Default";
  static constexpr const char* Lua = "Lua";
};

class AddressableLoader {
 public:
  struct ImageTracker {
    engine::Ref<engine::Image> image;
    engine::Ref<engine::Sprite> sprite;
  };
  // An instantiation operation of LoadPrefab and the object it made.
  struct ReleasableObject {
    engine::catalog::Operation<engine::SceneObject*> operation;
    engine::Ref<engine::SceneObject> object;
  };

  static int assetLoadingCount() { return m_assetLoadingCounter; }
  static bool isLoadingScene() { return m_loadingSceneOp > 0; }
  static bool isUnloadingScene() { return m_unloadingSceneOp > 0; }

  // The key rule: packaged keys start with "Assets/".
  static std::string ValidateFileKey(std::string_view fileKey);

  // Instantiates a template under `parent` at `position` (local to the parent
  // when there is one) with `rotation`: through the reference first, then by
  // key. The object is tracked for Destroy and the sweeps. The key is copied
  // at once: the caller's text need not outlive the call.
  static engine::Task<engine::SceneObject*> LoadPrefab(std::string_view fileKey, AssetReference asset,
                                                       engine::Transform* parent, engine::Vec3 position,
                                                       engine::Quat rotation);
  // `releasable` is accepted for the scripts' sake; every instance is tracked.
  static void LoadPrefab(std::string fileKey, AssetReference asset, engine::Transform* parent, engine::Vec3 position,
                         engine::Quat rotation, std::function<void(engine::SceneObject*)> callback, bool releasable = true);

  static void LoadScene(AssetReference asset, engine::LoadSceneMode mode, std::function<void(SceneInstance)> callback);
  static void UnloadScene(std::string sceneName, std::function<void(std::string)> callback);

  // Typed loads: through the reference first, then by key (unchanged).
  template <class T>
  static engine::Task<T*> LoadAsset(std::string fileKey, AssetReference asset) {
    // Awaitables are named locals: GCC 12 destroys temporaries of a co_await expression twice.
    engine::Task<engine::Asset*> load = LoadTyped(std::move(fileKey), std::move(asset), typeid(T));
    engine::Asset* loaded = co_await load;
    co_return static_cast<T*>(loaded);
  }
  template <class T>
  static void LoadAsset(std::string fileKey, AssetReference asset, std::function<void(T*)> callback) {
    CallbackLoad(std::move(fileKey), std::move(asset), typeid(T),
                 [callback = std::move(callback)](engine::Asset* a) { callback(static_cast<T*>(a)); });
  }
  // By key only (the reference is not used), awaiting the catalog's own
  // completion; no warnings, no counting.
  template <class T>
  static engine::Task<T*> LoadAssetAsync(std::string fileKey, AssetReference asset) {
    (void)asset;
    engine::Task<engine::Asset*> load = LoadUncounted(std::move(fileKey), typeid(T));
    engine::Asset* loaded = co_await load;
    co_return static_cast<T*>(loaded);
  }

  // The text (decrypted for encrypted "Assets/Data/….bytes"), none when no asset was found.
  static void LoadText(std::string fileKey, AssetReference asset, std::function<void(std::optional<std::string>)> callback);
  static void LoadSprite(std::string fileKey, AssetReference asset, std::function<void(engine::Sprite*)> callback);
  static void LoadAudioClip(std::string fileKey, AssetReference asset, std::function<void(engine::AudioClip*)> callback);
  // Without a reference, looks the key up first: a missing texture is null, not a catalog error.
  static void LoadTexture(std::string fileKey, AssetReference asset, std::function<void(engine::Texture2D*)> callback);
  // A sprite of a data address ("data:image/png;base64,…"); throws
  // std::invalid_argument when it has no comma or its payload is not Base64 PNG.
  // The sprite and its texture belong to the caller (Resources::Adopt).
  static engine::Sprite* LoadSpriteByBase64(std::string_view strBase64);

  static void TrackSprite(engine::Image* imgComp);
  static void Release(engine::Asset* asset);
  static void Destroy(engine::SceneObject* go);
  static void ClearSprites();
  static void ClearReleasableSceneObjects();
  // The pool, the instances, the sprites, the scripts' garbage, then assets nothing holds.
  static void ClearUnusedAssets();

  static void EnableLogging();
  static void DisableLogging();
  static bool logEnabled() { return m_logEnabled; }

  // The steps of ClearUnusedAssets that live above the loader (the object
  // pool's Clear, the scripts' full collection); unset steps are skipped.
  static inline std::function<void()> ClearPool;
  static inline std::function<void()> CollectScriptGarbage;

  // For inspection and tests.
  static const std::vector<ImageTracker>& imageTrackers() { return m_imageTrackers; }
  static const std::vector<ReleasableObject>& releasableSceneObjects() { return m_releasableSceneObjects; }
  static const std::vector<SceneInstance>& loadedScenes() { return m_loadedScenes; }
  // Forgets all tracking and counters (tests that start over).
  static void Reset();

 private:
  static engine::Task<engine::Asset*> LoadTyped(std::string fileKey, AssetReference asset, std::type_index type);
  static engine::Task<engine::Asset*> LoadUncounted(std::string fileKey, std::type_index type);
  static engine::Task<engine::Texture2D*> LoadTextureTask(std::string fileKey, AssetReference asset);
  static engine::Task<engine::SceneObject*> Instantiate(std::string fileKey, const engine::Vec3& spawn,
                                                        const engine::Quat& rotation, engine::Transform* parent);
  static void CallbackLoad(std::string fileKey, AssetReference asset, std::type_index type,
                           std::function<void(engine::Asset*)> callback);
  static void WarnAssetLoad(std::string_view info);
  static void LogLoading(const std::string& text);

  static inline int m_assetLoadingCounter = 0;
  static inline int m_loadingSceneOp = 0;
  static inline int m_unloadingSceneOp = 0;
  static inline bool m_logEnabled = false;
  static inline int m_logSubscription = 0;
  static inline std::vector<SceneInstance> m_loadedScenes;
  static inline std::vector<ReleasableObject> m_releasableSceneObjects;
  static inline std::vector<ImageTracker> m_imageTrackers;
};
