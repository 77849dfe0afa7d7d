// Motion and layout helpers: the Bézier mover, the screen fitter, transform setters, the spinner, the new-day banner.
#include <cmath>
#include <numbers>

#include "engine/frame_loop.h"
#include "localization/game_text_model.h"
#include "visual/bezier_move_2d.h"
#include "visual/ease_slider.h"
#include "visual/new_day_effect.h"
#include "visual/rotate.h"
#include "visual/screen_fitter.h"
#include "visual/transform_ext.h"
#include "visual_fixture.h"

namespace visual_test {
namespace {

using engine::Vec2;
using engine::Vec3;

// Drives movers, tweens and layout helpers with hand-fed time and compares them with values worked
// out independently, such as this direct cubic Bézier sum. Time enters in three ways: Step on a
// single component, Tweens::Advance for tweens, and FrameLoop::RunFrame where Start and Update
// have to run as in a real frame. Components that read their fields on creation are built inside
// an AwakeBatch, so the fields can be assigned before they wake. Expected numbers assume these
// exact time steps; changing a step means working them out again.
Vec2 ClosedForm(const BezierConfig& c, float t) {
  const float u = 1 - t;
  auto f = [&](float a, float b, float cc, float d) { return u * u * u * a + 3 * t * u * u * b + 3 * t * t * u * cc + t * t * t * d; };
  return {f(c.from.x, c.control1.x, c.control2.x, c.to.x), f(c.from.y, c.control1.y, c.control2.y, c.to.y)};
}

// An arch symmetric about x = 30, so the halfway point of the curve is also its highest one.
BezierConfig Curve(EBezierPosType pos, EBezierEaseType ease) {
  BezierConfig c;
  c.from = {0, 0};
  c.control1 = {10, 40};
  c.control2 = {50, 40};
  c.to = {60, 0};
  c.posType = pos;
  c.easeType = ease;
  return c;
}

TEST_F(VisualTest, BezierMoveFollowsTheCurveInItsSpaceWithItsEasing) {
  engine::SceneObject* parent = world.CreateObject("parent");
  // The offset parent makes local and world positions differ by (100, 200), so a curve run in the
  // wrong space is caught.
  parent->transform().SetPosition({100, 200, 0});
  engine::SceneObject* o = world.CreateObject("mover", &parent->transform());
  o->transform().SetLocalPosition({0, 0, 7});
  auto* move = o->AddComponent<BezierMove2D>();
  for (auto pos : {EBezierPosType::Local, EBezierPosType::World}) {
    for (auto ease : {EBezierEaseType::Linear, EBezierEaseType::Sin}) {
      SCOPED_TRACE(static_cast<int>(pos) * 10 + static_cast<int>(ease));
      const BezierConfig c = Curve(pos, ease);
      move->MoveTo(c, 2, nullptr);
      auto where = [&] {
        const Vec3 p = pos == EBezierPosType::Local ? o->transform().localPosition() : o->transform().position();
        return Vec2{p.x, p.y};
      };
      EXPECT_EQ(where(), c.from);
      move->Step(1);  // halfway in time
      // Half the time is 0.5 when linear; sine easing turns it into sin(π/4) ≈ 0.707, which puts
      // the object further along the curve.
      const float t = ease == EBezierEaseType::Sin ? std::sin(0.5f * std::numbers::pi_v<float> / 2) : 0.5f;
      EXPECT_NEAR(where().x, ClosedForm(c, t).x, 1e-4);
      EXPECT_NEAR(where().y, ClosedForm(c, t).y, 1e-4);
      move->Step(1.5f);  // past the end: lands on it
      EXPECT_NEAR(where().x, c.to.x, 1e-4);
      EXPECT_NEAR(where().y, c.to.y, 1e-4);
      // The move changes x and y only: z keeps the 7 set before it, in both spaces, as the
      // parent's z is 0.
      EXPECT_NEAR(o->transform().position().z, 7, 1e-5);
      EXPECT_FALSE(move->m_running);
    }
  }
  // The weights at 0.5 are 1/8, 3/8, 3/8 and 1/8: x = 3.75 + 18.75 + 7.5 = 30 and y = 15 + 15 =
  // 30.
  EXPECT_EQ(Curve(EBezierPosType::World, EBezierEaseType::Linear).Evaluate(0.5f), (Vec2{30, 30}));
}

TEST_F(VisualTest, BezierArrivalCallsBackOnceOnTheFrameTheTimeIsUp) {
  auto* move = world.CreateObject("mover")->AddComponent<BezierMove2D>();
  int calls = 0, frame = 0, arrivedAt = -1;
  move->MoveTo(Curve(EBezierPosType::World, EBezierEaseType::Linear), 1, [&] {
    ++calls;
    arrivedAt = frame;
  });
  engine::FrameLoop loop(world);
  // Eight frames run beyond the arrival, to show that the callback isn't repeated. The callback
  // reads `frame`, the loop's own counter, by reference.
  for (frame = 1; frame <= 40; ++frame) loop.RunFrame(1.0f / 32);  // exact binary steps: 32 frames make 1 s
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(arrivedAt, 32);
  // Disabled before arriving: never called back.
  move->MoveTo(Curve(EBezierPosType::World, EBezierEaseType::Linear), 1, [&] { ++calls; });
  loop.RunFrame(0.25f);
  // Switching off a quarter of the way cancels the move for good: enabling again doesn't resume
  // it, though the 2.5 s that follow would be enough to arrive.
  move->SetEnabled(false);
  move->SetEnabled(true);
  for (int i = 0; i < 10; ++i) loop.RunFrame(0.25f);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(move->m_running);
}

TEST_F(VisualTest, AdjustSizeKeepsTheHeightWhenWiderAndTheWidthWhenNarrower) {
  // The size never falls below 1080 × 2070, a ratio of about 0.522. A narrower 0.5 keeps the width
  // and grows the height to 1080 / 0.5 = 2160; a wider 0.75 keeps the height and grows the width
  // to 2070 × 0.75 = 1552.5.
  const struct {
    float ratio;
    Vec2 want;
  } cases[] = {{0.5f, {1080, 2160}}, {0.75f, {1552.5f, 2070}}, {1080.0f / 2070, {1080, 2070}}, {1.0f, {2070, 2070}}};
  for (const auto& c : cases) {
    const Vec2 got = ScreenFitter::GetAdjustSize(c.ratio);
    EXPECT_NEAR(got.x, c.want.x, 1e-2) << c.ratio;
    EXPECT_NEAR(got.y, c.want.y, 1e-2) << c.ratio;
  }
}

TEST_F(VisualTest, FitScreenSetsTheCameraAndEveryScaler) {
  auto* camera = world.CreateObject("camera")->AddComponent<engine::Camera>();
  auto* a = world.CreateObject("a")->AddComponent<engine::CanvasScaler>();
  auto* b = world.CreateObject("b")->AddComponent<engine::CanvasScaler>();
  // Null entries are accepted, here a scaler and further down the camera. The camera's
  // orthographicSize is half the fitted height, 2160 / 2 = 1080.
  ScreenFitter::FitScreen(0.5f, camera, {a, b, nullptr});
  EXPECT_FLOAT_EQ(camera->orthographicSize, 1080);
  EXPECT_EQ(a->referenceResolution, (Vec2{1080, 2160}));
  EXPECT_EQ(b->referenceResolution, (Vec2{1080, 2160}));
  ScreenFitter::FitScreen(0.75f, nullptr, {a});
  EXPECT_EQ(a->referenceResolution, (Vec2{1552.5f, 2070}));
  // On creation: the screen's own ratio.
  engine::Screen::SetResolution(1500, 2000);
  engine::SceneObject* o = world.CreateObject("fitter");
  {
    // Holds back the fitter's waking until the block ends. Without it the component would fit the
    // screen while its camera and scaler list were still unset.
    engine::World::AwakeBatch batch(world);
    auto* fitter = o->AddComponent<ScreenFitter>();
    fitter->mainCamera = camera;
    fitter->canvasScaler = {b};
  }
  // 1500 / 2000 is 0.75, so the fitted height is 2070 and half of it 1035.
  EXPECT_FLOAT_EQ(camera->orthographicSize, 1035);
  EXPECT_EQ(b->referenceResolution, (Vec2{1552.5f, 2070}));
}

TEST_F(VisualTest, TransformSettersReplaceOnlyTheirComponents) {
  engine::SceneObject* parent = world.CreateObject("parent");
  parent->transform().SetPosition({10, 20, 30});
  engine::SceneObject* o = world.CreateObject("o", &parent->transform());
  engine::Transform* t = &o->transform();
  const struct {
    // Each row lists the full state after one setter, so a component changed by mistake fails too.
    // The start is local (1, 2, 3) under a parent at (10, 20, 30), world (11, 22, 33); setting
    // world x to 1 therefore gives local x = 1 - 10 = -9.
    const char* name;
    void (*apply)(engine::Transform*);
    Vec3 world, local, scale;
  } cases[] = {
      {"SetPosX", [](engine::Transform* t) { TransformExt::SetPosX(t, 1); }, {1, 22, 33}, {-9, 2, 3}, {1, 1, 3}},
      {"SetPosY", [](engine::Transform* t) { TransformExt::SetPosY(t, 1); }, {11, 1, 33}, {1, -19, 3}, {1, 1, 3}},
      {"SetPosZ", [](engine::Transform* t) { TransformExt::SetPosZ(t, 1); }, {11, 22, 1}, {1, 2, -29}, {1, 1, 3}},
      {"SetPosXY", [](engine::Transform* t) { TransformExt::SetPosXY(t, 1, 1); }, {1, 1, 33}, {-9, -19, 3}, {1, 1, 3}},
      {"SetLocalPosX", [](engine::Transform* t) { TransformExt::SetLocalPosX(t, 5); }, {15, 22, 33}, {5, 2, 3}, {1, 1, 3}},
      {"SetLocalPosY", [](engine::Transform* t) { TransformExt::SetLocalPosY(t, 5); }, {11, 25, 33}, {1, 5, 3}, {1, 1, 3}},
      {"SetLocalPosZ", [](engine::Transform* t) { TransformExt::SetLocalPosZ(t, 5); }, {11, 22, 35}, {1, 2, 5}, {1, 1, 3}},
      {"SetLocalPosXY", [](engine::Transform* t) { TransformExt::SetLocalPosXY(t, 5, 6); }, {15, 26, 33}, {5, 6, 3}, {1, 1, 3}},
      {"SetLocalScaleX", [](engine::Transform* t) { TransformExt::SetLocalScaleX(t, 2); }, {11, 22, 33}, {1, 2, 3}, {2, 1, 3}},
      {"SetLocalScaleY", [](engine::Transform* t) { TransformExt::SetLocalScaleY(t, 2); }, {11, 22, 33}, {1, 2, 3}, {1, 2, 3}},
      {"SetLocalScaleXY", [](engine::Transform* t) { TransformExt::SetLocalScaleXY(t, 2); }, {11, 22, 33}, {1, 2, 3}, {2, 2, 3}},
  };
  for (const auto& c : cases) {
    // Every row starts from the same state, and the z scale of 3 reveals a scale setter that also
    // writes z.
    t->SetLocalPosition({1, 2, 3});
    t->SetLocalScale({1, 1, 3});
    c.apply(t);
    EXPECT_EQ(t->position(), c.world) << c.name;
    EXPECT_EQ(t->localPosition(), c.local) << c.name;
    EXPECT_EQ(t->localScale(), c.scale) << c.name;
  }
  t->SetLocalEulerAngles({30, 40, 0});
  TransformExt::SetLocalRotationZ(t, 75);
  EXPECT_NEAR(t->localEulerAngles().x, 30, 1e-3);
  EXPECT_NEAR(t->localEulerAngles().y, 40, 1e-3);
  EXPECT_NEAR(t->localEulerAngles().z, 75, 1e-3);
}

TEST_F(VisualTest, AnchoredSettersNeedARectTransform) {
  engine::SceneObject* parent = Element("parent", {100, 100});
  engine::SceneObject* o = Element("o", {10, 10}, &parent->transform());
  auto* rect = o->GetComponent<engine::RectTransform>();
  rect->SetAnchoredPosition({3, 4});
  TransformExt::SetAnchoredPosX(&o->transform(), 7);
  EXPECT_EQ(rect->anchoredPosition(), (Vec2{7, 4}));
  TransformExt::SetAnchoredPosY(&o->transform(), -1);
  EXPECT_EQ(rect->anchoredPosition(), (Vec2{7, -1}));
  // With a plain Transform there is no anchored position to set, and the call must leave the
  // object where it is.
  engine::SceneObject* plain = world.CreateObject("plain");
  TransformExt::SetAnchoredPosX(&plain->transform(), 7);
  EXPECT_EQ(plain->transform().localPosition(), (Vec3{0, 0, 0}));
}

TEST_F(VisualTest, RotateLoopTurnsOnceClockwisePerDurationUntilKilled) {
  engine::SceneObject* o = world.CreateObject("spinner");
  const engine::Tween tween = TransformExt::DORotateLoop(&o->transform(), 4);
  // One turn in 4 s is 90 degrees a second, and clockwise means falling z: 360 - 90 = 270, then
  // 180 and 90. Two more seconds give 90 - 180 = -90, read as 270, and a whole turn changes
  // nothing. No step ends at 0, which could also be read as 360.
  const struct {
    float dt, z;
  } steps[] = {{1, 270}, {1, 180}, {1, 90}, {2, 270}, {4, 270}};
  for (const auto& s : steps) {
    engine::Tweens::Advance(s.dt);
    EXPECT_NEAR(o->transform().localEulerAngles().z, s.z, 1e-2);
  }
  EXPECT_TRUE(tween.IsActive());
  // Killing the tween leaves the object at its current angle; a running one would reach 180 in the
  // next second.
  tween.Kill();
  engine::Tweens::Advance(1);
  EXPECT_NEAR(o->transform().localEulerAngles().z, 270, 1e-2);
}

TEST_F(VisualTest, DestroyAllChildrenDestroysEveryChildObject) {
  engine::SceneObject* parent = world.CreateObject("parent");
  // A Ref turns false once its object is destroyed, so it can be tested afterwards where a raw
  // pointer would dangle.
  std::vector<engine::Ref<engine::SceneObject>> children;
  for (int i = 0; i < 3; ++i) children.emplace_back(world.CreateObject("c" + std::to_string(i), &parent->transform()));
  world.CreateObject("grandchild", &children[1]->transform());
  TransformExt::DestroyAllChildren(&parent->transform());
  // Destruction is completed at the end of the frame, so the checks have to come after this call.
  world.EndFrame();
  for (const auto& c : children) EXPECT_FALSE(c);
  EXPECT_EQ(parent->transform().childCount(), 0);
  EXPECT_EQ(world.FindByName("grandchild"), nullptr);
}

TEST_F(VisualTest, SpinnerTurnsAboutYFromItsStartingAngles) {
  engine::SceneObject* o = world.CreateObject("o");
  o->transform().SetEulerAngles({10, 20, 0});
  auto* spin = o->AddComponent<Rotate>();
  engine::FrameLoop loop(world);
  loop.RunFrame(0.25f);  // Start, then Update with dt 0.25
  // 20 degrees at the start plus 25 for a quarter of a second, a speed of 100 degrees a second.
  EXPECT_NEAR(spin->angle.y, 45, 1e-3);
  EXPECT_NEAR(o->transform().eulerAngles().y, 45, 1e-2);
  EXPECT_NEAR(o->transform().eulerAngles().x, 10, 1e-2);
}

class BannerTest : public VisualTest {
 protected:
  NewDayEffect* Banner(const std::string& text) {
    auto* texts = world.CreateObject("texts")->AddComponent<GameTextModel>();
    // The text is pasted into the JSON without escaping, so callers must not pass quotes or
    // backslashes.
    texts->LoadText(R"({"new_day_text": ")" + text + R"("})");
    engine::SceneObject* root = Element("root", {600, 100});
    engine::SceneObject* letter = Element("letter", {40, 60}, &root->transform());
    letter->AddComponent<engine::RichText>()->fontSize = 40;
    letter->SetActive(false);
    // The banner wakes when this leaves scope on return, after m_root and m_letter are set and
    // with the text model already loaded. The caller therefore gets a banner whose letters exist.
    engine::World::AwakeBatch batch(world);
    auto* banner = world.CreateObject("banner")->AddComponent<NewDayEffect>();
    banner->m_root = root->GetComponent<engine::RectTransform>();
    banner->m_letter = letter->GetComponent<engine::RichText>();
    return banner;
  }
};

// "A B" becomes four letters: A, the bar, B and the added mark. The bar keeps its place in
// m_letters but stays at alpha 0 and gets no sequence, hence three sequences.
TEST_F(BannerTest, LettersCopyTheTemplateWithSpacesAsBarsAndAnExclamationMark) {
  NewDayEffect* banner = Banner("A B");
  ASSERT_EQ(banner->m_letters.size(), 4u);
  EXPECT_EQ(banner->m_letters[0]->text, "A");
  EXPECT_EQ(banner->m_letters[1]->text, "|");
  EXPECT_EQ(banner->m_letters[3]->text, "!");
  EXPECT_EQ(banner->space, 1);
  EXPECT_EQ(banner->m_letters[2]->fontSize, 40);
  EXPECT_EQ(banner->m_root->transform().localScale(), (Vec3{1, 1, 1}));
  EXPECT_EQ(banner->sequences().size(), 3u);  // the space's letter has none
  EXPECT_EQ(banner->m_letters[1]->alpha(), 0);
}

// The scale is taken from the 12 characters of the text, not from the 13 letters that include the
// added mark: 10 / 12 ≈ 0.833.
TEST_F(BannerTest, TwelveCharactersScaleTheRootToTenTwelfths) {
  NewDayEffect* banner = Banner("Good morning");
  EXPECT_EQ(banner->m_letters.size(), 13u);
  EXPECT_NEAR(banner->m_root->transform().localScale().x, 10.0f / 12, 1e-6);
  EXPECT_NEAR(banner->m_root->transform().localScale().z, 10.0f / 12, 1e-6);
}

TEST_F(BannerTest, LettersPopInOneAfterAnotherAndFadeOutFromTheLast) {
  // "NEW DAY": 8 letters, 7 visible: d = 8 / 7 × 0.1.
  NewDayEffect* banner = Banner("NEW DAY");
  const float d = 8.0f / 7 * 0.1f;
  const int L = 8;
  auto letter = [&](int i) { return banner->m_letters[static_cast<size_t>(i)].Get(); };
  EXPECT_NEAR(letter(0)->transform().localScale().x, 0.556f, 1e-6);
  float time = 0;
  // Turns absolute times into the deltas Advance takes; times must not go backwards.
  auto advanceTo = [&](float t) {
    engine::Tweens::Advance(t - time);
    time = t;
  };
  // Index 3 is the bar, and it still uses up its time slot: letter 4 starts at 4d ≈ 0.457 s, not
  // at 3d.
  for (int i : {0, 4, 5}) {
    const float start = d * static_cast<float>(i);
    advanceTo(start + d);  // the fade-in is done, the first scale half way
    EXPECT_NEAR(letter(i)->alpha(), 1, 1e-4) << i;
    // The first scale runs from 0.556 to 1.32 in 2d, so after d it stands at 0.938.
    EXPECT_NEAR(letter(i)->transform().localScale().x, (0.556f + 1.32f) / 2, 1e-3) << i;
    if (i + 1 < L) {
      EXPECT_NEAR(letter(i + 1)->alpha(), 0, 1e-4) << i + 1;  // the next one has not started
      EXPECT_NEAR(letter(i + 1)->transform().localScale().x, 0.556f, 1e-6);
    }
  }
  advanceTo(d * 7 + 2 * d + 2 * d);  // the last letter after its first two scales
  EXPECT_NEAR(letter(7)->transform().localScale().x, 0.816f, 1e-3);
  advanceTo(d * 7 + 7 * d);
  EXPECT_NEAR(letter(7)->transform().localScale().x, 1, 1e-4);
  // Fade-outs start at 2.5 − 3d − d (L − i) / 2: the last letter first.
  const float lastOut = 2.5f - 3 * d - 0.5f * d * (L - 7), firstOut = 2.5f - 3 * d - 0.5f * d * L;
  // With d ≈ 0.114, letter 0 starts fading at 1.7 s and letter 7 at 2.1 s. A fade lasts 3d, so
  // 1.5d after its start letter 7 is at half alpha and letter 0 is already below that.
  EXPECT_LT(firstOut, lastOut);
  advanceTo(lastOut + 1.5f * d);
  EXPECT_NEAR(letter(7)->alpha(), 0.5f, 1e-3);
  EXPECT_LT(letter(0)->alpha(), 0.5f);
  // The last fade ends at about 2.1 + 0.343 = 2.443 s, so by now each letter is invisible and no
  // tween may be left running.
  advanceTo(2.6f);
  for (int i = 0; i < L; ++i) EXPECT_NEAR(letter(i)->alpha(), 0, 1e-4) << i;
  EXPECT_EQ(engine::Tweens::ActiveCount(), 0);
  // Enabled again: the banner plays again from the start.
  banner->SetEnabled(false);
  banner->SetEnabled(true);
  // Seven again, not fourteen: the replay replaces the old sequences. It starts at 2.6 s on the
  // test's clock, so letter 0 is fully visible d later.
  EXPECT_EQ(banner->sequences().size(), 7u);
  advanceTo(2.6f + d);
  EXPECT_NEAR(letter(0)->alpha(), 1, 1e-4);
}

}  // namespace
}  // namespace visual_test

