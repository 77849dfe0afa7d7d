/*
 * Runs a machine of named, timed states and tells the behaviours attached to them about entry and
 * exit. OnEnable enters the first state, Update advances the time and hands over to the follower
 * through Play, and Play pairs Leave with Enter. current_ is an index into states_, and a value
 * past the end means no state. The particle systems only record whether they play and how often
 * they were started.
 */
#include "engine/animator.h"

#include "engine/time.h"

namespace engine {

void Animator::AddState(std::string name, float length, std::string next) {
  State s;
  s.info.name = std::move(name);
  s.info.length = length;
  s.next = std::move(next);
  states_.push_back(std::move(s));
}

void Animator::AddBehaviour(std::string_view state, std::unique_ptr<StateMachineBehaviour> behaviour) {
  // The first state of that name takes the behaviour; the move leaves the pointer null, so a
  // second state with the same name gets nothing.
  for (State& s : states_)
    if (s.info.name == state && behaviour) s.behaviours.push_back(std::move(behaviour));
}

const Animator::State* Animator::Find(std::string_view name) const {
  for (const State& s : states_)
    if (s.info.name == name) return &s;
  return nullptr;
}

// Playing the current state again also leaves and restarts it. True means the state was found,
// even if an exit callback disabled the animator and nothing was entered.
bool Animator::Play(std::string_view state) {
  if (!isActiveAndEnabled()) return false;
  for (size_t i = 0; i < states_.size(); ++i) {
    if (states_[i].info.name != state) continue;
    Leave();
    // A behaviour told of the exit may have disabled the animator: it enters nothing then.
    if (isActiveAndEnabled()) Enter(i);
    return true;
  }
  return false;
}

AnimatorStateInfo Animator::GetCurrentAnimatorStateInfo(int) const {
  if (current_ >= states_.size()) return {};
  AnimatorStateInfo info = states_[current_].info;
  // Goes above 1 when a state without a follower runs past its length: 3 s into a 2 s state gives
  // 1.5.
  info.normalizedTime = info.length > 0 ? time_ / info.length : 0;
  return info;
}

void Animator::OnEnable() {
  // An animator that is enabled again in the middle of a state keeps that state and its time.
  if (current_ >= states_.size() && !states_.empty()) Enter(0);
}

void Animator::Update() {
  if (current_ >= states_.size()) return;
  time_ += Time::deltaTime() * speed;
  const State& s = states_[current_];
  // Enter resets the time to 0, so any overshoot is dropped: a 1 s state left at 1.02 s starts its
  // follower at 0, not at 0.02.
  if (s.info.length > 0 && time_ >= s.info.length && !s.next.empty()) Play(s.next);
}

void Animator::Enter(size_t index) {
  current_ = index;
  time_ = 0;
  const AnimatorStateInfo info = states_[index].info;
  for (size_t b = 0; b < states_[index].behaviours.size(); ++b) states_[index].behaviours[b]->OnStateEnter(*this, info, 0);
}

void Animator::Leave() {
  if (current_ >= states_.size()) return;
  const size_t leaving = current_;
  const AnimatorStateInfo info = GetCurrentAnimatorStateInfo();
  // Cleared before the callbacks, so a behaviour that asks for the current state during its exit
  // gets an empty name. The info has to be taken first because it is read through current_.
  current_ = SIZE_MAX;
  for (size_t b = 0; b < states_[leaving].behaviours.size(); ++b) states_[leaving].behaviours[b]->OnStateExit(*this, info, 0);
}

void ParticleSystem::Play(bool withChildren) {
  playing_ = true;
  // Counts each call, also when the system is already playing; Stop leaves the count alone.
  ++plays_;
  if (!withChildren) return;
  for (Transform* child : transform().children())
    for (ParticleSystem* p : child->sceneObject()->GetComponents<ParticleSystem>()) p->Play(true);
}

void ParticleSystem::Stop(bool withChildren) {
  playing_ = false;
  if (!withChildren) return;
  for (Transform* child : transform().children())
    for (ParticleSystem* p : child->sceneObject()->GetComponents<ParticleSystem>()) p->Stop(true);
}

}  // namespace engine
