// SceneObjectPool: keeps instances of catalog templates after the game stops
// showing them and hands them out again for the same template, last in first
// out, so windows, icons and effects are not built and destroyed over and
// over. A per-frame sweep releases a template's pooled objects once all of
// them have been idle for m_cleanupTimeStep seconds.
//
// AssetRefContainer rides on every object the pool made: it remembers the
// template and tells the object's script components when the object leaves
// service ("OnDestroy") and comes back ("ReinitFromPool").
//
// Thread: main thread only. The pool is a start-scene singleton that survives
// scene loads.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "boot/base/singleton.h"
#include "content/addressable_loader.h"
#include "engine/scene_object.h"
#include "engine/task.h"
#include "lua/host/res_config.h"

class LuaComponent;

class AssetRefContainer : public engine::Component {
 public:
  AssetReference assetRef;  // the template this object was made from
  std::vector<engine::Ref<LuaComponent>> m_luaComponents;  // empty when it has none
  float deadTime = 0;  // time since the scene loaded at which it entered the pool

  void Init(const AssetReference& assetReference);
  void Reinit();
  void Cleanup();

 private:
  void CallScripts(const std::string& function);
};

class SceneObjectPool : public SingletonInSceneDontDestroy<SceneObjectPool> {
 public:
  bool recycleEnabled = true;
  float m_cleanupTimeStep = 0;

  void Init();
  // The most recently recycled object of the template, or null.
  engine::SceneObject* GetFromPool(const AssetReference& assetRef);
  // From the pool when it has one, else a new instance with a container.
  // Throws std::invalid_argument without a reference: the pool is keyed by it.
  engine::Task<engine::SceneObject*> LoadPrefab(std::string fileKey, AssetReference assetRef, engine::Transform* parent,
                                                engine::Vec3 pos);
  void LoadPrefab(const ResConfig& resConfig, engine::Transform* parent, engine::Vec3 pos,
                  std::function<void(engine::SceneObject*)> callback);
  void Recycle(engine::SceneObject* go);
  void Clear();

  void Update() override;

  // For inspection and tests: the pooled containers of a template, oldest first.
  const std::map<std::string, std::vector<engine::Ref<AssetRefContainer>>>& pooled() const {
    return m_mapAssetRef2ObjectPool;
  }
  engine::Transform* holder() const { return m_poolTrans.Get(); }

 private:
  void Sweep();

  std::map<std::string, std::vector<engine::Ref<AssetRefContainer>>> m_mapAssetRef2ObjectPool;
  engine::Ref<engine::Transform> m_poolTrans;
  float m_cleanupTimer = 0;
};

// Registers both components with the engine, so scenes can place the pool.
void RegisterObjectPoolComponents();
