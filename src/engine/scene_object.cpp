/*
 * Switches components and objects on and off, steps routines, links transforms into a tree and
 * derives world poses from local ones. Only local poses are stored, so a world position, rotation
 * or scale is computed by walking up the parents. Whether an object is active also depends on its
 * whole parent chain, so SetActive and SetParent compare the answer before and after a change and
 * tell the World only when it differs. Attach registers new components with the World, which is
 * then asked to wake or destroy them.
 */
#include "engine/scene_object.h"

#include <algorithm>
#include <cxxabi.h>

#include "engine/component_registry.h"
#include "engine/world.h"

namespace engine {

// ---- Component ----

Component::~Component() = default;

Transform& Component::transform() const { return owner_->transform(); }

bool Component::isActiveAndEnabled() const {
  return enabled_ && owner_ && !IsDestroying() && owner_->activeInHierarchy();
}

void Component::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (!owner_ || IsDestroying() || !owner_->activeInHierarchy()) return;
  if (enabled) {
    owner_->world().Activate(this);
  } else if (enableCalled_) {
    // Cleared before the callback, so code that OnDisable calls already sees this component as
    // disabled.
    enableCalled_ = false;
    OnDisable();
  }
}

std::string Component::TypeName() const {
  if (const ComponentType* type = ComponentRegistry::FindByInstance(*this)) return type->name;
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : typeid(*this).name();
  // __cxa_demangle returns a malloc'ed buffer that the caller must free; the name was copied
  // above, and freeing null does nothing.
  std::free(demangled);
  return name;
}

int Component::StartRoutine(Routine routine) {
  if (!routine.Valid() || IsDestroying() || !owner_ || !owner_->activeInHierarchy()) return 0;
  // The first step runs here, before the routine is listed, so one that ends at once gets no id
  // and is never stored.
  routine.Start();
  if (routine.Done()) return 0;
  int id = nextRoutineId_++;
  routines_.push_back({id, std::move(routine)});
  return id;
}

void Component::StopRoutine(int id) {
  // Stopped routines are dropped after the current step, never destroyed while running.
  for (Running& r : routines_)
    if (r.id == id) r.id = -1;
}

void Component::StopAllRoutines() {
  // Outside a step nothing in the list is running, so the entries can go at once; during a step
  // they are only marked.
  if (!stepping_) {
    routines_.clear();
    return;
  }
  for (Running& r : routines_) r.id = -1;
}

void Component::StepRoutines() {
  // Routines started while stepping are appended and first stepped next frame.
  // A routine can stop others (or all) while it runs, so entries are marked
  // with id -1 and dropped only after the loop; moving the vector's storage
  // mid-step is avoided by indexing.
  size_t count = routines_.size();
  stepping_ = true;
  for (size_t i = 0; i < count && i < routines_.size(); ++i) {
    // Checked before each entry, because the routine just stepped may have destroyed this
    // component or deactivated its object.
    if (IsDestroying() || !owner_->activeInHierarchy()) break;
    if (routines_[i].id > 0) routines_[i].routine.Step();
  }
  stepping_ = false;
  std::erase_if(routines_, [](const Running& r) { return r.id < 0 || r.routine.Done() || r.routine.ChainDone(); });
}

// ---- Transform ----

Transform* Transform::GetChild(int index) const {
  return index >= 0 && index < childCount() ? children_[static_cast<size_t>(index)] : nullptr;
}

Transform* Transform::Find(std::string_view childName) const {
  // A path "a/b" walks down one name at a time.
  size_t slash = childName.find('/');
  std::string_view head = childName.substr(0, slash);
  for (Transform* child : children_) {
    if (child->sceneObject()->IsDestroying() || child->sceneObject()->name() != head) continue;
    if (slash == std::string_view::npos) return child;
    // Siblings may share a name: for "a/b", if the first "a" has no "b", the loop goes on to the
    // next "a".
    if (Transform* deeper = child->Find(childName.substr(slash + 1))) return deeper;
  }
  return nullptr;
}

