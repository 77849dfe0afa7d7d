/*
 * Relays the pointer events of one UI element to script callbacks, filtered by pointer id.
 * OnPointerDown records the id, the up, click, drag and exit handlers let through just the events
 * that carry it, and scroll is passed on unfiltered. Raise wraps the callbacks and logs what they
 * throw.
 */
#include "lua/host/lua_event_trigger.h"

#include <exception>
#include <string>

#include "engine/debug.h"
#include "lua/bridge/lua_error.h"

using engine::Debug;
using engine::PointerEventData;

void LuaEventTrigger::ClearLuaEvent() {
  OnLuaBeginDrag = OnLuaDrag = OnLuaEndDrag = OnLuaPointerClick = nullptr;
  OnLuaPointerDown = OnLuaPointerExit = OnLuaPointerUp = OnLuaScroll = nullptr;
}

void LuaEventTrigger::Raise(const Callback& callback, const PointerEventData& e, const char* name) {
  if (!callback) return;
  try {
    callback(e);
  } catch (const std::exception& error) {
    lua::LogScriptException(std::string("LuaEventTrigger.") + name, error);
  }
}

void LuaEventTrigger::OnPointerDown(const PointerEventData& e) {
  // While pointer 0 is held, a press by pointer 1 is ignored and its id is not stored, so its
  // drags and its release are dropped as well.
  if (m_bPressed) return;
  m_bPressed = true;
  m_pointerId = e.pointerId;
  Raise(OnLuaPointerDown, e, "OnLuaPointerDown");
}

void LuaEventTrigger::OnPointerUp(const PointerEventData& e) {
  if (!Owns(e)) return;
  if (!m_bPressed) Debug::LogError("should not happen");
  // Cleared before the callback, which therefore sees the released state. m_pointerId is kept, so
  // a click or end of drag that arrives after the release still passes Owns.
  m_bPressed = false;
  Raise(OnLuaPointerUp, e, "OnLuaPointerUp");
}

void LuaEventTrigger::OnPointerClick(const PointerEventData& e) {
  if (Owns(e)) Raise(OnLuaPointerClick, e, "OnLuaPointerClick");
}
void LuaEventTrigger::OnBeginDrag(const PointerEventData& e) {
  if (Owns(e)) Raise(OnLuaBeginDrag, e, "OnLuaBeginDrag");
}
void LuaEventTrigger::OnDrag(const PointerEventData& e) {
  if (Owns(e)) Raise(OnLuaDrag, e, "OnLuaDrag");
}
void LuaEventTrigger::OnEndDrag(const PointerEventData& e) {
  if (Owns(e)) Raise(OnLuaEndDrag, e, "OnLuaEndDrag");
}

void LuaEventTrigger::OnPointerExit(const PointerEventData& e) {
  Debug::Log("LuaEventTrigger OnPointerExit " + std::to_string(e.pointerId));
  if (Owns(e)) {
    Raise(OnLuaPointerExit, e, "OnLuaPointerExit");
  } else {
    Debug::Log("LuaEventTrigger OnPointerExit returned " + std::to_string(e.pointerId));
  }
}

void LuaEventTrigger::OnScroll(const PointerEventData& e) { Raise(OnLuaScroll, e, "OnLuaScroll"); }

void LuaEventTrigger::OnCancel(const PointerEventData&) { Debug::Log("LuaEventTrigger OnCancel "); }
