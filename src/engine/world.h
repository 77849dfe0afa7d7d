// The world: every scene object and scene, and the per-frame lifecycle phases.
// Thread: main thread only. One world is current at a time (tests make their
// own); scene objects belong to the current world.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scene_object.h"

namespace engine {

struct Scene {
  int handle = 0;
  std::string name;
  bool isLoaded = true;
  // Root objects in creation order, without those being destroyed.
  std::vector<SceneObject*> GetRootObjects() const;
  World* world = nullptr;
};

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  static World& Current();
  static bool HasCurrent();

  // Creates an object in the active scene, or under `parent` (keeping local values 0/identity/1).
  SceneObject* CreateObject(std::string name, Transform* parent = nullptr);
  // Destroys a scene object (with its children) or a single component at the end of the frame.
  void Destroy(Object* object);
  // Moves the root of `object` into the scene that survives scene loads.
  void MarkSurvivesSceneLoads(SceneObject* object);

  // While held, components added to new objects are not awoken; on release
  // every object created meanwhile is awoken and enabled in creation order.
  // Lets a scene or template set all fields and references first.
  class AwakeBatch {
   public:
    explicit AwakeBatch(World& world);
    ~AwakeBatch();

   private:
    World& world_;
  };

  Scene* CreateScene(std::string name);
  Scene* ActiveScene() const;
  void SetActiveScene(Scene* scene);
  Scene* SurvivingScene() const { return surviving_; }
  Scene* FindScene(int handle) const;
  Scene* FindSceneByName(std::string_view name) const;
  std::vector<Scene*> LoadedScenes() const;
  // Destroys every object of the scene (deferred) and forgets the scene.
  void UnloadScene(Scene* scene);

  SceneObject* FindByName(std::string_view name, bool includeInactive = false) const;
  SceneObject* FindWithTag(std::string_view tag) const;
  std::vector<SceneObject*> FindObjectsWithTag(std::string_view tag) const;
  // The first object FindObjectsWithTag would list for which pred(object)
  // holds, or null; allocates nothing (the main camera is looked up every frame).
  template <class Pred>
  SceneObject* FindObjectWithTag(std::string_view tag, Pred&& pred) const {
    for (const auto& o : objects_)
      if (!o->IsDestroying() && o->activeInHierarchy() && o->tag() == tag && pred(*o)) return o.get();
    return nullptr;
  }
  template <class T>
  T* FindObjectOfType(bool includeInactive = false) const {
    for (const auto& o : objects_) {
      if (o->IsDestroying() || (!includeInactive && !o->activeInHierarchy())) continue;
      if (T* t = o->GetComponent<T>()) return t;
    }
    return nullptr;
  }
  // Every component of type T. Objects and components already marked for
  // destruction are left out unless `includeDestroying` is set: an owner that
  // shuts down before its dependents (the Lua host) must still reach those
  // that go in the same sweep.
  template <class T>
  std::vector<T*> FindObjectsOfType(bool includeInactive = false, bool includeDestroying = false) const {
    std::vector<T*> out;
    for (const auto& o : objects_) {
      if ((!includeDestroying && o->IsDestroying()) || (!includeInactive && !o->activeInHierarchy())) continue;
      for (const auto& c : o->components()) {
        if (!includeDestroying && c->IsDestroying()) continue;
        if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
      }
    }
    return out;
  }
  // Calls fn(T&) for every component of type T of an active object, neither
  // marked for destruction, in creation order of the objects; allocates nothing.
  template <class T, class Fn>
  void ForEachComponent(Fn&& fn) const {
    for (const auto& o : objects_) {
      if (o->IsDestroying() || !o->activeInHierarchy()) continue;
      for (const auto& c : o->components())
        if (auto* t = dynamic_cast<T*>(c.get()); t && !c->IsDestroying()) fn(*t);
    }
  }
  // Runs now the pending OnDisable of a component marked for destruction,
  // instead of later in this sweep (it runs once either way). Lets an owner
  // that shuts down first have its dependents say goodbye in their own order.
  void DisableBeforeSweep(Component* component);
  size_t ObjectCount() const { return objects_.size(); }
  std::vector<SceneObject*> RootObjects(int sceneHandle) const;

  // Frame phases, in the order the frame loop calls them.
  void RunStarts();
  void RunFixedUpdate();
  void RunUpdate();
  void RunRoutines();
  void RunLateUpdate();
  void EndFrame();  // runs deferred destruction

  void BroadcastPause(bool paused);
  void BroadcastFocus(bool focused);
  void BroadcastQuit();
  // Destroys everything now (process end).
  void DestroyAll();

 private:
  friend class SceneObject;
  friend class Component;
  friend class Transform;
  void Register(Component* component);
  void AddToBatch(SceneObject* object);
  void Activate(Component* component);
  void Deactivate(Component* component);
  void PropagateActive(SceneObject* object, bool active);
  void MarkDestroying(SceneObject* object);
  void Sweep();
  template <class Fn>
  void ForEachLive(Fn&& fn);

  std::vector<std::unique_ptr<SceneObject>> objects_;
  std::vector<Component*> components_;       // creation order
  std::vector<Component*> snapshot_;         // reused per phase
  std::vector<std::unique_ptr<Scene>> scenes_;
  std::vector<SceneObject*> batchObjects_;
  int batchDepth_ = 0;
  Scene* active_ = nullptr;
  Scene* surviving_ = nullptr;
  int nextSceneHandle_ = 1;
  bool destroyPending_ = false;
  // Snapshots of the children an activation change walks, one per depth,
  // reused so that showing and hiding a warm object allocates nothing. A
  // deque: a deeper level added later never moves the ones in use.
  std::deque<std::vector<Transform*>> activeScratch_;
  size_t activeDepth_ = 0;
  World* previous_ = nullptr;
};

}  // namespace engine
