// What scripts see of the visual helpers built so far: EaseSlider.
#include "lua/bridge/lua_bridge.h"
#include "lua/host/engine_handles.h"
#include "visual/ease_slider.h"

namespace {

void BindVisual(lua_State* L) {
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

}  // namespace

void RegisterVisualLua() { lua::AddBindings(&BindVisual); }
