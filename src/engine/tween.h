// A small tweening library: scale, fade, rotation and value tweens with
// easing and loops, and sequences that place tweens on a time line (append,
// join, insert at a time, intervals). Tweens are known by id; a Tween is a
// handle on one.
// Thread: main thread; tweens advance in the frame loop with unscaled time.
// A tween reads its start value when it first plays (for a tween inside a
// sequence: when the sequence reaches it), so tweens of one property placed
// one after another each continue from where the last one ended. A tween
// whose target was destroyed ends silently, without its completion handler.
#pragma once

#include <functional>

#include "engine/math.h"
#include "engine/object.h"

namespace engine {

class Transform;
class Graphic;

enum class Ease { Linear = 0, InSine = 1, OutSine = 2, InOutSine = 3 };
// Restart: each loop plays from the start again; Yoyo: forward then back;
// Incremental: each loop continues from the last one's end by the same change.
enum class LoopType { Restart = 0, Yoyo = 1, Incremental = 2 };
// Fast: the shortest way to the target rotation; FastBeyond360: the Euler
// angles are tweened as numbers, so a change of 360 degrees or more turns fully.
enum class RotateMode { Fast = 0, FastBeyond360 = 1 };

float Evaluate(Ease ease, float t);

class Tweens {
 public:
  // Each returns an id (never 0) for the calls below.
  static int Scale(Transform* target, const Vec3& to, float duration);
  static int Fade(Graphic* target, float toAlpha, float duration);
  static int FadeFromTo(Graphic* target, float fromAlpha, float toAlpha, float duration);
  static int LocalRotate(Transform* target, const Vec3& toEuler, float duration, RotateMode mode);
  // A custom tween of a float from `from` to `to`.
  static int Value(float from, float to, float duration, std::function<void(float)> apply);

  static void SetEase(int id, Ease ease);
  // loops < 0: forever (never completes).
  static void SetLoops(int id, int loops, LoopType type);
  static void OnComplete(int id, std::function<void()> done);

  // Sequences. A tween placed in a sequence is driven by it, no longer on
  // its own; it may be in one sequence only. Append places it at the
  // sequence's current end, Join at the start of the last appended one,
  // Insert at a time; AppendInterval lengthens the sequence.
  static int Sequence();
  static void Append(int sequence, int tween);
  static void Join(int sequence, int tween);
  static void Insert(int sequence, float atSeconds, int tween);
  static void AppendInterval(int sequence, float seconds);
  static float Duration(int id);

  static bool IsActive(int id);
  // Stops the tween (a sequence with its tweens) where it is; with `complete`
  // it first jumps to its end and calls its completion handler.
  static void Kill(int id, bool complete = false);
  static void KillAll();
  static int ActiveCount();
  // Advances every tween by `dt` seconds (called by the frame loop).
  static void Advance(float dt);
};

// A handle on a tween by id.
struct Tween {
  int id = 0;
  bool IsActive() const { return Tweens::IsActive(id); }
  void Kill() const { Tweens::Kill(id); }
  Tween SetEase(Ease ease) const {
    Tweens::SetEase(id, ease);
    return *this;
  }
  Tween SetLoops(int loops, LoopType type) const {
    Tweens::SetLoops(id, loops, type);
    return *this;
  }
};

}  // namespace engine
