// Effects spawned by code (animation events, scripts): PlayEffect(index)
// instantiates Effects[index mod 100] under EffectParents[index / 100],
// placed at the parent's origin at scale one, and plays its particle system.
// Thread: main thread.
#pragma once

#include <vector>

#include "engine/asset.h"
#include "engine/scene_object.h"

class ElementEffectPlayer : public engine::Component {
 public:
  std::vector<engine::Ref<engine::Prefab>> Effects;
  std::vector<engine::Ref<engine::Transform>> EffectParents;

  // The spawned effect, or null when the template or the parent is missing.
  engine::SceneObject* PlayEffect(int index);
};
