// LuaCanvasRaycastFilter: lets a script decide which points of a UI element
// accept pointer input. Thread: main thread. A callback that raises a script
// error is logged and the default answer is used.
#pragma once

#include <functional>

#include "engine/math.h"
#include "engine/pointer_events.h"
#include "lua/host/lua_component.h"

class LuaCanvasRaycastFilter : public DisposableBehaviour, public engine::RaycastFilter {
 public:
  using Check = std::function<bool(engine::Vec2, engine::Component*)>;

  bool defaultValid = false;
  Check OnLuaIsRaycastLocationValid;

  // The callback's answer for the point and camera when one is set, else defaultValid.
  bool IsRaycastLocationValid(engine::Vec2 screenPoint, engine::Component* eventCamera) const override;
  void LuaDispose() override { OnLuaIsRaycastLocationValid = nullptr; }
};
