/*
 * Hands out pooled objects by asset GUID and loads a new instance when none is waiting. LoadPrefab
 * asks GetFromPool first; a freshly loaded object gets an AssetRefContainer, whose stored
 * reference later tells Recycle which list to use. Init must run before Recycle can pool: without
 * the holder transform, objects are destroyed instead. Update drives Sweep, which empties lists
 * that have been idle long enough, while Clear empties them regardless of age.
 */
#include "content/scene_object_pool.h"

#include <stdexcept>

#include "engine/catalog/catalog.h"
#include "engine/component_registry.h"
#include "engine/debug.h"
#include "engine/time.h"
#include "engine/world.h"
#include "lua/host/lua_component.h"
#include "platform/log.h"

namespace {

using engine::Debug;
using engine::SceneObject;

// Depth first, an object's own scripts before its children's, so CallScripts reaches a parent
// before its descendants. Scripts added after Init are not in the list.
void CollectScripts(SceneObject& object, std::vector<engine::Ref<LuaComponent>>& out) {
  for (LuaComponent* c : object.GetComponents<LuaComponent>()) out.emplace_back(c);
  for (engine::Transform* child : object.transform().children()) CollectScripts(*child->sceneObject(), out);
}

bool Gone(const AssetRefContainer* c) { return !c || c->IsDestroying() || !c->sceneObject() || c->sceneObject()->IsDestroying(); }

}  // namespace

// ---- AssetRefContainer ----

void AssetRefContainer::Init(const AssetReference& assetReference) {
  assetRef = assetReference;
  // Emptied first so that a second Init does not make CallScripts call the same script twice.
  m_luaComponents.clear();
  CollectScripts(*sceneObject(), m_luaComponents);
}

void AssetRefContainer::Reinit() { CallScripts("ReinitFromPool"); }
void AssetRefContainer::Cleanup() { CallScripts("OnDestroy"); }

void AssetRefContainer::CallScripts(const std::string& function) {
  for (auto& script : m_luaComponents)
    if (LuaComponent* c = script.Get()) c->Call(function);
}

// ---- SceneObjectPool ----

void SceneObjectPool::Init() {
  SceneObject* pool = sceneObject()->world().CreateObject("pool");
  pool->transform().SetParent(&transform(), false);
  // Recycle does not deactivate objects itself; it only moves them under this inactive holder.
  pool->SetActive(false);
  m_poolTrans = &pool->transform();
}

SceneObject* SceneObjectPool::GetFromPool(const AssetReference& assetRef) {
  auto it = m_mapAssetRef2ObjectPool.find(assetRef.assetGuid);
  if (it == m_mapAssetRef2ObjectPool.end() || it->second.empty()) return nullptr;
  AssetRefContainer* container = it->second.back().Get();
  it->second.pop_back();
  // Destroyed while pooled: the entry is gone, the next call takes the next one.
  if (Gone(container)) return nullptr;
  // Runs before LoadPrefab sets the new parent and position, so scripts cannot rely on either in
  // "ReinitFromPool".
  container->Reinit();
  return container->sceneObject();
}

engine::Task<SceneObject*> SceneObjectPool::LoadPrefab(std::string fileKey, AssetReference assetRef,
                                                       engine::Transform* parent, engine::Vec3 pos) {
  if (!assetRef.RuntimeKeyIsValid())
    throw std::invalid_argument("SceneObjectPool.LoadPrefab needs an asset reference: " + fileKey);
  if (SceneObject* pooled = GetFromPool(assetRef)) {
    pooled->transform().SetParent(parent, false);
    pooled->transform().SetLocalPosition(pos);
    co_return pooled;
  }
  engine::Ref<SceneObjectPool> self(this);
  auto load = AddressableLoader::LoadPrefab(fileKey, assetRef, parent, pos, engine::Quat{});
  SceneObject* object = co_await load;
  if (!object) co_return nullptr;
  // Without this container Recycle could not tell the template and would destroy the object
  // instead of pooling it.
  object->AddComponent<AssetRefContainer>()->Init(assetRef);
  co_return object;
}

