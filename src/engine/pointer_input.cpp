/*
 * Turns presses, moves, releases and wheel turns into events on interface objects. A screen point
 * is resolved in two steps: Raycast finds the topmost graphic, then Handler climbs to the nearest
 * object with a usable receiver. Between calls a pointer's state lives in one of a fixed set of
 * slots, which holds the pressed and hovered handlers as weak references, so one destroyed in the
 * meantime reads as null and gets no more events.
 */
#include "engine/pointer_input.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/render/camera.h"
#include "engine/ui.h"
#include "engine/world.h"

namespace engine {
namespace {

// The camera a canvas is seen through (null: an overlay, in screen pixels).
const Camera* EventCamera(const Canvas& canvas) {
  // The main camera stands in for a world-space canvas alone; a canvas of another mode without a
  // live camera yields null and is treated like an overlay.
  if (canvas.renderMode == RenderMode::ScreenSpaceOverlay) return nullptr;
  const Camera* own = canvas.worldCamera.Get();
  if (!own && canvas.renderMode == RenderMode::WorldSpace) own = Camera::main();
  return own;
}

// Climbs from the hit element and stops after the root canvas, whose own filters are still asked
// because the break follows the component loop. One refusal rejects the point; with no enabled
// filter it is accepted.
bool FiltersAccept(const Transform& from, Vec2 point, const Camera* camera) {
  for (const Transform* t = &from; t; t = t->parent()) {
    for (const auto& c : t->sceneObject()->components()) {
      const auto* filter = dynamic_cast<const RaycastFilter*>(c.get());
      if (filter && c->isActiveAndEnabled() && !filter->IsRaycastLocationValid(point, const_cast<Camera*>(camera))) return false;
    }
    if (t->sceneObject()->GetComponent<Canvas>() && t->sceneObject()->GetComponent<Canvas>()->isRootCanvas()) break;
  }
  return true;
}

// All four edges count as inside: a rectangle from x 0 with width 100 accepts both 0 and 100. On
// an edge shared by two graphics both match, and the one drawn later wins.
bool Hits(Graphic& g, Vec2 point, const Camera* camera) {
  const RectTransform* rt = g.rectTransform();
  if (!rt) return false;
  Vec2 local;
  if (!ScreenPointToLocalPoint(g.transform(), point, camera, local)) return false;
  const Rect r = rt->rect();
  return local.x >= r.x && local.x <= r.x + r.width && local.y >= r.y && local.y <= r.y + r.height;
}

// The last graphic in drawing order under the point.
void HitInTree(Transform& t, Vec2 point, const Camera* camera, SceneObject*& hit) {
  // Visits parents before children and lets each match overwrite the last, so what remains is
  // drawn on top. An inactive object hides its whole subtree, but children are tested even where
  // the parent's rectangle misses the point.
  SceneObject* o = t.sceneObject();
  if (!o->activeSelf()) return;
  for (const auto& c : o->components()) {
    auto* g = dynamic_cast<Graphic*>(c.get());
    if (g && g->isActiveAndEnabled() && Hits(*g, point, camera) && FiltersAccept(t, point, camera)) hit = o;
  }
  for (Transform* child : t.children()) HitInTree(*child, point, camera, hit);
}

}  // namespace

SceneObject* PointerInput::Raycast(World& world, Vec2 point) {
  std::vector<Canvas*> roots;
  world.ForEachComponent<Canvas>([&](Canvas& c) {
    if (c.isActiveAndEnabled() && c.isRootCanvas()) roots.push_back(&c);
  });
  // Ascending, because later canvases overwrite the hit; the stable sort keeps the visiting order
  // for equal sortingOrder.
  std::stable_sort(roots.begin(), roots.end(), [](const Canvas* a, const Canvas* b) { return a->sortingOrder < b->sortingOrder; });
  SceneObject* hit = nullptr;
  for (Canvas* c : roots) HitInTree(c->transform(), point, EventCamera(*c), hit);
  return hit;
}

// Applies the same receiver test as RaisePointerEvent, so an object whose receivers are all
// disabled passes the event on to its parents.
SceneObject* PointerInput::Handler(SceneObject* hit) {
  for (Transform* t = hit ? &hit->transform() : nullptr; t; t = t->parent()) {
    for (PointerEventReceiver* r : t->sceneObject()->GetComponents<PointerEventReceiver>())
      if (!r->IsDestroying() && r->isActiveAndEnabled()) return t->sceneObject();
  }
  return nullptr;
}

// Returns the slot already held by this id, or with `take` a freshly reset one. Null when all
// slots are in use, and a press is then ignored.
PointerInput::Pointer* PointerInput::Find(int pointerId, bool take) {
  for (Pointer& p : pointers_)
    if (p.used && p.id == pointerId) return &p;
  if (!take) return nullptr;
  for (Pointer& p : pointers_) {
    if (!p.used) {
      p = Pointer{};
      p.used = true;
      p.id = pointerId;
      return &p;
    }
  }
  return nullptr;
}

void PointerInput::Free(Pointer& p) { p = Pointer{}; }

// The delta runs from the slot's stored position, so callers store the new one after raising
// events: from (100, 50) to (104, 47) gives (4, -3).
PointerEventData PointerInput::Data(const Pointer& p, Vec2 position) const {
  PointerEventData d;
  d.pointerId = p.id;
  d.position = position;
  d.pressPosition = p.pressPosition;
  d.delta = {position.x - p.position.x, position.y - p.position.y};
  d.button = p.id == -2 ? PointerButton::Right : p.id == -3 ? PointerButton::Middle : PointerButton::Left;
  d.dragging = p.dragging;
  return d;
}

void PointerInput::Hover(Pointer& p, SceneObject* handler, Vec2 position) {
  SceneObject* old = p.hover.Get();
  if (old == handler) return;
  const PointerEventData d = Data(p, position);
  // Stored before the events go out, so a handler that calls back into pointer input already sees
  // the new hover.
  p.hover = handler;
  if (old) RaisePointerEvent(old, PointerEventType::Exit, d);
  if (handler) RaisePointerEvent(handler, PointerEventType::Enter, d);
}

void PointerInput::Press(int pointerId, Vec2 position) {
  Pointer* p = Find(pointerId, true);
  if (!p || p->pressed) return;
  SceneObject* handler = Handler(Raycast(world_, position));
  // A new finger's slot starts at (0, 0); without this its Enter and Down would report a jump from
  // the corner.
  if (pointerId >= 0) p->position = position;
  Hover(*p, handler, position);
  p->pressed = true;
  p->dragging = false;
  p->pressPosition = position;
  p->press = handler;
  if (handler) RaisePointerEvent(handler, PointerEventType::Down, Data(*p, position));
  p->position = position;
}

void PointerInput::MoveOne(Pointer& p, Vec2 position) {
  if (!p.pressed) return;
  SceneObject* press = p.press.Get();
  const float dx = position.x - p.pressPosition.x, dy = position.y - p.pressPosition.y;
  // The distance is taken from the press point: 6 across and 8 up is exactly 10 and starts the
  // drag. Once begun, it stays a drag even if the pointer returns.
  if (!p.dragging && std::hypot(dx, dy) >= kDragThreshold) {
    p.dragging = true;
    if (press) RaisePointerEvent(press, PointerEventType::BeginDrag, Data(p, position));
  }
  if (p.dragging && press) RaisePointerEvent(press, PointerEventType::Drag, Data(p, position));
  p.position = position;
}

void PointerInput::Move(int pointerId, Vec2 position) {
  if (pointerId < 0) {
    for (int id : {-1, -2, -3})
      if (Pointer* p = Find(id, false); p && p->pressed) MoveOne(*p, position);
    // The left button's slot also carries the hover of a mouse with no button down, so it is taken
    // here if needed.
    Pointer* mouse = Find(-1, true);
    if (!mouse) return;
    Hover(*mouse, Handler(Raycast(world_, position)), position);
    if (!mouse->pressed) mouse->position = position;
    return;
  }
  Pointer* p = Find(pointerId, false);
  if (!p) return;
  MoveOne(*p, position);
  Hover(*p, Handler(Raycast(world_, position)), position);
}

void PointerInput::Release(int pointerId, Vec2 position) {
  Pointer* p = Find(pointerId, false);
  if (!p || !p->pressed) return;
  SceneObject* press = p->press.Get();
  // Found before any event is raised, since an Up handler may move or hide elements. Handlers are
  // compared, not graphics, so pressing a button's label and releasing on its icon still clicks.
  SceneObject* under = Handler(Raycast(world_, position));
  PointerEventData d = Data(*p, position);
  p->pressed = false;
  if (press) RaisePointerEvent(press, PointerEventType::Up, d);
  if (p->dragging) {
    if (press) RaisePointerEvent(press, PointerEventType::EndDrag, d);
  } else if (press && press == under) {
    d.clickCount = 1;
    RaisePointerEvent(press, PointerEventType::Click, d);
  }
  p->dragging = false;
  p->press = nullptr;
  p->position = position;
  if (pointerId >= 0) {
    // A lifted finger no longer hovers anything.
    Hover(*p, nullptr, position);
    // Freed after the Exit, which needs the hover kept in the slot. The left mouse slot is kept,
    // as hovering goes on after release.
    Free(*p);
  } else if (pointerId != -1) {
    Free(*p);
  }
}

void PointerInput::Scroll(Vec2 position, Vec2 delta) {
  SceneObject* handler = Handler(Raycast(world_, position));
  if (!handler) return;
  Pointer* mouse = Find(-1, true);
  PointerEventData d = mouse ? Data(*mouse, position) : PointerEventData{};
  d.pointerId = -1;
  d.scrollDelta = delta;
  RaisePointerEvent(handler, PointerEventType::Scroll, d);
}

void PointerInput::CancelAll() {
  for (Pointer& p : pointers_) {
    if (!p.used || !p.pressed) continue;
    SceneObject* press = p.press.Get();
    // Taken before the state is cleared, so all three events still report whether a drag was
    // running; the delta is zero.
    const PointerEventData d = Data(p, p.position);
    p.pressed = false;
    if (press) {
      RaisePointerEvent(press, PointerEventType::Cancel, d);
      RaisePointerEvent(press, PointerEventType::Up, d);
      if (p.dragging) RaisePointerEvent(press, PointerEventType::EndDrag, d);
    }
    p.dragging = false;
    p.press = nullptr;
    if (p.id != -1) Free(p);
  }
}

}  // namespace engine
