/*
 * Owns the scene objects and scenes, and drives their components from Awake to OnDestroy. Objects
 * own their components; components_ refers to them in creation order without owning them, and the
 * update phases walk a snapshot of it. The flags awoken_, enableCalled_ and started_ decide which
 * callbacks a component is still due, which limits Awake and Start to one call and pairs OnEnable
 * with OnDisable. Destroy only marks; EndFrame runs the last callbacks and frees the memory, so
 * pointers stay usable until then.
 */
#include "engine/world.h"

#include <algorithm>
#include <unordered_set>

#include "engine/debug.h"

namespace engine {
namespace {
// Worlds nest like a stack: each one saves this pointer in previous_ and puts it back on
// destruction, so they must end in reverse order of creation.
World* g_current = nullptr;
}  // namespace

std::vector<SceneObject*> Scene::GetRootObjects() const {
  return world ? world->RootObjects(handle) : std::vector<SceneObject*>{};
}

std::vector<SceneObject*> World::RootObjects(int sceneHandle) const {
  std::vector<SceneObject*> roots;
  for (const auto& o : objects_)
    if (!o->IsDestroying() && !o->transform().parent() && o->sceneHandle_ == sceneHandle) roots.push_back(o.get());
  return roots;
}

World::World() : previous_(g_current) {
  g_current = this;
  surviving_ = CreateScene("DontDestroyOnLoad");
  active_ = CreateScene("Untitled");
}

World::~World() {
  // Runs while this world is still the current one, so an OnDestroy handler that asks for
  // Current() gets it.
  DestroyAll();
  g_current = previous_;
}

World& World::Current() { return *g_current; }
bool World::HasCurrent() { return g_current != nullptr; }

SceneObject* World::CreateObject(std::string name, Transform* parent) {
  objects_.push_back(std::unique_ptr<SceneObject>(new SceneObject(*this, std::move(name))));
  SceneObject* o = objects_.back().get();
  // Under a parent from another scene this handle differs from the root's; RootObjects and
  // UnloadScene go by the root's alone.
  o->sceneHandle_ = active_->handle;
  Register(o->transform_);
  if (parent) o->transform().SetParent(parent, false);  // destroyed too when the parent is on its way out
  if (batchDepth_ > 0) batchObjects_.push_back(o);
  return o;
}

void World::AddToBatch(SceneObject* object) {
  if (std::find(batchObjects_.begin(), batchObjects_.end(), object) == batchObjects_.end()) batchObjects_.push_back(object);
}

void World::Destroy(Object* object) {
  if (!object || object->IsDestroying()) return;
  if (auto* o = dynamic_cast<SceneObject*>(object)) {
    MarkDestroying(o);
  } else if (auto* c = dynamic_cast<Component*>(object)) {
    if (dynamic_cast<Transform*>(c)) return;  // a transform goes with its object
    c->MarkDestroying();
  }
  destroyPending_ = true;
}

// Marks the whole subtree, parents before children. It leaves destroyPending_ alone, so the caller
// has to set it or no sweep will run.
void World::MarkDestroying(SceneObject* o) {
  o->MarkDestroying();
  for (auto& c : o->components_) c->MarkDestroying();
  for (Transform* child : o->transform().children()) MarkDestroying(child->sceneObject());
}

void World::MarkSurvivesSceneLoads(SceneObject* object) {
  if (!object) return;
  Transform* root = &object->transform();
  while (root->parent()) root = root->parent();
  root->sceneObject()->sceneHandle_ = surviving_->handle;
}

World::AwakeBatch::AwakeBatch(World& world) : world_(world) { ++world_.batchDepth_; }

World::AwakeBatch::~AwakeBatch() {
  if (--world_.batchDepth_ > 0) return;
  // Taken out first, so that a batch opened by an Awake below fills an empty list of its own.
  std::vector<SceneObject*> created = std::move(world_.batchObjects_);
  world_.batchObjects_.clear();
  std::vector<Ref<SceneObject>> refs(created.begin(), created.end());
  for (auto& ref : refs) {
    SceneObject* o = ref.Get();
    // Components of an inactive object are not awoken here; they get Awake when PropagateActive
    // reaches them.
    if (!o || o->IsDestroying() || !o->activeInHierarchy()) continue;
    // Index loop: Awake may add components to its own object.
    for (size_t i = 0; i < o->components_.size(); ++i) {
      if (o->IsDestroying()) break;
      world_.Activate(o->components_[i].get());
    }
  }
}

void World::Register(Component* component) { components_.push_back(component); }

// A repeated call finds the flags set and does nothing more. Each flag is set before its callback,
// so a callback that leads back here does not run twice.
void World::Activate(Component* c) {
  if (c->IsDestroying()) return;
  if (!c->awoken_) {
    c->awoken_ = true;
    c->Awake();
    if (c->IsDestroying()) return;
  }
  // Tested after Awake, which may have switched the component or its object off. A disabled
  // component thus gets Awake without OnEnable.
  if (c->enabled_ && !c->enableCalled_ && c->owner_->activeInHierarchy()) {
    c->enableCalled_ = true;
    c->OnEnable();
  }
}

// awoken_ and started_ stay set, so a later Activate brings OnEnable but no second Awake or Start.
// Routines are stopped even where OnEnable never ran, because RunRoutines does not look at
// enableCalled_.
void World::Deactivate(Component* c) {
  if (c->enableCalled_) {
    c->enableCalled_ = false;
    c->OnDisable();
  }
  c->StopAllRoutines();
}

void World::DisableBeforeSweep(Component* c) {
  if (c->IsDestroying()) Deactivate(c);
}

void World::PropagateActive(SceneObject* object, bool active) {
  // Children whose own flag is off keep their hierarchy state.
  for (size_t i = 0; i < object->components_.size(); ++i) {
    Component* c = object->components_[i].get();
    if (active) {
      Activate(c);
    } else {
      Deactivate(c);
    }
  }
  // A snapshot: the callbacks above and below may reparent the children.
  if (activeDepth_ == activeScratch_.size()) activeScratch_.emplace_back();
  std::vector<Transform*>& children = activeScratch_[activeDepth_];
  children.assign(object->transform().children().begin(), object->transform().children().end());
  // Raises activeDepth_ while the children are walked, so a nested call takes the next scratch
  // vector: the outermost call uses entry 0, the calls for its children entry 1. The destructor
  // lowers it again even when a callback throws.
  struct Level {
    size_t& depth;
    explicit Level(size_t& d) : depth(++d) {}
    ~Level() { --depth; }
  } level(activeDepth_);
  for (size_t i = 0; i < children.size(); ++i) {
    SceneObject* child = children[i]->sceneObject();
    if (child->activeSelf_) PropagateActive(child, active);
  }
}

Scene* World::CreateScene(std::string name) {
  auto scene = std::make_unique<Scene>();
  scene->handle = nextSceneHandle_++;
  scene->name = std::move(name);
  scene->world = this;
  scenes_.push_back(std::move(scene));
  return scenes_.back().get();
}

Scene* World::ActiveScene() const { return active_; }
void World::SetActiveScene(Scene* scene) {
  if (scene) active_ = scene;
}

Scene* World::FindScene(int handle) const {
  for (const auto& s : scenes_)
    if (s->handle == handle) return s.get();
  return nullptr;
}

Scene* World::FindSceneByName(std::string_view name) const {
  for (const auto& s : scenes_)
    if (s->name == name && s.get() != surviving_) return s.get();
  return nullptr;
}

std::vector<Scene*> World::LoadedScenes() const {
  std::vector<Scene*> out;
  for (const auto& s : scenes_)
    if (s.get() != surviving_ && s->isLoaded) out.push_back(s.get());
  return out;
}

void World::UnloadScene(Scene* scene) {
  if (!scene || scene == surviving_) return;
  for (const auto& o : objects_) {
    if (!o->transform().parent() && o->sceneHandle_ == scene->handle) MarkDestroying(o.get());
  }
  destroyPending_ = true;
  scene->isLoaded = false;
  if (active_ == scene) {
    active_ = nullptr;
    // Without a break the last loaded scene wins: with scenes 2, 3 and 4 loaded and 3 unloaded,
    // active_ ends as 4. isLoaded was cleared above, so the scene itself is not chosen.
    for (const auto& s : scenes_)
      if (s.get() != surviving_ && s->isLoaded) active_ = s.get();
    if (!active_) active_ = CreateScene("Untitled");
  }
  // The scene record goes at the sweep, after its objects.
}

SceneObject* World::FindByName(std::string_view name, bool includeInactive) const {
  if (name.find('/') != std::string_view::npos) {
    // For "Menu/Panel/Title" the root name is "Menu" and Find gets "Panel/Title". Roots may share
    // a name, so one without a match passes the search on to the next.
    std::string_view rootName = name.substr(0, name.find('/'));
    for (const auto& o : objects_) {
      if (o->IsDestroying() || o->transform().parent() || o->name() != rootName) continue;
      if (Transform* t = o->transform().Find(name.substr(name.find('/') + 1));
          t && (includeInactive || t->sceneObject()->activeInHierarchy()))
        return t->sceneObject();
    }
    return nullptr;
  }
  for (const auto& o : objects_) {
    if (o->IsDestroying() || o->name() != name) continue;
    if (includeInactive || o->activeInHierarchy()) return o.get();
  }
  return nullptr;
}

SceneObject* World::FindWithTag(std::string_view tag) const {
  for (const auto& o : objects_)
    if (!o->IsDestroying() && o->activeInHierarchy() && o->tag() == tag) return o.get();
  return nullptr;
}

std::vector<SceneObject*> World::FindObjectsWithTag(std::string_view tag) const {
  std::vector<SceneObject*> out;
  for (const auto& o : objects_)
    if (!o->IsDestroying() && o->activeInHierarchy() && o->tag() == tag) out.push_back(o.get());
  return out;
}

// The snapshot is shared between phases, so fn must not start another phase: that would refill the
// vector being walked. Flags are tested at each component's turn, so one disabled or destroyed
// earlier in the phase is skipped.
template <class Fn>
void World::ForEachLive(Fn&& fn) {
  // Components added during the phase wait for the next frame; destroyed ones
  // stay allocated until EndFrame, so the snapshot's pointers remain valid.
  snapshot_.assign(components_.begin(), components_.end());
  for (Component* c : snapshot_) {
    if (c->IsDestroying() || !c->enableCalled_) continue;
    fn(c);
  }
}

void World::RunStarts() {
  ForEachLive([](Component* c) {
    if (c->started_) return;
    // Set before the call, so Start runs once; the update phases skip a component until this is
    // true.
    c->started_ = true;
    c->Start();
  });
}

void World::RunFixedUpdate() {
  ForEachLive([](Component* c) {
    if (c->started_) c->FixedUpdate();
  });
}

void World::RunUpdate() {
  ForEachLive([](Component* c) {
    if (c->started_) c->Update();
  });
}

void World::RunRoutines() {
  snapshot_.assign(components_.begin(), components_.end());
  for (Component* c : snapshot_) {
    if (!c->IsDestroying() && c->HasRoutines()) c->StepRoutines();
  }
}

void World::RunLateUpdate() {
  ForEachLive([](Component* c) {
    if (c->started_) c->LateUpdate();
  });
}

void World::EndFrame() {
  // OnDestroy handlers may destroy more; a bounded number of passes settles it.
  for (int pass = 0; pass < 16 && destroyPending_; ++pass) Sweep();
}

void World::Sweep() {
  // Cleared before the callbacks, so that a Destroy made by one of them asks for another pass.
  destroyPending_ = false;
  // Only what is marked now goes in this pass; whatever OnDisable or OnDestroy
  // destroys gets its own callbacks in the next pass.
  std::vector<Component*> dying;
  for (Component* c : components_)
    if (c->IsDestroying()) dying.push_back(c);
  std::vector<SceneObject*> dyingObjects;
  for (const auto& o : objects_)
    if (o->IsDestroying()) dyingObjects.push_back(o.get());
  for (Component* c : dying) {
    if (c->enableCalled_) {
      c->enableCalled_ = false;
      c->OnDisable();
    }
  }
  for (Component* c : dying) {
    if (c->awoken_) c->OnDestroy();
    c->routines_.clear();
  }
  std::unordered_set<Component*> goneComponents(dying.begin(), dying.end());
  std::unordered_set<SceneObject*> goneObjects(dyingObjects.begin(), dyingObjects.end());
  // Components added meanwhile to a dying object go with it, callbacks or not.
  for (SceneObject* o : dyingObjects)
    for (auto& c : o->components_) goneComponents.insert(c.get());
  // These raw pointers must go before the erasures below free the components.
  std::erase_if(components_, [&](Component* c) { return goneComponents.contains(c); });
  // Single components leave their objects; whole objects leave the world.
  for (auto& o : objects_) {
    if (goneObjects.contains(o.get())) continue;
    std::erase_if(o->components_, [&](const std::unique_ptr<Component>& c) { return goneComponents.contains(c.get()); });
  }
  for (SceneObject* o : dyingObjects) {
    Transform& t = o->transform();
    if (t.parent() && !goneObjects.contains(t.parent()->sceneObject())) t.Detach();
    // Children created meanwhile under a dying object are destroyed with it.
    for (Transform* child : t.children()) {
      if (!goneObjects.contains(child->sceneObject())) {
        // Written directly, because a call that edits the parent's child list would disturb this
        // loop.
        child->parent_ = nullptr;
        MarkDestroying(child->sceneObject());
        destroyPending_ = true;
      }
    }
  }
  std::erase_if(objects_, [&](const std::unique_ptr<SceneObject>& o) { return goneObjects.contains(o.get()); });
  // A scene record is dropped once it is unloaded, no longer active and no remaining object
  // carries its handle.
  std::erase_if(scenes_, [this](const std::unique_ptr<Scene>& s) {
    if (s->isLoaded || s.get() == surviving_ || s.get() == active_) return false;
    for (const auto& o : objects_)
      if (o->sceneHandle_ == s->handle) return false;
    return true;
  });
}

void World::BroadcastPause(bool paused) {
  ForEachLive([paused](Component* c) { c->OnApplicationPause(paused); });
}

void World::BroadcastFocus(bool focused) {
  ForEachLive([focused](Component* c) { c->OnApplicationFocus(focused); });
}

void World::BroadcastQuit() {
  ForEachLive([](Component* c) { c->OnApplicationQuit(); });
}

void World::DestroyAll() {
  for (auto& o : objects_) MarkDestroying(o.get());
  destroyPending_ = true;
  EndFrame();
  // Whatever OnDestroy created during teardown goes without callbacks.
  objects_.clear();
  // These pointers refer to components freed with their objects. scenes_ is kept, so active_ still
  // points at a scene.
  components_.clear();
}

}  // namespace engine
