#include "engine/tween.h"

#include <algorithm>
#include <vector>

#include "engine/scene_object.h"
#include "engine/ui.h"

namespace engine {
namespace {

struct Running {
  int id;
  float duration;
  float elapsed = 0;
  std::function<bool(float)> apply;  // returns false when the target is gone
  std::function<void()> done;
  bool killed = false;
};

struct State {
  std::vector<Running> tweens;
  int nextId = 1;
};

State& S() {
  static State state;
  return state;
}

int Start(float duration, std::function<bool(float)> apply) {
  State& s = S();
  int id = s.nextId++;
  s.tweens.push_back({id, std::max(0.0f, duration), 0, std::move(apply), nullptr});
  return id;
}

}  // namespace

int Tweens::Scale(Transform* target, const Vec3& to, float duration) {
  Ref<Transform> ref(target);
  Vec3 from = target ? target->localScale() : Vec3{};
  return Start(duration, [ref, from, to](float t) {
    Transform* tr = ref.Get();
    if (!tr) return false;
    tr->SetLocalScale({Lerp(from.x, to.x, t), Lerp(from.y, to.y, t), Lerp(from.z, to.z, t)});
    return true;
  });
}

int Tweens::Fade(Graphic* target, float toAlpha, float duration) {
  Ref<Graphic> ref(target);
  float from = target ? target->alpha() : 0;
  return Start(duration, [ref, from, toAlpha](float t) {
    Graphic* g = ref.Get();
    if (!g) return false;
    g->SetAlpha(Lerp(from, toAlpha, t));
    return true;
  });
}

int Tweens::Value(float from, float to, float duration, std::function<void(float)> apply) {
  return Start(duration, [from, to, apply = std::move(apply)](float t) {
    apply(Lerp(from, to, t));
    return true;
  });
}

void Tweens::OnComplete(int id, std::function<void()> done) {
  for (Running& r : S().tweens)
    if (r.id == id) r.done = std::move(done);
}

void Tweens::Kill(int id) {
  for (Running& r : S().tweens)
    if (r.id == id) r.killed = true;
}

void Tweens::KillAll() {
  for (Running& r : S().tweens) r.killed = true;
}

int Tweens::ActiveCount() {
  int n = 0;
  for (const Running& r : S().tweens) n += !r.killed;
  return n;
}

void Tweens::Advance(float dt) {
  State& s = S();
  // Tweens started by completion handlers run from the next frame.
  size_t count = s.tweens.size();
  std::vector<std::function<void()>> finished;
  for (size_t i = 0; i < count; ++i) {
    if (s.tweens[i].killed) continue;
    s.tweens[i].elapsed += dt;
    float t = s.tweens[i].duration <= 0 ? 1.0f : std::min(1.0f, s.tweens[i].elapsed / s.tweens[i].duration);
    // apply may start tweens and move the list: index it again afterwards.
    bool alive = s.tweens[i].apply(t);
    Running& r = s.tweens[i];
    if (!alive) {
      r.killed = true;
    } else if (t >= 1.0f) {
      r.killed = true;
      if (r.done) finished.push_back(std::move(r.done));
    }
  }
  std::erase_if(s.tweens, [](const Running& r) { return r.killed; });
  for (auto& f : finished) f();
}

}  // namespace engine
