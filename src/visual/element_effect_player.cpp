/*
 * Spawns an effect from a single number that selects both the template and its parent, checking
 * both before anything is instantiated.
 */
#include "visual/element_effect_player.h"

#include "engine/animator.h"
#include "engine/scene.h"

engine::SceneObject* ElementEffectPlayer::PlayEffect(int index) {
  if (index < 0) return nullptr;
  // Index 203 means effect 3 under parent 2. Negative values are turned away above, so both casts
  // are in range.
  const size_t effect = static_cast<size_t>(index % 100), parent = static_cast<size_t>(index / 100);
  engine::Prefab* prefab = effect < Effects.size() ? Effects[effect].Get() : nullptr;
  engine::Transform* under = parent < EffectParents.size() ? EffectParents[parent].Get() : nullptr;
  if (!prefab || !under) return nullptr;
  engine::SceneObject* o = engine::Instantiate(*prefab, under);
  if (!o) return nullptr;
  o->transform().SetParent(under, false);
  o->transform().SetLocalPosition({0, 0, 0});
  o->transform().SetLocalScale(engine::Vec3::One());
  if (auto* particles = o->GetComponent<engine::ParticleSystem>()) particles->Play();
  return o;
}
