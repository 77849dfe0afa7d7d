// What scripts see of the visual helpers: EaseSlider, UIOutline, the Bézier
// mover and its configuration, ScreenFitter's design sizes and TransformExt
// (as static functions and as methods of transforms).
#include <vector>

#include "lua/bridge/engine_handles.h"
#include "lua/bridge/lua_bridge.h"
#include "visual/bezier_move_2d.h"
#include "visual/ease_slider.h"
#include "visual/screen_fitter.h"
#include "visual/transform_ext.h"
#include "visual/ui_outline.h"

namespace {

using engine::Transform;

void BindEaseSlider(lua_State* L) {
  // The slider is held as a reference, so its property goes through two lambdas: the getter hands
  // out the plain pointer, and the setter takes a Nullable so that a script can assign nil to
  // detach the slider. _fakeHoldProgress is bound as a static and therefore shared by all sliders.
  lua::Class<EaseSlider>(L, "EaseSlider")
      .Base<engine::Component>()
      .Property("enable", &EaseSlider::enable)
      .Property("slider", [](const EaseSlider& e) { return e.slider.Get(); }, [](EaseSlider& e, lua::Nullable<engine::Slider> s) { e.slider = s.get(); })
      .Property("consistencyCallback", &EaseSlider::consistencyCallback)
      .Method("SetValue", &EaseSlider::SetValue)
      .Method("GetValue", &EaseSlider::GetValue)
      .Method("GetValueForDisplay", &EaseSlider::GetValueForDisplay)
      .Method("Pause", &EaseSlider::Pause)
      .Method("Resume", &EaseSlider::Resume)
      .StaticVariable("_fakeHoldProgress", &EaseSlider::_fakeHoldProgress);
}

void BindOutline(lua_State* L) {
  // Assigning OutlineColor or OutlineWidth changes only the field. The material takes the values
  // over in SetParams, which runs from Start and SetColor, so a script that changes the width
  // later calls SetColor to bring the material in line.
  lua::Class<UIOutline>(L, "UIOutline")
      .Base<engine::Component>()
      .Property("OutlineColor", &UIOutline::OutlineColor)
      .Property("OutlineWidth", &UIOutline::OutlineWidth)
      .Method("SetColor", &UIOutline::SetColor)
      .Method("ModifyMesh", &UIOutline::ModifyMesh);
}

void BindBezier(lua_State* L) {
  lua::Enum<EBezierPosType>(L, "EBezierPosType").Value("Local", EBezierPosType::Local).Value("World", EBezierPosType::World);
  lua::Enum<EBezierEaseType>(L, "EBezierEaseType").Value("Linear", EBezierEaseType::Linear).Value("Sin", EBezierEaseType::Sin);
  // Unlike the component classes bound here, the configuration has a constructor: a script creates
  // one, fills in its points and types, and passes it to MoveTo.
  lua::Class<BezierConfig>(L, "BezierConfig")
      .Constructor<>()
      .Property("from", &BezierConfig::from)
      .Property("control1", &BezierConfig::control1)
      .Property("control2", &BezierConfig::control2)
      .Property("to", &BezierConfig::to)
      .Property("posType", &BezierConfig::posType)
      .Property("easeType", &BezierConfig::easeType);
  lua::Class<BezierMove2D>(L, "BezierMove2D")
      .Base<engine::Component>()
      .Method("MoveTo", [](BezierMove2D& m, const BezierConfig& config, float time, std::function<void()> arrived) {
        // The callback arrives by value, so it can be moved on instead of copied.
        m.MoveTo(config, time, std::move(arrived));
      });
}

void BindScreenFitter(lua_State* L) {
  // The sizes are bound by address, so scripts see the same variables GetAdjustSize reads.
  // STANDARD_RATIO is computed once from the initial width and height; a later change to either
  // does not move the threshold between the two branches.
  lua::Class<ScreenFitter>(L, "ScreenFitter")
      .Base<engine::Component>()
      .StaticVariable("STANDARD_HEIGHT", &ScreenFitter::STANDARD_HEIGHT)
      .StaticVariable("STANDARD_WIDTH", &ScreenFitter::STANDARD_WIDTH)
      .StaticVariable("STANDARD_RATIO", &ScreenFitter::STANDARD_RATIO)
      .Static("GetAdjustSize", &ScreenFitter::GetAdjustSize)
      .Static("FitScreen", [](float ratio, lua::Nullable<engine::Camera> camera, std::vector<engine::CanvasScaler*> scalers) {
        // Nullable lets a script pass nil for the camera; FitScreen then sets only the scalers.
        ScreenFitter::FitScreen(ratio, camera.get(), scalers);
      });
}

// Each setter both as TransformExt.Name(t, ...) and as t:Name(...).
template <class Builder>
void TransformSetters(Builder&& b) {
  // The functions differ in signature, so b has to be a generic callable. A setter added to this
  // list appears in both script forms at once.
  b("SetPosX", &TransformExt::SetPosX);
  b("SetPosY", &TransformExt::SetPosY);
  b("SetPosZ", &TransformExt::SetPosZ);
  b("SetPosXY", &TransformExt::SetPosXY);
  b("SetLocalPosX", &TransformExt::SetLocalPosX);
  b("SetLocalPosY", &TransformExt::SetLocalPosY);
  b("SetLocalPosZ", &TransformExt::SetLocalPosZ);
  b("SetLocalPosXY", &TransformExt::SetLocalPosXY);
  b("SetAnchoredPosX", &TransformExt::SetAnchoredPosX);
  b("SetAnchoredPosY", &TransformExt::SetAnchoredPosY);
  b("SetLocalScaleX", &TransformExt::SetLocalScaleX);
  b("SetLocalScaleY", &TransformExt::SetLocalScaleY);
  b("SetLocalScaleXY", &TransformExt::SetLocalScaleXY);
  b("SetLocalRotationZ", &TransformExt::SetLocalRotationZ);
  b("DORotateLoop", &TransformExt::DORotateLoop);
  b("DestroyAllChildren", &TransformExt::DestroyAllChildren);
}

void BindTransformExt(lua_State* L) {
  {
    lua::Class<TransformExt> ext(L, "TransformExt");
    // As a static, the function takes the transform as an ordinary first argument:
    // TransformExt.SetPosX(t, 3).
    TransformSetters([&](const char* name, auto f) { ext.Static(name, f); });
  }
  lua::Class<Transform> methods(L, "Transform");
  // The same function bound as a method receives the object as its first parameter, so
  // t:SetPosX(3) ends in TransformExt::SetPosX(t, 3).
  TransformSetters([&](const char* name, auto f) { methods.Method(name, f); });
}

void BindVisual(lua_State* L) {
  BindEaseSlider(L);
  BindOutline(L);
  BindBezier(L);
  BindScreenFitter(L);
  BindTransformExt(L);
}

}  // namespace

// No lua_State exists here, so the function is only handed over; the bridge supplies the state
// when it calls BindVisual.
void RegisterVisualLua() { lua::AddBindings(&BindVisual); }
