// A minimal tweening library: scale and fade over time, killed one by one or all at once.
// Thread: main thread; tweens advance in the frame loop with unscaled time unless told otherwise.
#pragma once

#include <functional>

#include "engine/math.h"
#include "engine/object.h"

namespace engine {

class Transform;
class Graphic;

class Tweens {
 public:
  // Each returns an id for Kill. A tween whose target was destroyed ends silently.
  static int Scale(Transform* target, const Vec3& to, float duration);
  static int Fade(Graphic* target, float toAlpha, float duration);
  // A custom tween of a float from `from` to `to`.
  static int Value(float from, float to, float duration, std::function<void(float)> apply);
  static void OnComplete(int id, std::function<void()> done);

  static void Kill(int id);
  static void KillAll();
  static int ActiveCount();
  // Advances every tween by `dt` seconds (called by the frame loop).
  static void Advance(float dt);
};

}  // namespace engine
