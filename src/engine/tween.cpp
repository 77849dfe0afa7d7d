/*
 * Keeps the running tweens and sequences in one process-wide list and moves them on by elapsed
 * time. The creating calls store a function that writes a progress, and where needed one that
 * reads the start values, and return an id that the other calls look up. Advance drives the tweens
 * without an owner; a sequence passes its own time, less the child's start, down to its children.
 * Playing only sets marks and collects completion handlers: Advance erases ended entries
 * afterwards and calls the handlers last. A sequence must be filled before it first plays.
 */
#include "engine/tween.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/scene_object.h"
#include "engine/ui.h"

namespace engine {

float Evaluate(Ease ease, float t) {
  constexpr float kHalfPi = std::numbers::pi_v<float> / 2;
  switch (ease) {
    case Ease::InSine: return 1 - std::cos(t * kHalfPi);
    case Ease::OutSine: return std::sin(t * kHalfPi);
    case Ease::InOutSine: return -(std::cos(std::numbers::pi_v<float> * t) - 1) / 2;
    case Ease::Linear: break;
  }
  return t;
}

namespace {

struct Running {
  int id = 0;
  float duration = 0;
  float elapsed = 0;  // within the current loop
  int loopsDone = 0;
  int loops = 1;      // < 0: forever
  LoopType loopType = LoopType::Restart;
  Ease ease = Ease::Linear;
  std::function<void()> begin;       // reads the start values
  std::function<bool(float)> apply;  // progress (may pass 1 in incremental loops); false when the target is gone
  std::function<void()> done;
  bool started = false;
  bool finished = false;
  bool killed = false;
  // 0 means free, a positive value is the sequence's id, and -1 marks a child whose sequence is
  // gone, which Advance then erases.
  int owner = 0;  // the sequence that drives it
  // A sequence's time line.
  struct Placed {
    float at;
    int id;
  };
  bool isSequence = false;
  // Sorted by start time, which lets PlaySequence stop at the first child that is not yet due.
  std::vector<Placed> children;
  float end = 0;          // where the next Append goes
  float lastAppend = 0;   // where a Join goes
};

struct State {
  // Held by pointer, so a Running& stays valid when a callback starts a new tween and the vector
  // reallocates.
  std::vector<std::unique_ptr<Running>> tweens;
  int nextId = 1;
};

State& S() {
  static State state;
  return state;
}

Running* Find(int id) {
  for (auto& r : S().tweens)
    if (r->id == id) return r.get();
  return nullptr;
}

int Start(float duration, std::function<void()> begin, std::function<bool(float)> apply) {
  State& s = S();
  auto r = std::make_unique<Running>();
  r->id = s.nextId++;
  r->duration = std::max(0.0f, duration);
  r->begin = std::move(begin);
  r->apply = std::move(apply);
  s.tweens.push_back(std::move(r));
  return s.tweens.back()->id;
}

// One play's length: a looping tween inside a sequence counts all its loops (one when endless).
float Span(const Running& r) { return r.loops > 1 ? r.duration * static_cast<float>(r.loops) : r.duration; }

// Turns a loop number and the fraction of that loop into the progress given to `apply`. With
// linear ease and t = 0.25, loop 1 gives 0.75 for Yoyo and 1.25 for Incremental.
float Progress(const Running& r, int loop, float t) {
  const float eased = Evaluate(r.ease, t);
  switch (r.loopType) {
    case LoopType::Incremental: return static_cast<float>(loop) + eased;
    case LoopType::Yoyo: return loop % 2 == 1 ? 1 - eased : eased;
    case LoopType::Restart: break;
  }
  return eased;
}

// Where a tween comes to rest: two Yoyo loops end at 0, back at the start, and three Incremental
// loops end at 3.
float EndProgress(const Running& r) {
  const int loops = std::max(1, r.loops);
  return Progress(r, loops - 1, 1);
}

void Finish(Running& r, std::vector<std::function<void()>>& completed);

// Plays a tween to `time` seconds after its start; false when its target is gone.
bool PlayTo(Running& r, float time, std::vector<std::function<void()>>& completed);

void PlaySequence(Running& seq, float time, std::vector<std::function<void()>>& completed) {
  for (const Running::Placed& p : seq.children) {
    if (time < p.at) break;  // children are kept in order of their start
    Running* child = Find(p.id);
    // Skipping finished children keeps an earlier tween's end value from overwriting a later tween
    // of the same property.
    if (!child || child->killed || child->finished) continue;
    if (!PlayTo(*child, time - p.at, completed)) child->killed = true;
  }
}

bool PlayTo(Running& r, float time, std::vector<std::function<void()>>& completed) {
  if (!r.started) {
    // Set before the children play: Place refuses a started sequence, so a callback can't insert
    // into `children` while PlaySequence walks it.
    r.started = true;
    if (r.begin) r.begin();
  }
  if (r.isSequence) {
    PlaySequence(r, time, completed);
    if (time >= r.duration) Finish(r, completed);
    return true;
  }
  // A zero duration has to be caught before the division below. The final write uses EndProgress,
  // so a long frame still lands on the end and not past it. When the target is gone, the return
  // comes before Finish, and the handler is not queued.
  if (r.duration <= 0 || (r.loops >= 0 && time >= r.duration * static_cast<float>(std::max(1, r.loops)))) {
    if (r.apply && !r.apply(EndProgress(r))) return false;
    Finish(r, completed);
    return true;
  }
  const int loop = static_cast<int>(std::floor(time / r.duration));
  return !r.apply || r.apply(Progress(r, loop, (time - static_cast<float>(loop) * r.duration) / r.duration));
}

void Finish(Running& r, std::vector<std::function<void()>>& completed) {
  if (r.finished) return;
  r.finished = true;
  if (r.done) completed.push_back(std::move(r.done));
}

// A free tween's own clock. Endless loops fold whole loops into loopsDone so
// the time within a loop keeps its precision however long it runs.
bool AdvanceFree(Running& r, float dt, std::vector<std::function<void()>>& completed) {
  r.elapsed += dt;
  // With a duration of 1 and 2.3 elapsed, two loops go to loopsDone and 0.3 stays. For finite
  // tweens and sequences `elapsed` is left whole, because PlayTo takes the time since the start.
  if (r.loops < 0 && r.duration > 0 && !r.isSequence && r.elapsed >= r.duration) {
    const int whole = static_cast<int>(std::floor(r.elapsed / r.duration));
    r.loopsDone += whole;
    r.elapsed -= static_cast<float>(whole) * r.duration;
  }
  if (!r.started) {
    r.started = true;
    if (r.begin) r.begin();
  }
  if (r.loops < 0 && !r.isSequence) {
    if (r.duration <= 0) return !r.apply || r.apply(EndProgress(r));
    return !r.apply || r.apply(Progress(r, r.loopsDone, r.elapsed / r.duration));
  }
  return PlayTo(r, r.elapsed, completed);
}

void KillTree(Running& r) {
  r.killed = true;
  for (const Running::Placed& p : r.children)
    if (Running* child = Find(p.id)) KillTree(*child);
}

// Does nothing for an unknown id, a sequence placed in itself, a tween that already has an owner,
// or a parent that is no sequence or has started. Setting the owner stops Advance from driving the
// child directly.
void Place(int sequence, float at, int tween, bool advancesEnd) {
  Running* seq = Find(sequence);
  Running* child = Find(tween);
  if (!seq || !seq->isSequence || !child || child == seq || child->owner != 0 || seq->started) return;
  child->owner = sequence;
  at = std::max(0.0f, at);
  // A new child goes after those with the same start, so when two tweens write one property at the
  // same time, the one placed later writes last.
  auto pos = std::upper_bound(seq->children.begin(), seq->children.end(), at,
                              [](float t, const Running::Placed& p) { return t < p.at; });
  seq->children.insert(pos, {at, tween});
  if (advancesEnd) {
    seq->lastAppend = at;
    // The span is read now: 4 loops of 0.5 seconds placed at 1 move the end to 3, but loops set
    // after placing are not counted.
    seq->end = std::max(seq->end, at + Span(*child));
  }
  seq->duration = std::max({seq->duration, seq->end, at + Span(*child)});
}

}  // namespace

int Tweens::Scale(Transform* target, const Vec3& to, float duration) {
  Ref<Transform> ref(target);
  auto from = std::make_shared<Vec3>(target ? target->localScale() : Vec3{});
  return Start(
      duration, [ref, from] { if (Transform* t = ref.Get()) *from = t->localScale(); },
      [ref, from, to](float p) {
        Transform* tr = ref.Get();
        if (!tr) return false;
        tr->SetLocalScale({Lerp(from->x, to.x, p), Lerp(from->y, to.y, p), Lerp(from->z, to.z, p)});
        return true;
      });
}

int Tweens::FadeFromTo(Graphic* target, float fromAlpha, float toAlpha, float duration) {
  Ref<Graphic> ref(target);
  return Start(duration, nullptr, [ref, fromAlpha, toAlpha](float p) {
    Graphic* g = ref.Get();
    if (!g) return false;
    g->SetAlpha(Lerp(fromAlpha, toAlpha, p));
    return true;
  });
}

int Tweens::Fade(Graphic* target, float toAlpha, float duration) {
  Ref<Graphic> ref(target);
  auto from = std::make_shared<float>(target ? target->alpha() : 0);
  return Start(
      duration, [ref, from] { if (Graphic* g = ref.Get()) *from = g->alpha(); },
      [ref, from, toAlpha](float p) {
        Graphic* g = ref.Get();
        if (!g) return false;
        g->SetAlpha(Lerp(*from, toAlpha, p));
        return true;
      });
}

int Tweens::LocalRotate(Transform* target, const Vec3& toEuler, float duration, RotateMode mode) {
  Ref<Transform> ref(target);
  struct Angles {
    Vec3 from, to;
  };
  auto a = std::make_shared<Angles>();
  auto begin = [ref, a, toEuler, mode] {
    Transform* t = ref.Get();
    if (!t) return;
    a->from = t->localEulerAngles();
    a->to = toEuler;
    if (mode == RotateMode::Fast) {
      // The shortest way: each angle's change within (-180, 180].
      auto near = [](float from, float to) {
        // From 350 to 10 the remainder is -340, and adding 360 gives 20, so the target becomes 370
        // and the angle moves forward by 20. A change of exactly -180 becomes 180.
        float d = std::fmod(to - from, 360.0f);
        if (d > 180) d -= 360;
        if (d <= -180) d += 360;
        return from + d;
      };
      a->to = {near(a->from.x, toEuler.x), near(a->from.y, toEuler.y), near(a->from.z, toEuler.z)};
    }
  };
  return Start(duration, std::move(begin), [ref, a](float p) {
    Transform* t = ref.Get();
    if (!t) return false;
    t->SetLocalEulerAngles({a->from.x + (a->to.x - a->from.x) * p, a->from.y + (a->to.y - a->from.y) * p,
                            a->from.z + (a->to.z - a->from.z) * p});
    return true;
  });
}

int Tweens::Value(float from, float to, float duration, std::function<void(float)> apply) {
  // There is no target to lose, so this tween ends only by finishing or being killed. `apply` is
  // called unchecked and must not be empty.
  return Start(duration, nullptr, [from, to, apply = std::move(apply)](float p) {
    apply(Lerp(from, to, p));
    return true;
  });
}

void Tweens::SetEase(int id, Ease ease) {
  if (Running* r = Find(id)) r->ease = ease;
}

void Tweens::SetLoops(int id, int loops, LoopType type) {
  Running* r = Find(id);
  if (!r || r->isSequence) return;
  r->loops = loops == 0 ? 1 : loops;
  r->loopType = type;
}

void Tweens::OnComplete(int id, std::function<void()> done) {
  if (Running* r = Find(id)) r->done = std::move(done);
}

int Tweens::Sequence() {
  int id = Start(0, nullptr, nullptr);
  Find(id)->isSequence = true;
  return id;
}

void Tweens::Append(int sequence, int tween) {
  const Running* seq = Find(sequence);
  if (seq) Place(sequence, seq->end, tween, true);
}

void Tweens::Join(int sequence, int tween) {
  const Running* seq = Find(sequence);
  if (seq) Place(sequence, seq->lastAppend, tween, false);
}

void Tweens::Insert(int sequence, float atSeconds, int tween) { Place(sequence, atSeconds, tween, false); }

void Tweens::AppendInterval(int sequence, float seconds) {
  Running* seq = Find(sequence);
  if (!seq || !seq->isSequence || seq->started) return;
  // With the end at 2, an interval of 0.5 makes the next Append start at 2.5. lastAppend stays, so
  // a Join still starts with the last appended tween.
  seq->end += std::max(0.0f, seconds);
  seq->duration = std::max(seq->duration, seq->end);
}

float Tweens::Duration(int id) {
  const Running* r = Find(id);
  return r ? r->duration : 0;
}

bool Tweens::IsActive(int id) {
  const Running* r = Find(id);
  return r && !r->killed && !r->finished;
}

void Tweens::Kill(int id, bool complete) {
  Running* r = Find(id);
  if (!r || r->killed) return;
  if (complete && !r->finished && r->loops >= 0) {
    std::vector<std::function<void()>> completed;
    // For a sequence this also plays the children up to its end. The handlers wait until playing
    // is over and run before the tree is killed. An endless tween has no end to jump to, so it is
    // just killed.
    PlayTo(*r, std::max(r->duration * static_cast<float>(std::max(1, r->loops)), Span(*r)), completed);
    for (auto& f : completed) f();
  }
  KillTree(*r);
}

void Tweens::KillAll() {
  // Only sets marks, so a call from a tween's callback leaves the list intact while Advance walks
  // it.
  for (auto& r : S().tweens) r->killed = true;
}

int Tweens::ActiveCount() {
  int n = 0;
  for (const auto& r : S().tweens) n += !r->killed && !r->finished;
  return n;
}

void Tweens::Advance(float dt) {
  State& s = S();
  // Tweens started by completion handlers run from the next frame; the list
  // may grow while tweens play (a handler, a value tween's callback).
  const size_t count = s.tweens.size();
  std::vector<std::function<void()>> completed;
  for (size_t i = 0; i < count; ++i) {
    Running& r = *s.tweens[i];
    if (r.killed || r.finished || r.owner != 0) continue;
    if (!AdvanceFree(r, dt, completed)) KillTree(*s.tweens[i]);
  }
  // A tween in a sequence stays until its sequence is gone, so the sequence can still find it.
  for (bool changed = true; changed;) {  // again for sequences inside sequences
    changed = false;
    for (auto& r : s.tweens) {
      if (r->owner <= 0) continue;
      const Running* seq = Find(r->owner);
      // A finished sequence inside another one keeps its children until the outermost sequence is
      // gone; the -1 then spreads down the levels, which can take several passes.
      if (!seq || seq->owner == -1 || (seq->owner == 0 && (seq->killed || seq->finished))) {
        r->owner = -1;
        changed = true;
      }
    }
  }
  std::erase_if(s.tweens, [](const std::unique_ptr<Running>& r) {
    return r->owner == -1 || (r->owner == 0 && (r->killed || r->finished));
  });
  // Called after the erase, when this function no longer touches the list, so handlers may start
  // or kill tweens.
  for (auto& f : completed) f();
}

}  // namespace engine
