// Scene objects, their transforms and components.
// Thread: main thread only. The World owns every scene object; a scene object
// owns its components. Destruction is deferred to the end of the frame: a
// destroyed object stops receiving lifecycle calls at once, and every Ref to
// it reads as null after the frame ends.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "engine/math.h"
#include "engine/object.h"
#include "engine/routine.h"

namespace engine {

class SceneObject;
class Transform;
class World;
struct Scene;

class Component : public Object {
 public:
  ~Component() override;

  SceneObject* sceneObject() const { return owner_; }
  Transform& transform() const;
  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool isActiveAndEnabled() const;
  // The registered type name ("ApplicationManager"), or the C++ name when unregistered.
  std::string TypeName() const;

  // Lifecycle, called by the World in this order: Awake once on creation (or
  // first activation), OnEnable, Start once before the first Update, then every
  // frame FixedUpdate (per 0.02 s step), Update, routines, LateUpdate;
  // OnDisable when disabled or deactivated, OnDestroy once at the end.
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void FixedUpdate() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnApplicationFocus(bool /*focused*/) {}
  virtual void OnApplicationQuit() {}

  // Routines run while this component is alive and its object active; they
  // stop when the object is deactivated or the component destroyed.
  // Returns an id for StopRoutine; 0 when the routine ended within its first step
  // or could not start (inactive or destroyed component).
  int StartRoutine(Routine routine);
  void StopRoutine(int id);
  void StopAllRoutines();
  void StepRoutines();
  bool HasRoutines() const { return !routines_.empty(); }

 private:
  friend class SceneObject;
  friend class World;
  SceneObject* owner_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool enableCalled_ = false;  // OnEnable ran and OnDisable has not yet
  struct Running {
    int id;
    Routine routine;
  };
  std::vector<Running> routines_;
  int nextRoutineId_ = 1;
  bool stepping_ = false;
};

class Transform : public Component {
 public:
  Transform* parent() const { return parent_; }
  const std::vector<Transform*>& children() const { return children_; }
  int childCount() const { return static_cast<int>(children_.size()); }
  Transform* GetChild(int index) const;
  Transform* Find(std::string_view childName) const;

  // Keeps the world position, rotation and scale unless `worldPositionStays` is false.
  void SetParent(Transform* parent, bool worldPositionStays = true);

  Vec3 localPosition() const { return localPosition_; }
  Quat localRotation() const { return localRotation_; }
  Vec3 localScale() const { return localScale_; }
  Vec3 localEulerAngles() const { return localRotation_.EulerAngles(); }
  void SetLocalPosition(const Vec3& p) { localPosition_ = p; }
  void SetLocalRotation(const Quat& r) { localRotation_ = r; }
  void SetLocalScale(const Vec3& s) { localScale_ = s; }
  void SetLocalEulerAngles(const Vec3& e) { localRotation_ = Quat::Euler(e); }

  Vec3 position() const;
  Quat rotation() const;
  Vec3 lossyScale() const;
  Vec3 eulerAngles() const { return rotation().EulerAngles(); }
  void SetPosition(const Vec3& p);
  void SetRotation(const Quat& r);
  void SetEulerAngles(const Vec3& e) { SetRotation(Quat::Euler(e)); }

  Vec3 TransformPoint(const Vec3& local) const;
  Vec3 InverseTransformPoint(const Vec3& world) const;

 private:
  friend class SceneObject;
  friend class World;
  void Detach();
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
  Vec3 localPosition_;
  Quat localRotation_;
  Vec3 localScale_ = Vec3::One();
};

class SceneObject : public Object {
 public:
  ~SceneObject() override;

  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& tag() const { return tag_; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }
  bool CompareTag(std::string_view tag) const { return tag_ == tag; }
  // The physics layer (0 … 31) that ray casts' layer masks select by.
  int layer() const { return layer_; }
  void SetLayer(int layer) { layer_ = layer < 0 || layer > 31 ? 0 : layer; }

  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const;
  void SetActive(bool active);

  Transform& transform() { return *transform_; }
  const Transform& transform() const { return *transform_; }
  Scene* scene() const;

  // Adds a component; on an active object it is awoken and enabled at once.
  template <class T, class... Args>
  T* AddComponent(Args&&... args) {
    auto component = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = component.get();
    Attach(std::move(component));
    return raw;
  }
  Component* AddComponent(std::unique_ptr<Component> component) {
    Component* raw = component.get();
    Attach(std::move(component));
    return raw;
  }

  template <class T>
  T* GetComponent() const {
    for (const auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->IsDestroying()) return t;
    return nullptr;
  }
  template <class T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (const auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->IsDestroying()) out.push_back(t);
    return out;
  }
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  World& world() const { return *world_; }

 private:
  friend class World;
  friend class Transform;
  SceneObject(World& world, std::string name);
  void Attach(std::unique_ptr<Component> component);

  World* world_;
  std::string name_;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  bool activeSelf_ = true;
  int sceneHandle_ = 0;
  Transform* transform_ = nullptr;
  std::vector<std::unique_ptr<Component>> components_;
};

template <class T>
T* SceneObject::GetComponentInChildren(bool includeInactive) const {
  if (!includeInactive && !activeInHierarchy()) return nullptr;
  if (T* own = GetComponent<T>()) return own;
  for (Transform* child : transform_->children()) {
    if (T* found = child->sceneObject()->GetComponentInChildren<T>(includeInactive)) return found;
  }
  return nullptr;
}

}  // namespace engine
