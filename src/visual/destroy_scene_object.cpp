/*
 * Asks the referenced object's own world to destroy it, and does nothing when the reference is
 * empty.
 */
#include "visual/destroy_scene_object.h"

#include "engine/world.h"

void DestroySceneObject::DestroyObject() {
  if (engine::SceneObject* o = obj.Get()) o->world().Destroy(o);
}

void AnimatorClose::OnStateExit(engine::Animator& animator, const engine::AnimatorStateInfo&, int) { animator.SetEnabled(false); }
