/*
 * Edits single parts of a transform and leaves the rest as read. The position and scale setters
 * hand a small lambda to World, Local, Scale or Anchored; the first three go through Change, which
 * uses member pointers to read and write, while Anchored works on a RectTransform's two-component
 * position. Setters do nothing on a null transform.
 */
#include "visual/transform_ext.h"

#include "engine/ui.h"
#include "engine/world.h"

using engine::Transform;
using engine::Vec3;

namespace {

// Reads one of the transform's values, changes some components, writes it back.
template <class Fn>
void Change(Transform* t, Vec3 (Transform::*get)() const, void (Transform::*set)(const Vec3&), Fn&& change) {
  // This one check covers the setters built on World, Local and Scale.
  if (!t) return;
  // The lambda edits a local copy, so a change of both x and y reaches the transform in one write.
  Vec3 v = (t->*get)();
  change(v);
  (t->*set)(v);
}

template <class Fn>
void World(Transform* t, Fn&& change) {
  Change(t, &Transform::position, &Transform::SetPosition, change);
}
template <class Fn>
void Local(Transform* t, Fn&& change) {
  Change(t, &Transform::localPosition, &Transform::SetLocalPosition, change);
}
template <class Fn>
void Scale(Transform* t, Fn&& change) {
  Change(t, &Transform::localScale, &Transform::SetLocalScale, change);
}

template <class Fn>
void Anchored(Transform* t, Fn&& change) {
  // A null t and an object without a RectTransform both leave r null, so one test handles both.
  engine::RectTransform* r = t ? t->sceneObject()->GetComponent<engine::RectTransform>() : nullptr;
  if (!r) return;
  engine::Vec2 a = r->anchoredPosition();
  change(a);
  r->SetAnchoredPosition(a);
}

}  // namespace

// For example, SetPosX(t, 5) at world position (1, 2, 3) gives (5, 2, 3).
void TransformExt::SetPosX(Transform* t, float x) { World(t, [&](Vec3& p) { p.x = x; }); }
void TransformExt::SetPosY(Transform* t, float y) { World(t, [&](Vec3& p) { p.y = y; }); }
void TransformExt::SetPosZ(Transform* t, float z) { World(t, [&](Vec3& p) { p.z = z; }); }
void TransformExt::SetPosXY(Transform* t, float x, float y) { World(t, [&](Vec3& p) { p.x = x, p.y = y; }); }
void TransformExt::SetLocalPosX(Transform* t, float x) { Local(t, [&](Vec3& p) { p.x = x; }); }
void TransformExt::SetLocalPosY(Transform* t, float y) { Local(t, [&](Vec3& p) { p.y = y; }); }
void TransformExt::SetLocalPosZ(Transform* t, float z) { Local(t, [&](Vec3& p) { p.z = z; }); }
void TransformExt::SetLocalPosXY(Transform* t, float x, float y) { Local(t, [&](Vec3& p) { p.x = x, p.y = y; }); }
void TransformExt::SetAnchoredPosX(Transform* t, float x) { Anchored(t, [&](engine::Vec2& a) { a.x = x; }); }
void TransformExt::SetAnchoredPosY(Transform* t, float y) { Anchored(t, [&](engine::Vec2& a) { a.y = y; }); }
void TransformExt::SetLocalScaleX(Transform* t, float scale) { Scale(t, [&](Vec3& s) { s.x = scale; }); }
void TransformExt::SetLocalScaleY(Transform* t, float scale) { Scale(t, [&](Vec3& s) { s.y = scale; }); }
// z keeps its value: a scale of (1, 1, 1) set to 2 becomes (2, 2, 1).
void TransformExt::SetLocalScaleXY(Transform* t, float scale) { Scale(t, [&](Vec3& s) { s.x = s.y = scale; }); }

void TransformExt::SetLocalRotationZ(Transform* t, float rotation) {
  if (!t) return;
  const Vec3 e = t->localEulerAngles();
  t->SetLocalEulerAngles({e.x, e.y, rotation});
}

engine::Tween TransformExt::DORotateLoop(Transform* t, float onceDuration) {
  // Turning by -360 ends in the orientation it began with, so the mode must allow a full turn or
  // there would be no motion.
  const int id = engine::Tweens::LocalRotate(t, {0, 0, -360}, onceDuration, engine::RotateMode::FastBeyond360);
  engine::Tweens::SetLoops(id, -1, engine::LoopType::Incremental);
  // Linear easing keeps the speed constant, so there is no slowing where one loop meets the next.
  // The loop has no end of its own; the returned Tween carries its id.
  engine::Tweens::SetEase(id, engine::Ease::Linear);
  return {id};
}

void TransformExt::DestroyAllChildren(Transform* t) {
  if (!t) return;
  // Counting down keeps the remaining indices valid even if a destroyed child leaves the list at
  // once.
  for (int i = t->childCount() - 1; i >= 0; --i) t->sceneObject()->world().Destroy(t->GetChild(i)->sceneObject());
}
