// Culling-group helpers: CullGroupController deactivates its object while a
// sphere around it is out of the main camera's view (unless the object is
// animated); MultipleCullGroupController reports the visibility changes of
// spheres placed by scripts to a callback with the sphere's index.
// Thread: main thread. The target camera is the one tagged "MainCamera".
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/animator.h"
#include "engine/culling_group.h"
#include "engine/render/camera.h"
#include "engine/scene_object.h"

class CullGroupController : public engine::Component {
 public:
  float Radius = 1;
  engine::Vec3 Offset;

  std::unique_ptr<engine::CullingGroup> mGroup;
  std::vector<engine::BoundingSphere> mSpheres;  // one sphere once Init made the group
  engine::Ref<engine::Animator> mAnimator;

  void Awake() override;
  void OnDestroy() override { PublicOnDestroy(); }

  // Creates the group (or moves its sphere), then applies the sphere's current visibility.
  void Init();
  void UpdatePos();
  void PublicOnDestroy();
  // Shows or hides the object; an object with an enabled animator is never hidden.
  void SetCullVisible(bool visible);

 private:
  void OnStateChanged(const engine::CullingGroupEvent& e) { SetCullVisible(e.isVisible); }
  void UpdateState();
};

class MultipleCullGroupController : public engine::Component {
 public:
  float Radius = 1;
  engine::Vec3 Offset;

  engine::Ref<engine::Camera> m_cam;
  std::vector<engine::BoundingSphere> m_boundingSpheres;
  std::unique_ptr<engine::CullingGroup> m_cullingGroup;
  std::function<void(int, bool)> m_callback;

  // The main camera, looked up on first use and kept.
  engine::Camera* cam();
  void AddBoundingSphere(float x, float y, float z);
  void Apply(std::function<void(int, bool)> callback);
  void Clear();
  void PublicOnDestroy() { Clear(); }
  void OnDestroy() override { Clear(); }

 private:
  void OnStateChanged(const engine::CullingGroupEvent& e);
  std::vector<engine::BoundingSphere> handed_;  // the copy the group reads
};