void SceneObjectPool::LoadPrefab(const ResConfig& resConfig, engine::Transform* parent, engine::Vec3 pos,
                                 std::function<void(SceneObject*)> callback) {
  // Fails to the caller at once, before anything is started.
  if (resConfig.assetReference.empty())
    throw std::invalid_argument("SceneObjectPool.LoadPrefab needs an asset reference: " + resConfig.fileKey);
  // The lambda captures nothing: its closure dies with this statement, while parameters live in
  // the coroutine frame. hadParent tells a caller who wanted no parent from one whose parent has
  // since gone; in the latter case nothing is loaded and the callback gets null.
  [](SceneObjectPool* pool, std::string key, AssetReference ref, engine::Ref<engine::Transform> parentRef, bool hadParent,
     engine::Vec3 p, std::function<void(SceneObject*)> done) -> engine::Task<> {
    SceneObject* object = nullptr;
    if (!hadParent || parentRef) {
      auto load = pool->LoadPrefab(std::move(key), std::move(ref), parentRef.Get(), p);
      object = co_await load;
    }
    if (done) done(object);
  }(this, resConfig.fileKey, AssetReference{resConfig.assetReference}, engine::Ref<engine::Transform>(parent),
    parent != nullptr, pos, std::move(callback))
      .Detach();
}

// Destroys the object instead when pooling is off, the container or its key is missing, or the
// holder is gone.
void SceneObjectPool::Recycle(SceneObject* go) {
  if (!go) return;
  AssetRefContainer* container = go->GetComponent<AssetRefContainer>();
  if (recycleEnabled && container && container->assetRef.RuntimeKeyIsValid() && m_poolTrans) {
    m_mapAssetRef2ObjectPool[container->assetRef.assetGuid].emplace_back(container);
    container->Cleanup();
    container->deadTime = static_cast<float>(engine::Time::timeSinceLevelLoad());
    go->transform().SetParent(m_poolTrans.Get(), false);
    return;
  }
  go->world().Destroy(go);
}

void SceneObjectPool::Clear() {
  auto it = m_mapAssetRef2ObjectPool.begin();
  try {
    for (; it != m_mapAssetRef2ObjectPool.end(); ++it) {
      for (auto& entry : it->second)
        if (AssetRefContainer* c = entry.Get()) AddressableLoader::Destroy(c->sceneObject());
      // Emptied but kept in the map: if a later list throws, the first one still holding entries
      // is the one that failed. Templates after it stay pooled.
      it->second.clear();
    }
  } catch (const std::exception& e) {
    Debug::LogError(engine::Format("{0}\n{1}", e.what(), platform::NativeStackText()));
    // The first template not cleared yet goes from the map with whatever it held.
    for (auto bad = m_mapAssetRef2ObjectPool.begin(); bad != m_mapAssetRef2ObjectPool.end(); ++bad) {
      if (bad->second.empty()) continue;
      Debug::LogError("error happens when clear " + bad->first);
      m_mapAssetRef2ObjectPool.erase(bad);
      break;
    }
  }
}

void SceneObjectPool::Update() { Sweep(); }

void SceneObjectPool::Sweep() {
  // The default step of 0 turns the sweep off.
  if (m_cleanupTimeStep <= 0) return;
  m_cleanupTimer += engine::Time::unscaledDeltaTime();
  if (m_cleanupTimer < m_cleanupTimeStep) return;
  const double now = engine::Time::timeSinceLevelLoad();
  engine::catalog::Catalog* catalog = engine::catalog::Catalog::Instance();
  for (auto& [id, list] : m_mapAssetRef2ObjectPool) {
    bool allIdle = true;
    for (auto& entry : list) {
      AssetRefContainer* c = entry.Get();
      // One recently pooled object keeps its whole list. With a step of 60 and sweeps at 130 and
      // 190, an object pooled at 100 has idled 30 at the first and stays, then 90 at the second
      // and goes, unless another joined its list after 130.
      if (c && now - c->deadTime < m_cleanupTimeStep) allIdle = false;
    }
    if (!allIdle) continue;
    for (auto& entry : list) {
      AssetRefContainer* c = entry.Get();
      if (!c) continue;
      SceneObject* object = c->sceneObject();
      // Released as the catalog's instance; an object it did not make just goes.
      if (!catalog || !catalog->Assets().ReleaseInstance(object)) object->world().Destroy(object);
    }
    list.clear();
  }
  m_cleanupTimer = 0;
}

void RegisterObjectPoolComponents() {
  engine::ComponentRegistry::Register<SceneObjectPool>(
      "SceneObjectPool", {engine::Field("recycleEnabled", &SceneObjectPool::recycleEnabled),
                          engine::Field("m_cleanupTimeStep", &SceneObjectPool::m_cleanupTimeStep)});
  engine::ComponentRegistry::Register<AssetRefContainer>("AssetRefContainer",
                                                         {engine::Field("deadTime", &AssetRefContainer::deadTime)});
}
