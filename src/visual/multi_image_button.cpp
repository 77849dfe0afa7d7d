/*
 * Fans one button state change out to a whole subtree of graphics. DoStateTransition picks and
 * scales a tint, takes the list from Graphics and starts a cross-fade on each entry whose
 * reference still resolves. Collect fills that list once, depth first from the target, and later
 * transitions reuse it.
 */
#include "visual/multi_image_button.h"

#include "engine/debug.h"

using engine::Graphic;
using engine::Transform;

namespace {

void Collect(Transform& t, std::vector<engine::Ref<Graphic>>& out) {
  for (Graphic* g : t.sceneObject()->GetComponents<Graphic>()) out.emplace_back(g);
  for (Transform* child : t.children()) Collect(*child, out);
}

}  // namespace

const std::vector<engine::Ref<Graphic>>& MultiImageButton::Graphics() {
  // The flag is set only when a target exists, so a call made before one is assigned can still
  // collect later.
  if (!collected_ && targetGraphic) {
    Collect(targetGraphic->transform(), m_graphics);
    collected_ = true;
  }
  return m_graphics;
}

void MultiImageButton::DoStateTransition(SelectionState state, bool instant) {
  if (!sceneObject()->activeInHierarchy() || !targetGraphic) return;
  engine::Color c{1, 1, 1, 1};
  switch (state) {
    case SelectionState::Normal: c = colors.normalColor; break;
    case SelectionState::Highlighted: c = colors.highlightedColor; break;
    case SelectionState::Pressed: c = colors.pressedColor; break;
    case SelectionState::Disabled: c = colors.disabledColor; break;
    default: break;  // selected and any other state: white
  }
  const float m = colors.colorMultiplier;
  // Alpha is scaled along with the colour: a multiplier of 0.5 turns white into {0.5, 0.5, 0.5,
  // 0.5}.
  c = {c.r * m, c.g * m, c.b * m, c.a * m};
  if (transition != Transition::ColorTint) {
    engine::Debug::LogError("[MultiImageButton] only the colour-tint transition is supported");
    return;
  }
  for (const auto& ref : Graphics())
    if (Graphic* g = ref.Get()) g->CrossFadeColor(c, instant ? 0 : colors.fadeDuration, true, true);
}
