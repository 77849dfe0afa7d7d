// Pointer input over laid-out canvases: which element a point hits, and the
// events a press, move and release give it.
#include <string>
#include <vector>

#include "engine/pointer_input.h"
#include "visual_fixture.h"

namespace visual_test {
namespace {

using engine::PointerEventData;
using engine::PointerInput;
using engine::Vec2;

// Writes "name:event" for every event it gets.
class Recorder : public engine::PointerEventReceiver {
 public:
  // Must be set before the first event arrives, since Add writes through it without a check;
  // Button does this.
  std::vector<std::string>* log = nullptr;
  void OnPointerEnter(const PointerEventData& d) override { Add("enter", d); }
  void OnPointerExit(const PointerEventData& d) override { Add("exit", d); }
  void OnPointerDown(const PointerEventData& d) override { Add("down", d); }
  void OnPointerUp(const PointerEventData& d) override { Add("up", d); }
  void OnPointerClick(const PointerEventData& d) override { Add("click", d); }
  void OnBeginDrag(const PointerEventData& d) override { Add("begin", d); }
  void OnDrag(const PointerEventData& d) override { Add("drag", d); }
  void OnEndDrag(const PointerEventData& d) override { Add("end", d); }
  // The vertical delta is cut to a whole number, so a delta of (0, -3) reads "scroll -3".
  void OnScroll(const PointerEventData& d) override { Add("scroll " + std::to_string(static_cast<int>(d.scrollDelta.y)), d); }
  void OnCancel(const PointerEventData& d) override { Add("cancel", d); }

