// TransformExt: per-axis setters on transforms (each reads the current value,
// replaces the named components and writes it back), an endless clockwise
// rotation, and destroying all children.
// Thread: main thread.
#pragma once

#include "engine/scene_object.h"
#include "engine/tween.h"

class TransformExt {
 public:
  static void SetPosX(engine::Transform* t, float x);
  static void SetPosY(engine::Transform* t, float y);
  static void SetPosZ(engine::Transform* t, float z);
  static void SetPosXY(engine::Transform* t, float x, float y);
  static void SetLocalPosX(engine::Transform* t, float x);
  static void SetLocalPosY(engine::Transform* t, float y);
  static void SetLocalPosZ(engine::Transform* t, float z);
  static void SetLocalPosXY(engine::Transform* t, float x, float y);
  // On the rectangular transform of the object; nothing without one.
  static void SetAnchoredPosX(engine::Transform* t, float x);
  static void SetAnchoredPosY(engine::Transform* t, float y);
  static void SetLocalScaleX(engine::Transform* t, float scale);
  static void SetLocalScaleY(engine::Transform* t, float scale);
  static void SetLocalScaleXY(engine::Transform* t, float scale);
  // Euler z in degrees, keeping the current Euler x and y.
  static void SetLocalRotationZ(engine::Transform* t, float rotation);

  // One clockwise turn about z per `onceDuration`, forever, linear.
  static engine::Tween DORotateLoop(engine::Transform* t, float onceDuration);
  // Destroys the children's objects, from the last child to the first.
  static void DestroyAllChildren(engine::Transform* t);
};
