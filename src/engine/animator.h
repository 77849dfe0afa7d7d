// Animators: a state machine of named states, each lasting a while and
// optionally followed by another, with behaviours told when the machine
// enters and leaves their state. Particle systems (a stand-in that counts
// plays: the CPU renderer draws no particles).
// Thread: main thread. States change only while the animator is enabled and
// its object active; behaviours are owned by the animator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scene_object.h"

namespace engine {

class Animator;

struct AnimatorStateInfo {
  std::string name;
  float length = 0;          // seconds; 0: the state lasts until another is played
  float normalizedTime = 0;  // 1 at the end of the state
  bool IsName(std::string_view n) const { return name == n; }
};

// Receives a state's entry and exit (attached to that state).
class StateMachineBehaviour {
 public:
  virtual ~StateMachineBehaviour() = default;
  virtual void OnStateEnter(Animator& /*animator*/, const AnimatorStateInfo& /*state*/, int /*layerIndex*/) {}
  virtual void OnStateExit(Animator& /*animator*/, const AnimatorStateInfo& /*state*/, int /*layerIndex*/) {}
};

class Animator : public Component {
 public:
  float speed = 1;

  // Adds a state; the first one added is the default state, entered when the animator is first enabled.
  void AddState(std::string name, float length = 0, std::string next = {});
  void AddBehaviour(std::string_view state, std::unique_ptr<StateMachineBehaviour> behaviour);
  template <class T>
  T* GetBehaviour(std::string_view state) const {
    if (const State* s = Find(state))
      for (const auto& b : s->behaviours)
        if (auto* t = dynamic_cast<T*>(b.get())) return t;
    return nullptr;
  }

  // Leaves the current state and enters `state` from its start; false when unknown or not running.
  bool Play(std::string_view state);
  // The current state; an empty name when none.
  AnimatorStateInfo GetCurrentAnimatorStateInfo(int layerIndex = 0) const;

  void OnEnable() override;
  void Update() override;

 private:
  struct State {
    AnimatorStateInfo info;
    std::string next;
    std::vector<std::unique_ptr<StateMachineBehaviour>> behaviours;
  };
  const State* Find(std::string_view name) const;
  void Enter(size_t index);
  void Leave();

  std::vector<State> states_;
  size_t current_ = SIZE_MAX;
  float time_ = 0;
};

class ParticleSystem : public Component {
 public:
  // Plays this system and, with `withChildren`, those on the objects below.
  void Play(bool withChildren = true);
  void Stop(bool withChildren = true);
  bool isPlaying() const { return playing_; }
  int playCount() const { return plays_; }

 private:
  bool playing_ = false;
  int plays_ = 0;
};

}  // namespace engine
