// LuaEventTrigger: forwards the pointer, drag and scroll events of one UI
// element to script callbacks, following one pointer at a time (the one that
// pressed owns the gesture until it is released; scroll excepted).
// Thread: main thread. A callback that raises a script error is logged and
// the event is dropped; the pressed state is tracked whether or not a
// callback is set.
#pragma once

#include <functional>

#include "engine/pointer_events.h"

class LuaEventTrigger : public engine::PointerEventReceiver {
 public:
  using Callback = std::function<void(const engine::PointerEventData&)>;

  bool m_bPressed = false;
  int m_pointerId = 0;
  Callback OnLuaBeginDrag, OnLuaDrag, OnLuaEndDrag, OnLuaPointerClick, OnLuaPointerDown, OnLuaPointerExit,
      OnLuaPointerUp, OnLuaScroll;

  void ClearLuaEvent();

  void OnPointerDown(const engine::PointerEventData& e) override;
  void OnPointerUp(const engine::PointerEventData& e) override;
  void OnPointerClick(const engine::PointerEventData& e) override;
  void OnBeginDrag(const engine::PointerEventData& e) override;
  void OnDrag(const engine::PointerEventData& e) override;
  void OnEndDrag(const engine::PointerEventData& e) override;
  void OnPointerExit(const engine::PointerEventData& e) override;
  void OnScroll(const engine::PointerEventData& e) override;
  void OnCancel(const engine::PointerEventData& e) override;
  void OnDestroy() override { ClearLuaEvent(); }

 private:
  bool Owns(const engine::PointerEventData& e) const { return e.pointerId == m_pointerId; }
  static void Raise(const Callback& callback, const engine::PointerEventData& e, const char* name);
};