void Transform::Detach() {
  if (!parent_) return;
  std::erase(parent_->children_, this);
  parent_ = nullptr;
}

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
  if (parent == parent_ || parent == this) return;
  for (Transform* p = parent; p; p = p->parent_)
    if (p == this) return;  // would make a cycle
  // The world pose and active state must be read before Detach, since both are derived through the
  // old parent.
  Vec3 worldPos = position();
  Quat worldRot = rotation();
  Vec3 worldScale = lossyScale();
  bool wasActive = sceneObject()->activeInHierarchy();
  Detach();
  parent_ = parent;
  if (parent) parent->children_.push_back(this);
  if (worldPositionStays) {
    if (parent) {
      Quat parentRot = parent->rotation();
      localRotation_ = parentRot.Inverse() * worldRot;
      localScale_ = Vec3::Divide(worldScale, parent->lossyScale());
      // With an unrotated parent at x = 10 and scale 2, a world x of 14 becomes the local x (14 -
      // 10) / 2 = 2.
      localPosition_ = parent->InverseTransformPoint(worldPos);
    } else {
      localPosition_ = worldPos;
      localRotation_ = worldRot;
      localScale_ = worldScale;
    }
  }
  // scene() reads the handle of the root only, so an object that becomes a root needs a current
  // one and joins the active scene.
  if (!parent) sceneObject()->sceneHandle_ = sceneObject()->world().ActiveScene()->handle;
  // Moved under an object being destroyed: destroyed with it.
  if (parent && parent->sceneObject()->IsDestroying()) sceneObject()->world().Destroy(sceneObject());
  bool nowActive = sceneObject()->activeInHierarchy();
  if (wasActive != nowActive) sceneObject()->world().PropagateActive(sceneObject(), nowActive);
}

// Recurses with TransformPoint, one parent per round, and ends at the root, whose local position
// is its world position.
Vec3 Transform::position() const { return parent_ ? parent_->TransformPoint(localPosition_) : localPosition_; }
Quat Transform::rotation() const { return parent_ ? parent_->rotation() * localRotation_ : localRotation_; }
Vec3 Transform::lossyScale() const {
  return parent_ ? Vec3::Scale(parent_->lossyScale(), localScale_) : localScale_;
}

void Transform::SetPosition(const Vec3& p) { localPosition_ = parent_ ? parent_->InverseTransformPoint(p) : p; }
void Transform::SetRotation(const Quat& r) { localRotation_ = parent_ ? parent_->rotation().Inverse() * r : r; }

Vec3 Transform::TransformPoint(const Vec3& local) const {
  return position() + rotation() * Vec3::Scale(lossyScale(), local);
}

Vec3 Transform::InverseTransformPoint(const Vec3& world) const {
  // Undoes TransformPoint in reverse order: translation first, then rotation, then scale.
  return Vec3::Divide(rotation().Inverse() * (world - position()), lossyScale());
}

// ---- SceneObject ----

SceneObject::SceneObject(World& world, std::string name) : world_(&world), name_(std::move(name)) {
  // The transform is added directly rather than through Attach, so this constructor neither
  // registers nor wakes it. transform_ points into components_, which owns it.
  auto t = std::make_unique<Transform>();
  transform_ = t.get();
  t->owner_ = this;
  components_.push_back(std::move(t));
}

SceneObject::~SceneObject() = default;

bool SceneObject::activeInHierarchy() const {
  for (const Transform* t = transform_; t; t = t->parent()) {
    if (!t->sceneObject()->activeSelf_) return false;
  }
  return true;
}

void SceneObject::SetActive(bool active) {
  if (activeSelf_ == active) return;
  bool was = activeInHierarchy();
  activeSelf_ = active;
  bool now = activeInHierarchy();
  // Under an inactive parent both answers are false, so only the flag changes and no callbacks are
  // asked for.
  if (was != now && !IsDestroying()) world_->PropagateActive(this, now);
}

Scene* SceneObject::scene() const {
  const Transform* root = transform_;
  while (root->parent()) root = root->parent();
  return world_->FindScene(root->sceneObject()->sceneHandle_);
}

void SceneObject::Attach(std::unique_ptr<Component> component) {
  Component* raw = component.get();
  // The owner is set before Register and Activate, so the World gets a component that can already
  // reach its object.
  raw->owner_ = this;
  components_.push_back(std::move(component));
  world_->Register(raw);
  // A component added to an object on its way out goes with it.
  if (IsDestroying()) {
    world_->Destroy(raw);
    return;
  }
  if (world_->batchDepth_ > 0) {
    // Woken when the batch ends, with the objects created in it.
    world_->AddToBatch(this);
  } else if (!IsDestroying() && activeInHierarchy()) {
    world_->Activate(raw);
  }
}

}  // namespace engine
