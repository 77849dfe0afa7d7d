// Destroys a scene object when told (animation events, controls), and
// AnimatorClose: a state behaviour that disables the animator when it leaves
// the state it is attached to.
// Thread: main thread.
#pragma once

#include "engine/animator.h"
#include "engine/scene_object.h"

class DestroySceneObject : public engine::Component {
 public:
  engine::Ref<engine::SceneObject> obj;
  void DestroyObject();
};

class AnimatorClose : public engine::StateMachineBehaviour {
 public:
  void OnStateExit(engine::Animator& animator, const engine::AnimatorStateInfo& state, int layerIndex) override;
};
