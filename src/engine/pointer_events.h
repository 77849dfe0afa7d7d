// Pointer events of user-interface elements: the event data, the receiver
// base a component derives from, and the dispatch that an input source (or a
// test, or a script) uses to raise an event on one scene object.
// Thread: main thread. Raising an event calls every live, enabled receiver on
// the object in component order; a receiver that throws stops the dispatch
// and the exception reaches the caller.
#pragma once

#include <vector>

#include "engine/math.h"
#include "engine/scene_object.h"

namespace engine {

enum class PointerButton { Left = 0, Right = 1, Middle = 2 };

struct PointerEventData {
  int pointerId = 0;         // touches count from 0; the mouse uses -1, -2, -3 by button
  Vec2 position;             // screen position in pixels
  Vec2 pressPosition;        // where the press began
  Vec2 delta;                // movement since the previous event
  Vec2 scrollDelta;          // wheel movement (scroll events)
  PointerButton button = PointerButton::Left;
  int clickCount = 0;
  bool dragging = false;
};

enum class PointerEventType { Enter, Exit, Down, Up, Click, BeginDrag, Drag, EndDrag, Scroll, Cancel };

// The general UI event receiver: every handler does nothing unless overridden.
class PointerEventReceiver : public Component {
 public:
  virtual void OnPointerEnter(const PointerEventData&) {}
  virtual void OnPointerExit(const PointerEventData&) {}
  virtual void OnPointerDown(const PointerEventData&) {}
  virtual void OnPointerUp(const PointerEventData&) {}
  virtual void OnPointerClick(const PointerEventData&) {}
  virtual void OnBeginDrag(const PointerEventData&) {}
  virtual void OnDrag(const PointerEventData&) {}
  virtual void OnEndDrag(const PointerEventData&) {}
  virtual void OnScroll(const PointerEventData&) {}
  virtual void OnCancel(const PointerEventData&) {}

  // Calls the handler for `type`.
  void Receive(PointerEventType type, const PointerEventData& data) {
    switch (type) {
      case PointerEventType::Enter: return OnPointerEnter(data);
      case PointerEventType::Exit: return OnPointerExit(data);
      case PointerEventType::Down: return OnPointerDown(data);
      case PointerEventType::Up: return OnPointerUp(data);
      case PointerEventType::Click: return OnPointerClick(data);
      case PointerEventType::BeginDrag: return OnBeginDrag(data);
      case PointerEventType::Drag: return OnDrag(data);
      case PointerEventType::EndDrag: return OnEndDrag(data);
      case PointerEventType::Scroll: return OnScroll(data);
      case PointerEventType::Cancel: return OnCancel(data);
    }
  }
};

// A component that decides which points of its element (and the elements
// below it) accept pointer input; the pointer input asks every filter on the
// hit element and its parents, up to the root canvas.
class RaycastFilter {
 public:
  virtual ~RaycastFilter() = default;
  virtual bool IsRaycastLocationValid(Vec2 screenPoint, Component* eventCamera) const = 0;
};

// Sends the event to the receivers of `target` that are active and enabled;
// returns how many received it.
inline int RaisePointerEvent(SceneObject* target, PointerEventType type, const PointerEventData& data) {
  if (target == nullptr || target->IsDestroying()) return 0;
  int received = 0;
  // A handler may add or remove components: take the list first and check each again.
  std::vector<Ref<PointerEventReceiver>> receivers;
  for (PointerEventReceiver* r : target->GetComponents<PointerEventReceiver>()) receivers.emplace_back(r);
  for (const auto& ref : receivers) {
    PointerEventReceiver* r = ref.Get();
    if (r == nullptr || r->IsDestroying() || !r->isActiveAndEnabled()) continue;
    r->Receive(type, data);
    ++received;
  }
  return received;
}

}  // namespace engine