namespace visual_test {
namespace {

// The eased bar's speed per frame against the shown-minus-target gap, and when it reports catching up.
TEST_F(VisualTest, EaseSliderSpeedFollowsTheGapAndReportsOnceCaughtUp) {
  engine::SceneObject* o = world.CreateObject("bar");
  auto* slider = o->AddComponent<engine::Slider>();
  auto* ease = o->AddComponent<EaseSlider>();
  // `step` is the change in one call of 1/60 s: 1/120 is a speed of 0.5 a second and 1/600 one of
  // 0.1. Between level and 0.2 behind the two are blended, so 0.1 behind gives 0.005. In the hold
  // row only 0.0005 is left up to 0.9, which cuts the step short.
  const struct {
    float shown, target;
    double step;
  } cases[] = {
      {0.0f, 0.5f, 1.0 / 120},                                     // far behind: fast
      {0.4f, 0.5f, 1.0 / 120 - 0.5 * (1.0 / 120 - 1.0 / 600)},    // 0.1 behind: half way to slow
      {0.3f, 0.5f, 1.0 / 600},                                     // 0.2 behind: slow
      {0.5f, 0.5f, 1.0 / 120},                                     // level: fast
      {0.6f, 0.5f, 1.0 / 600},                                     // ahead of the target: slow
      {0.8995f, 0.5f, 0.0005},                                     // never past the 90 % hold
      {0.5f, 1.0f, 1.0 / 60},                                      // target reached: the run to the end
  };
  for (const auto& c : cases) {
    slider->SetValue(c.shown);
    ease->SetValue(c.target);
    ease->Step(1.0f / 60);
    EXPECT_NEAR(slider->value() - c.shown, c.step, 1e-6) << c.shown << " towards " << c.target;
  }
  // From 0.9 with the target at 1: six frames of 1/60, then a report every frame.
  slider->SetValue(0.9f);
  std::vector<int> reports;
  int frame = 0;
  ease->consistencyCallback = [&](float v) {
    EXPECT_EQ(v, 1.0f);
    reports.push_back(frame);
  };
  for (frame = 1; frame <= 9; ++frame) ease->Step(1.0f / 60);
  EXPECT_FLOAT_EQ(slider->value(), 1.0f);
  EXPECT_EQ(reports, (std::vector<int>{7, 8, 9}));  // at the end after frame 6, reported from the next frame on
  ease->Pause();
  slider->SetValue(0.2f);
  // A paused bar ignores time and leaves a value set from outside alone; after Resume it moves on
  // towards the target it had before.
  ease->Step(1.0f / 60);
  EXPECT_EQ(slider->value(), 0.2f);
  ease->Resume();
  ease->Step(1.0f / 60);
  EXPECT_GT(slider->value(), 0.2f);
}

}  // namespace
}  // namespace visual_test