 private:
  void Add(const std::string& what, const PointerEventData& d) {
    // Touches carry their id and the mouse, with its negative id, has no suffix: pointer 0 gives
    // "over:down#0", pointer -1 gives "b:down".
    log->push_back(sceneObject()->name() + ":" + what + (d.pointerId >= 0 ? "#" + std::to_string(d.pointerId) : ""));
  }
};

// Accepts only the left half of the screen.
class LeftHalf : public engine::Component, public engine::RaycastFilter {
 public:
  // The x is in screen pixels, and 160 is the middle of the 320 wide screen: 100 is accepted, 250
  // refused.
  bool IsRaycastLocationValid(Vec2 p, engine::Component*) const override { return p.x < 160; }
};

class PointerInputTest : public VisualTest {
 protected:
  PointerInputTest() {
    // The screen, the canvas and Layout must use the same size, because the tests work out their
    // points by hand from the centre of 320 x 240.
    engine::Screen::SetResolution(320, 240);
    canvas = MakeCanvas(320, 240);
  }
  // A box at `at` from the screen's centre (160, 120) with a recorder.
  engine::SceneObject* Button(const std::string& name, Vec2 size, Vec2 at, engine::Transform* parent = nullptr) {
    // Without a parent the element goes on the fixture's first canvas.
    engine::SceneObject* o = Element(name, size, parent ? parent : &canvas->transform());
    o->GetComponent<engine::RectTransform>()->SetAnchoredPosition(at);
    o->AddComponent<engine::Image>();
    // Recorders share one log, so it also shows the order of events between different elements.
    o->AddComponent<Recorder>()->log = &log;
    return o;
  }
  void Layout() {
    // Tests call this after building their elements and before the first point. Nested canvases
    // are skipped here.
    for (engine::Canvas* c : world.FindObjectsOfType<engine::Canvas>())
      if (c->isRootCanvas()) c->UpdateLayout(320, 240);
  }
  engine::Canvas* canvas = nullptr;
  std::vector<std::string> log;
  PointerInput input{world};
};

TEST_F(PointerInputTest, PressAndReleaseOnTheTopmostElementClickIt) {
  Button("under", {200, 100}, {0, 0});
  Button("over", {60, 40}, {40, 0});  // later in the hierarchy: drawn, and hit, on top
  Layout();
  // "over" spans x 170 to 230 and "under" 60 to 260, so the point lies on both and only the top
  // one hears of it.
  input.Press(0, {200, 120});
  input.Release(0, {202, 121});
  EXPECT_EQ(log, (std::vector<std::string>{"over:enter#0", "over:down#0", "over:up#0", "over:click#0", "over:exit#0"}));
  log.clear();
  input.Press(0, {100, 120});  // only the one under
  input.Release(0, {100, 120});
  EXPECT_EQ(log, (std::vector<std::string>{"under:enter#0", "under:down#0", "under:up#0", "under:click#0", "under:exit#0"}));
  log.clear();
  input.Press(0, {5, 5});  // nothing there
  input.Release(0, {5, 5});
  EXPECT_TRUE(log.empty());
}

TEST_F(PointerInputTest, ReleaseElsewhereOrADragIsNoClick) {
  Button("a", {60, 40}, {-60, 0});
  Button("b", {60, 40}, {60, 0});
  Layout();
  input.Press(0, {100, 120});
  // The move goes far past the drag threshold, so begin and the first drag both come from it,
  // ahead of the exit and enter.
  input.Move(0, {220, 120});
  // The up and end go to "a", where the press began, although the pointer is now over "b", which
  // only sees it leave.
  input.Release(0, {220, 120});
  EXPECT_EQ(log, (std::vector<std::string>{"a:enter#0", "a:down#0", "a:begin#0", "a:drag#0", "a:exit#0", "b:enter#0", "a:up#0",
                                           "a:end#0", "b:exit#0"}));
  log.clear();
  // A move within the threshold is still a tap.
  input.Press(1, {100, 120});
  // The point must also stay on "a", whose right edge is at x 130, so this holds only while the
  // threshold is about 30 pixels or less.
  input.Move(1, {100 + PointerInput::kDragThreshold - 1, 120});
  input.Release(1, {100 + PointerInput::kDragThreshold - 1, 120});
  EXPECT_EQ(log, (std::vector<std::string>{"a:enter#1", "a:down#1", "a:up#1", "a:click#1", "a:exit#1"}));
}

TEST_F(PointerInputTest, EventsGoToTheNearestParentWithAReceiverAndFiltersLetPointsThrough) {
  engine::SceneObject* panel = Button("panel", {300, 200}, {0, 0});
  engine::SceneObject* label = Element("label", {300, 200}, &panel->transform());
  label->AddComponent<engine::Image>();  // no receiver of its own
  // Created after the panel and of the same size, so it lies over both the panel and its label.
  engine::SceneObject* cover = Button("cover", {300, 200}, {0, 0});
  cover->AddComponent<LeftHalf>();
  Layout();
  EXPECT_EQ(PointerInput::Raycast(world, {100, 120}), cover);
  EXPECT_EQ(PointerInput::Raycast(world, {250, 120}), label) << "the filter of the cover refuses the right half";
  // Raycast names the element hit, Handler the one that gets its events: the label has no
  // receiver, so the search climbs to the panel.
  EXPECT_EQ(PointerInput::Handler(label), panel);
  input.Press(2, {250, 120});
  input.Release(2, {250, 120});
  EXPECT_EQ(log, (std::vector<std::string>{"panel:enter#2", "panel:down#2", "panel:up#2", "panel:click#2", "panel:exit#2"}));
}

TEST_F(PointerInputTest, CanvasOfHigherSortingOrderIsHitFirst) {
  engine::Canvas* top = MakeCanvas(320, 240);
  top->sortingOrder = 5;
  // Both boxes cover the screen's centre, so only the order of their canvases can decide the hit.
  Button("front", {100, 100}, {0, 0}, &top->transform());
  Button("back", {100, 100}, {0, 0});  // on the first canvas, later in the hierarchy, drawn under
  Layout();
  EXPECT_EQ(PointerInput::Raycast(world, {160, 120})->name(), "front");
}

TEST_F(PointerInputTest, MouseHoversScrollsAndLosesItsGestureOnCancel) {
  Button("a", {60, 40}, {-60, 0});
  Button("b", {60, 40}, {60, 0});
  Layout();
  input.Move(-1, {100, 120});
  // Still on "a", so this move adds nothing to the log.
  input.Move(-1, {101, 120});
  input.Move(-1, {220, 120});
  // Scrolling takes no pointer id; the element under the point gets it.
  input.Scroll({220, 120}, {0, -3});
  input.Press(-1, {220, 120});
  input.CancelAll();
  input.Release(-1, {220, 120});  // already ended by the cancel
  // The cancelled press ends with cancel and up but no click. Unlike a lifted touch, the mouse
  // still hovers over "b", so no exit follows.
  EXPECT_EQ(log, (std::vector<std::string>{"a:enter", "a:exit", "b:enter", "b:scroll -3", "b:down", "b:cancel", "b:up"}));
}

}  // namespace
}  // namespace visual_test
