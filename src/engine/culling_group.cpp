/*
 * Tracks which spheres each group's camera sees and reports the changes. A group joins a shared
 * live list when constructed and leaves it when destroyed; CullAll walks a copy of that list, and
 * Cull compares each sphere's fresh test with its stored state. IsVisible fills the same states,
 * so its answers affect what the next cull reports.
 */
#include "engine/culling_group.h"

#include <algorithm>

#include "engine/render/camera.h"
#include "engine/render/frustum.h"

namespace engine {
namespace {

// Live groups, and the copy CullAll walks (receivers may add or remove groups).
// Immortal: groups may be destroyed by static destructors after these would be.
std::vector<CullingGroup*>& Live() {
  static auto* live = new std::vector<CullingGroup*>();
  return *live;
}
std::vector<CullingGroup*>& Walk() {
  static auto* walk = new std::vector<CullingGroup*>();
  return *walk;
}
// Compares addresses without dereferencing, so it can be asked about a group already destroyed.
bool IsLive(const CullingGroup* g) {
  const auto& live = Live();
  return std::find(live.begin(), live.end(), g) != live.end();
}

}  // namespace

CullingGroup::CullingGroup() { Live().push_back(this); }

CullingGroup::~CullingGroup() {
  auto& live = Live();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

void CullingGroup::SetBoundingSpheres(std::span<BoundingSphere> spheres) {
  spheres_ = spheres;
  // The count only ever shrinks here: with 10 in use, an array of 4 cuts it to 4, while one of 20
  // keeps 10.
  if (count_ > static_cast<int>(spheres_.size())) SetBoundingSphereCount(static_cast<int>(spheres_.size()));
}

void CullingGroup::SetBoundingSphereCount(int count) {
  count_ = std::clamp(count, 0, static_cast<int>(spheres_.size()));
  // Indices past the old count start unknown again (resizing keeps the capacity).
  states_.resize(static_cast<size_t>(count_), kUnknown);
}

bool CullingGroup::IsVisible(int index) {
  if (index < 0 || index >= count_) return false;
  if (states_[static_cast<size_t>(index)] == kUnknown) {
    Camera* camera = targetCamera.Get();
    if (!camera) return false;
    // If this stores visible and the next cull's test agrees, Cull sees no change and reports
    // nothing.
    states_[static_cast<size_t>(index)] = Test(Frustum::Of(*camera), index) ? kVisible : kInvisible;
  }
  return states_[static_cast<size_t>(index)] == kVisible;
}

void CullingGroup::Dispose() {
  disposed_ = true;
  spheres_ = {};
  count_ = 0;
  states_.clear();
  onStateChanged = nullptr;
  targetCamera = nullptr;
}

bool CullingGroup::Test(const Frustum& frustum, int index) const {
  const BoundingSphere& s = spheres_[static_cast<size_t>(index)];
  return frustum.IntersectsSphere(s.position, s.radius);
}

void CullingGroup::Cull(const Frustum& frustum) {
  for (int i = 0; i < count_; ++i) {
    const uint8_t before = states_[static_cast<size_t>(i)];
    const uint8_t now = Test(frustum, i) ? kVisible : kInvisible;
    if (now == before) continue;
    // Stored before the callback, because the group may no longer exist after it.
    states_[static_cast<size_t>(i)] = now;
    if (before == kUnknown && now == kInvisible) continue;
    if (!onStateChanged) continue;
    // The receiver may change this group's spheres, dispose it or destroy it.
    CullingGroupEvent e{i, now == kVisible, before == kVisible};
    onStateChanged(e);
    // IsLive comes first: disposed_ cannot be read once the group is destroyed.
    if (!IsLive(this) || disposed_) return;
  }
}

void CullingGroup::CullAll() {
  auto& walk = Walk();
  walk.assign(Live().begin(), Live().end());
  for (CullingGroup* g : walk) {
    if (!IsLive(g) || g->disposed_) continue;
    Camera* camera = g->targetCamera.Get();
    if (!camera || g->count_ == 0) continue;
    g->Cull(Frustum::Of(*camera));
  }
}

// Disposed groups count too, until they are destroyed.
size_t CullingGroup::LiveCount() { return Live().size(); }

}  // namespace engine
