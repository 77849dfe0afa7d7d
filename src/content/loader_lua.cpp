// What scripts see of the asset loader and the object pool: AddressableLoader,
// AddressableLabel, SceneInstance, AudioClip, SceneObjectPool and
// AssetRefContainer. An asset reference is its asset id, a string (nil: none).
// Loads report through their callbacks, on a later frame or at once.
#include <functional>
#include <optional>
#include <string>

#include "content/addressable_loader.h"
#include "content/scene_object_pool.h"
#include "engine/audio_clip.h"
#include "lua/bridge/engine_handles.h"
#include "lua/bridge/lua_bridge.h"

namespace {

using engine::Quat;
using engine::SceneObject;
using engine::Transform;
using engine::Vec3;
using OptionalRef = std::optional<std::string>;

// A nil from the script arrives as an empty optional and becomes a reference with the fallback id,
// so the loads below need no nil case of their own. An id that is given is passed on unchanged.
AssetReference ReferenceOf(const OptionalRef& id) { return AssetReference{id.value_or("")}; }

// A lambda stands wherever the script's form of a call differs from the C++ one: an id string for
// an AssetReference, a Nullable for a raw pointer, an optional for a default. Functions whose
// signatures already fit are bound by address.
void BindLoader(lua_State* L) {
  // The constants are converted to std::string on each read, so the getters have a plain string as
  // their result type.
  lua::Class<AddressableLabel>(L, "AddressableLabel")
      .StaticProperty("Default", [] { return std::string(AddressableLabel::Default); })
      .StaticProperty("Lua", [] { return std::string(AddressableLabel::Lua); });
  // Scripts need this type because the LoadScene callback receives a SceneInstance by value.
  lua::Class<SceneInstance>(L, "SceneInstance")
      .Property("name", &SceneInstance::name)
      .Property("handle", &SceneInstance::handle)
      .Property("scene", [](const SceneInstance& s) { return s.scene(); });
  // The base is engine::Asset, the type that Release takes, so a clip from LoadAudioClip can be
  // given back there like a sprite or a texture.
  lua::Class<engine::AudioClip>(L, "AudioClip")
      .Base<engine::Asset>()
      .Property("length", &engine::AudioClip::length)
      .Property("channels", &engine::AudioClip::channels)
      .Property("frequency", &engine::AudioClip::frequency)
      .Property("samples", &engine::AudioClip::samples);
  // Release takes assets and Destroy takes scene objects. Both accept a Nullable and pass on its
  // raw pointer, so a nil from the script reaches the loader as a null pointer.
  lua::Class<AddressableLoader>(L, "AddressableLoader")
      .StaticProperty("assetLoadingCount", &AddressableLoader::assetLoadingCount)
      .StaticProperty("isLoadingScene", &AddressableLoader::isLoadingScene)
      .StaticProperty("isUnloadingScene", &AddressableLoader::isUnloadingScene)
      .Static("LoadPrefab",
              [](std::string fileKey, OptionalRef asset, lua::Nullable<Transform> parent, Vec3 position, Quat rotation,
                 std::function<void(SceneObject*)> callback, std::optional<bool> releasable) {
                // Leaving out releasable means true; only an explicit false turns it off. A nil
                // parent is passed on as a null pointer, while position and rotation have no
                // default here.
                AddressableLoader::LoadPrefab(std::move(fileKey), ReferenceOf(asset), parent.get(), position, rotation,
                                              std::move(callback), releasable.value_or(true));
              })
      // mode: 0 single (replaces the other scenes), 1 additive.
      .Static("LoadScene",
              [](std::string asset, int mode, std::function<void(SceneInstance)> callback) {
                // Only 1 selects Additive. Any other number, such as 0, 2 or -1, falls back to
                // Single and so replaces the other scenes. The asset id is a plain string here,
                // with no nil form as in the asset loads.
                AddressableLoader::LoadScene({std::move(asset)},
                                             mode == 1 ? engine::LoadSceneMode::Additive : engine::LoadSceneMode::Single,
                                             std::move(callback));
              })
      .Static("UnloadScene", &AddressableLoader::UnloadScene)
      .Static("LoadText",
              [](std::string fileKey, OptionalRef asset, std::function<void(std::optional<std::string>)> callback) {
                // The callback takes an optional string, so a load without a text can be told
                // apart from one whose text is empty.
                AddressableLoader::LoadText(std::move(fileKey), ReferenceOf(asset), std::move(callback));
              })
      .Static("LoadSprite",
              [](std::string fileKey, OptionalRef asset, std::function<void(engine::Sprite*)> callback) {
                // The receiver of the sprite gives it back with Release when done with it, and
                // gets null when the sprite is missing.
                AddressableLoader::LoadSprite(std::move(fileKey), ReferenceOf(asset), std::move(callback));
              })
      .Static("LoadAudioClip",
              [](std::string fileKey, OptionalRef asset, std::function<void(engine::AudioClip*)> callback) {
                // ReferenceOf only reads the id, and each moved argument is used once, so the
                // order in which the arguments are evaluated does not matter.
                AddressableLoader::LoadAudioClip(std::move(fileKey), ReferenceOf(asset), std::move(callback));
              })
      .Static("LoadTexture",
              [](std::string fileKey, OptionalRef asset, std::function<void(engine::Texture2D*)> callback) {
                AddressableLoader::LoadTexture(std::move(fileKey), ReferenceOf(asset), std::move(callback));
              })
      .Static("LoadSpriteByBase64", [](const std::string& text) { return AddressableLoader::LoadSpriteByBase64(text); })
      .Static("TrackSprite", [](lua::Nullable<engine::Image> image) { AddressableLoader::TrackSprite(image.get()); })
      .Static("Release", [](lua::Nullable<engine::Asset> asset) { AddressableLoader::Release(asset.get()); })
      .Static("Destroy", [](lua::Nullable<SceneObject> go) { AddressableLoader::Destroy(go.get()); })
      .Static("ClearSprites", &AddressableLoader::ClearSprites)
      .Static("ClearReleasableSceneObjects", &AddressableLoader::ClearReleasableSceneObjects)
      .Static("ClearUnusedAssets", &AddressableLoader::ClearUnusedAssets)
      .Static("EnableLogging", &AddressableLoader::EnableLogging)
      .Static("DisableLogging", &AddressableLoader::DisableLogging);

  // GetFromPool gives null when the template has no pooled object, so scripts must check its
  // result. LoadPrefab needs a lambda because the pool has two overloads: this picks the one that
  // takes a ResConfig and reports through a callback, not the one that returns a task.
  lua::Class<SceneObjectPool>(L, "SceneObjectPool")
      .Base<engine::Component>()
      .StaticProperty("Instance", [] { return SceneObjectPool::Instance.Get(); })
      .Property("recycleEnabled", &SceneObjectPool::recycleEnabled)
      .Property("m_cleanupTimeStep", &SceneObjectPool::m_cleanupTimeStep)
      .Method("Init", &SceneObjectPool::Init)
      .Method("GetFromPool", [](SceneObjectPool& p, const std::string& asset) { return p.GetFromPool({asset}); })
      .Method("LoadPrefab",
              [](SceneObjectPool& p, const ResConfig& config, lua::Nullable<Transform> parent, Vec3 pos,
                 std::function<void(SceneObject*)> callback) { p.LoadPrefab(config, parent.get(), pos, std::move(callback)); })
      .Method("Recycle", [](SceneObjectPool& p, lua::Nullable<SceneObject> go) { p.Recycle(go.get()); })
      .Method("Clear", &SceneObjectPool::Clear);
  // The getter returns a copy of the id string, in the form GetFromPool accepts. The pool is keyed
  // by this reference, so a script can read it here but cannot change it through the property.
  lua::Class<AssetRefContainer>(L, "AssetRefContainer")
      .Base<engine::Component>()
      .Property("assetRef", [](const AssetRefContainer& c) { return c.assetRef.assetGuid; })
      .Property("deadTime", &AssetRefContainer::deadTime)
      .Method("Init", [](AssetRefContainer& c, const std::string& asset) { c.Init({asset}); })
      .Method("Reinit", &AssetRefContainer::Reinit)
      .Method("Cleanup", &AssetRefContainer::Cleanup);
}

}  // namespace

// Only the address of BindLoader is passed on, since the lua_State it needs is not at hand here.
void RegisterContentLoaderLua() { lua::AddBindings(&BindLoader); }
