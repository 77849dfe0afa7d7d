// Pointer input: presses, moves, releases and wheel turns at screen points
// (pixels from the bottom left), turned into the pointer events of the user
// interface elements under them, as a phone's touch screen or a mouse gives
// them: enter and exit while hovering, down, up, a click when the release
// lands on the element that was pressed, begin drag / drag / end drag once a
// press moves beyond kDragThreshold (a drag is no click), scroll.
// Thread: main thread. Uses the canvases' layout of the last drawn frame:
// what is hit is what the player saw.
//
// An element is hit when a graphic on it (an active, enabled graphic with a
// rectangle transform) contains the point and every raycast filter on it and
// its parents accepts the point; the topmost such graphic wins (later
// canvases by sortingOrder, then later in the hierarchy). Its events go to
// the nearest object, from the graphic's own upwards, with a live receiver.
#pragma once

#include "engine/math.h"
#include "engine/pointer_events.h"
#include "engine/scene_object.h"

namespace engine {

class World;

class PointerInput {
 public:
  static constexpr float kDragThreshold = 10;  // pixels
  // Pointer ids: touches count from 0; the mouse is -1 (left), -2 (right), -3 (middle).
  explicit PointerInput(World& world) : world_(world) {}

  void Press(int pointerId, Vec2 position);
  // A mouse move (any negative id) moves every pressed mouse button and the hover.
  void Move(int pointerId, Vec2 position);
  void Release(int pointerId, Vec2 position);
  void Scroll(Vec2 position, Vec2 delta);
  // Ends every gesture without a click (focus lost): Cancel, then Up and EndDrag.
  void CancelAll();

  // The topmost element under the point, null when none.
  static SceneObject* Raycast(World& world, Vec2 screenPoint);
  // The object that gets the events of a hit element: it or its nearest parent with a receiver.
  static SceneObject* Handler(SceneObject* hit);

 private:
  struct Pointer {
    int id = 0;
    bool used = false;
    bool pressed = false;
    bool dragging = false;
    Ref<SceneObject> press;  // the handler that was pressed
    Ref<SceneObject> hover;  // the handler under the pointer
    Vec2 pressPosition, position;
  };
  Pointer* Find(int pointerId, bool take);
  PointerEventData Data(const Pointer& p, Vec2 position) const;
  void Hover(Pointer& p, SceneObject* handler, Vec2 position);
  void MoveOne(Pointer& p, Vec2 position);
  void Free(Pointer& p);

  World& world_;
  static constexpr int kPointers = 16;
  Pointer pointers_[kPointers];
};

}  // namespace engine
