/*
 * Ties culling groups to scene objects. The single controller hands its group one sphere and turns
 * each visibility event into activating or deactivating its object; the multiple one collects
 * spheres, passes them over on Apply and forwards events to a callback. In both, the group reads
 * spheres through a span, so the vector behind it has to stay in place while the group uses it.
 */
#include "visual/cull_group_controller.h"

#include <span>

#include "engine/world.h"

using engine::BoundingSphere;
using engine::Camera;
using engine::CullingGroup;

namespace {

Camera* MainCameraByTag() {
  engine::SceneObject* o = engine::World::Current().FindWithTag("MainCamera");
  return o ? o->GetComponent<Camera>() : nullptr;
}

}  // namespace

void CullGroupController::Awake() { mAnimator = sceneObject()->GetComponent<engine::Animator>(); }

void CullGroupController::Init() {
  if (mGroup) {
    UpdatePos();
  } else {
    Camera* camera = MainCameraByTag();
    // Without a main camera no group is made and the object stays as it is; a later Init tries
    // again.
    if (!camera) return;
    mSpheres.assign(1, BoundingSphere{transform().position() + Offset, Radius});
    mGroup = std::make_unique<CullingGroup>();
    mGroup->targetCamera = camera;
    mGroup->SetBoundingSpheres(std::span<BoundingSphere>(mSpheres));
    mGroup->SetBoundingSphereCount(1);
    mGroup->onStateChanged = [this](const engine::CullingGroupEvent& e) { OnStateChanged(e); };
  }
  UpdateState();
}

void CullGroupController::UpdatePos() {
  if (mSpheres.empty()) return;
  // Written in place: the group's span points at this element.
  mSpheres[0].position = transform().position() + Offset;
}

void CullGroupController::UpdateState() {
  if (mGroup) SetCullVisible(mGroup->IsVisible(0));
}

void CullGroupController::SetCullVisible(bool visible) {
  engine::Animator* animator = mAnimator.Get();
  if (visible || !animator || !animator->enabled()) sceneObject()->SetActive(visible);
}

void CullGroupController::PublicOnDestroy() {
  if (mGroup) mGroup->Dispose();
  mGroup.reset();
}

Camera* MultipleCullGroupController::cam() {
  if (!m_cam) m_cam = MainCameraByTag();
  return m_cam.Get();
}

void MultipleCullGroupController::AddBoundingSphere(float x, float y, float z) {
  // Only the position is added, as it is at this moment; rotation and scale play no part, and
  // spheres added earlier do not follow the object.
  m_boundingSpheres.push_back({engine::Vec3{x, y, z} + transform().position() + Offset, Radius});
}

void MultipleCullGroupController::Apply(std::function<void(int, bool)> callback) {
  if (!m_cullingGroup) {
    m_cullingGroup = std::make_unique<CullingGroup>();
    m_cullingGroup->targetCamera = cam();
    m_cullingGroup->onStateChanged = [this](const engine::CullingGroupEvent& e) { OnStateChanged(e); };
  }
  // Spheres added after this may reallocate m_boundingSpheres, so the group gets its own copy and
  // sees the additions at the next Apply.
  handed_ = m_boundingSpheres;
  m_cullingGroup->SetBoundingSpheres(std::span<BoundingSphere>(handed_));
  m_cullingGroup->SetBoundingSphereCount(static_cast<int>(handed_.size()));
  m_callback = std::move(callback);
}

void MultipleCullGroupController::OnStateChanged(const engine::CullingGroupEvent& e) {
  if (!m_callback) return;
  // The receiver may Clear or Apply again from inside: call a copy.
  auto receiver = m_callback;
  receiver(e.index, e.isVisible);
}

void MultipleCullGroupController::Clear() {
  // The group goes first, since it reads handed_, which is emptied below.
  if (m_cullingGroup) m_cullingGroup->Dispose();
  m_cullingGroup.reset();
  m_boundingSpheres.clear();
  handed_.clear();
  m_callback = nullptr;
}
