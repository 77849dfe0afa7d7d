// Scenes and templates built from JSON data, and scene loading.
// Thread: main thread.
//
// A scene file: {"name": "Start", "objects": [OBJECT, ...]}. A template
// (prefab) file is one OBJECT. An OBJECT:
//   {"id": 1, "name": "Canvas", "tag": "Untagged", "active": true,
//    "position": [x,y,z], "rotation": [ex,ey,ez], "scale": [x,y,z],
//    "components": [{"type": "Text", "enabled": true, "fields": {...}}],
//    "children": [OBJECT, ...]}
// or {"prefab": "PreInit/Prefab/PreInitView", "name": ..., "position": ...}
// to place a built-in template there. Ids are local to the file and let
// fields refer to other objects of the same file. Every component is awoken
// only after the whole file has been built and its fields set.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <typeindex>

#include "engine/asset.h"
#include "engine/world.h"

namespace engine {

enum class LoadSceneMode { Single, Additive };

// How a template or scene file is built when it does not come from the
// built-in resources.
struct BuildOptions {
  // Resolves {"asset": key} field values; null means "not found". Unset: the
  // built-in resources.
  std::function<Asset*(std::string_view key, std::type_index type)> resolveAsset;
  // Any problem in the file (unknown component or field, a value of the wrong
  // shape, a missing asset or template) fails the whole build: nothing of it
  // is awoken, and the result is null.
  bool strict = false;
};

// Builds the object tree of a template under `parent` (or at the root of the
// active scene) and returns its root, or null with an error line on bad data.
SceneObject* Instantiate(const Prefab& prefab, Transform* parent = nullptr);
SceneObject* Instantiate(const Prefab& prefab, const Vec3& position, const Quat& rotation, Transform* parent = nullptr);
SceneObject* InstantiateJson(std::string_view json, Transform* parent = nullptr, std::string_view origin = "template");
SceneObject* Instantiate(const Prefab& prefab, const Vec3& position, const Quat& rotation, Transform* parent,
                         const BuildOptions& options);

class SceneManager {
 public:
  // Builds a scene from its JSON text. Single mode first destroys every object
  // of the loaded scenes except those that survive scene loads, and restarts the
  // time since the level loaded. Returns null with an error line on bad data.
  static Scene* LoadSceneFromJson(std::string_view json, LoadSceneMode mode, std::string_view origin = "scene");
  // With options: a strict build that fails loads no scene and unloads nothing.
  static Scene* LoadSceneFromJson(std::string_view json, LoadSceneMode mode, std::string_view origin,
                                  const BuildOptions& options);
  // Loads "Scenes/<name>" from the built-in resources.
  static Scene* LoadBuiltInScene(std::string_view name, LoadSceneMode mode);
  static void UnloadScene(Scene* scene);
  static Scene* GetActiveScene() { return World::Current().ActiveScene(); }

  // Called once per loaded scene, after its objects were awoken.
  static void SetSceneLoadedHandler(std::function<void(Scene*, LoadSceneMode)> handler);
};

}  // namespace engine
