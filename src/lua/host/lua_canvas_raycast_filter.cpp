/*
 * Decides whether a screen point counts as a hit by asking a script callback, with defaultValid as
 * the answer when none is set or it throws.
 */
#include "lua/host/lua_canvas_raycast_filter.h"

#include <exception>
#include <string>

#include "lua/bridge/lua_error.h"

bool LuaCanvasRaycastFilter::IsRaycastLocationValid(engine::Vec2 screenPoint, engine::Component* eventCamera) const {
  if (!OnLuaIsRaycastLocationValid) return defaultValid;
  try {
    return OnLuaIsRaycastLocationValid(screenPoint, eventCamera);
  } catch (const std::exception& e) {
    lua::LogScriptException("LuaCanvasRaycastFilter", e);
    return defaultValid;
  }
}
