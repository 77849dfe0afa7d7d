/*
 * Tints a UI control's target graphic to match its selection state. Pointer events and setters
 * update the state, then DoStateTransition picks the colour and CrossFadeColor applies it, at once
 * or through a tween. Transitions run only while the component is active and enabled, though the
 * state itself is still recorded.
 */
#include "engine/tween.h"
#include "engine/ui.h"

namespace engine {

void Graphic::CrossFadeColor(const Color& target, float duration, bool /*ignoreTimeScale*/, bool useAlpha) {
  // The running fade is stopped first, or two tweens would write the colour in the same frames.
  if (colorFade_ != 0) {
    Tweens::Kill(colorFade_);
    colorFade_ = 0;
  }
  const Color to{target.r, target.g, target.b, useAlpha ? target.a : color.a};
  if (duration <= 0) {
    color = to;
    return;
  }
  const Color from = color;
  // The tween can outlive the graphic, so it holds a Ref and looks the graphic up at each step.
  Ref<Graphic> self(this);
  colorFade_ = Tweens::Value(0, 1, duration, [self, from, to](float t) {
    if (Graphic* g = self.Get()) g->color = {Lerp(from.r, to.r, t), Lerp(from.g, to.g, t), Lerp(from.b, to.b, t), Lerp(from.a, to.a, t)};
  });
}

void Selectable::SetInteractable(bool interactable) {
  if (interactable_ == interactable) return;
  interactable_ = interactable;
  if (isActiveAndEnabled()) DoStateTransition(currentSelectionState(), false);
}

void Selectable::SetSelectionState(SelectionState state, bool instant) {
  // Disabled is kept as interactable_ = false and not in state_, which falls back to Normal.
  // Passing another state does not make the control interactable again.
  state_ = state == SelectionState::Disabled ? SelectionState::Normal : state;
  if (state == SelectionState::Disabled) interactable_ = false;
  if (isActiveAndEnabled()) DoStateTransition(currentSelectionState(), instant);
}

void Selectable::OnPointerEnter(const PointerEventData&) {
  hovered_ = true;
  // A pressed or selected control keeps its state, but hovered_ is still recorded because
  // OnPointerUp chooses by it.
  if (state_ == SelectionState::Normal) SetSelectionState(SelectionState::Highlighted);
}

void Selectable::OnPointerExit(const PointerEventData&) {
  hovered_ = false;
  if (state_ == SelectionState::Highlighted || state_ == SelectionState::Pressed) SetSelectionState(SelectionState::Normal);
}

void Selectable::OnPointerDown(const PointerEventData&) { SetSelectionState(SelectionState::Pressed); }

void Selectable::OnPointerUp(const PointerEventData&) {
  SetSelectionState(hovered_ ? SelectionState::Highlighted : SelectionState::Selected);
}

void Selectable::DoStateTransition(SelectionState state, bool instant) {
  if (transition != Transition::ColorTint) return;
  Graphic* g = targetGraphic.Get();
  if (!g) return;
  Color c;
  switch (state) {
    case SelectionState::Normal: c = colors.normalColor; break;
    case SelectionState::Highlighted: c = colors.highlightedColor; break;
    case SelectionState::Pressed: c = colors.pressedColor; break;
    case SelectionState::Selected: c = colors.selectedColor; break;
    case SelectionState::Disabled: c = colors.disabledColor; break;
  }
  const float m = colors.colorMultiplier;
  // The multiplier scales alpha too: 0.5 with a multiplier of 2 gives 1. A duration of 0 makes
  // CrossFadeColor set the colour without a tween.
  g->CrossFadeColor({c.r * m, c.g * m, c.b * m, c.a * m}, instant ? 0 : colors.fadeDuration, true, true);
}

}  // namespace engine
