// Visibility-culling groups: a set of bounding spheres that the engine tests
// against a target camera once per frame (CullAll, from the frame loop),
// reporting each sphere that became visible or invisible by its index.
// Thread: main thread.
//
// The group reads the caller's sphere array every frame, so moving a sphere
// in that array is seen at the next cull; the array must outlive the group
// or be replaced first. A sphere starts in an unknown state: the first cull
// reports it only when it is visible; IsVisible on an unknown sphere tests
// it at once and keeps the answer. A receiver may dispose or destroy any
// group (its own included) from inside its callback.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/math.h"
#include "engine/object.h"

namespace engine {

class Camera;
struct Frustum;

struct BoundingSphere {
  Vec3 position;
  float radius = 0;
};

struct CullingGroupEvent {
  int index = 0;
  bool isVisible = false;
  bool wasVisible = false;
  bool hasBecomeVisible() const { return isVisible && !wasVisible; }
  bool hasBecomeInvisible() const { return !isVisible && wasVisible; }
};

class CullingGroup {
 public:
  CullingGroup();
  ~CullingGroup();
  CullingGroup(const CullingGroup&) = delete;
  CullingGroup& operator=(const CullingGroup&) = delete;

  Ref<Camera> targetCamera;
  std::function<void(const CullingGroupEvent&)> onStateChanged;

  void SetBoundingSpheres(std::span<BoundingSphere> spheres);
  // The number of spheres of the array in use (clamped to the array's length).
  void SetBoundingSphereCount(int count);
  int boundingSphereCount() const { return count_; }
  bool IsVisible(int index);
  // Stops the tests and forgets the spheres and the receiver.
  void Dispose();
  bool disposed() const { return disposed_; }

  // Tests every live group against its camera once (the frame loop, each frame).
  static void CullAll();
  static size_t LiveCount();

 private:
  enum State : uint8_t { kUnknown = 0, kInvisible = 1, kVisible = 2 };
  void Cull(const Frustum& frustum);
  bool Test(const Frustum& frustum, int index) const;

  std::span<BoundingSphere> spheres_;
  int count_ = 0;
  std::vector<uint8_t> states_;
  bool disposed_ = false;
};

}  // namespace engine
