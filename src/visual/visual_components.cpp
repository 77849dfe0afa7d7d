/*
 * Ties component types to the names and fields used for them in scenes. RegisterVisualComponents
 * registers each type here with pointers to its exposed members, then calls
 * RegisterVisualRenderComponents, so one call covers both groups.
 */
#include "visual/visual_components.h"

#include "engine/component_registry.h"
#include "visual/bezier_move_2d.h"
#include "visual/rotate.h"
#include "visual/screen_fitter.h"
#include "visual/ui_outline.h"

void RegisterVisualComponents() {
  using engine::ComponentRegistry;
  using engine::Field;
  // The quoted names are independent of the C++ members, so a member can be renamed while its
  // string stays.
  ComponentRegistry::Register<UIOutline>(
      "UIOutline", {Field("OutlineColor", &UIOutline::OutlineColor), Field("OutlineWidth", &UIOutline::OutlineWidth)});
  ComponentRegistry::Register<BezierMove2D>("BezierMove2D");
  ComponentRegistry::Register<ScreenFitter>(
      "ScreenFitter", {Field("mainCamera", &ScreenFitter::mainCamera), Field("canvasScaler", &ScreenFitter::canvasScaler)});
  ComponentRegistry::Register<Rotate>("Rotate", {Field("angle", &Rotate::angle)});
  RegisterVisualRenderComponents();
}
