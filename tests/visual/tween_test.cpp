// The tween library's easing, loops, rotation and sequences.
#include <cmath>
#include <numbers>

#include "visual_fixture.h"

namespace visual_test {
namespace {

using engine::Tweens;

// Checks the easing curves directly, then drives tweens by handing chosen time steps to
// Tweens::Advance, so the results don't depend on a clock. Starting a tween or a sequence returns
// an integer id, through which loops, handlers, killing and activity checks are reached. Sequences
// take in tweens by their ids and place them on a shared timeline.
TEST_F(VisualTest, EasingCurves) {
  const struct {
    engine::Ease ease;
    float t, want;
  } cases[] = {{engine::Ease::Linear, 0.25f, 0.25f},
               {engine::Ease::OutSine, 0.5f, std::sin(std::numbers::pi_v<float> / 4)},
               {engine::Ease::InSine, 0.5f, 1 - std::cos(std::numbers::pi_v<float> / 4)},
               {engine::Ease::InOutSine, 0.5f, 0.5f},
               {engine::Ease::InOutSine, 0.25f, (1 - std::cos(std::numbers::pi_v<float> / 4)) / 2}};
  for (const auto& c : cases) EXPECT_NEAR(engine::Evaluate(c.ease, c.t), c.want, 1e-6) << static_cast<int>(c.ease) << " " << c.t;
  // The ends must be met by whichever curve is used, or a tween would start with a jump or stop
  // short of its target.
  for (auto e : {engine::Ease::Linear, engine::Ease::InSine, engine::Ease::OutSine, engine::Ease::InOutSine}) {
    EXPECT_NEAR(engine::Evaluate(e, 0), 0, 1e-6);
    EXPECT_NEAR(engine::Evaluate(e, 1), 1, 1e-6);
  }
}

TEST_F(VisualTest, IncrementalLoopsKeepTurningBeyond360AndKillStops) {
  engine::SceneObject* o = world.CreateObject("o");
  // No ease is set and progress is linear: -360 degrees in 2 s is -90 after 0.5 s, which reads
  // back as 270.
  const int id = Tweens::LocalRotate(&o->transform(), {0, 0, -360}, 2, engine::RotateMode::FastBeyond360);
  Tweens::SetLoops(id, -1, engine::LoopType::Incremental);
  float applied = 0;
  // The handler writes to a local by reference, so applied has to outlive the tween.
  const int value = Tweens::Value(0, 10, 1, [&](float v) { applied = v; });
  Tweens::SetLoops(value, 3, engine::LoopType::Incremental);
  Tweens::Advance(0.5f);
  EXPECT_NEAR(o->transform().localEulerAngles().z, 270, 1e-3);  // a quarter turn clockwise
  EXPECT_NEAR(applied, 5, 1e-4);
  Tweens::Advance(2.0f);
  EXPECT_NEAR(o->transform().localEulerAngles().z, 270, 1e-3);  // one more whole turn
  // At 2.5 s two finished loops have added 20 and half of the third adds 5.
  EXPECT_NEAR(applied, 25, 1e-4);                               // the third loop continues from 20
  // This step runs to 3.5 s, past the end at 3 s; the value must stop at 30 and not overshoot.
  Tweens::Advance(1.0f);
  EXPECT_NEAR(applied, 30, 1e-4);  // three loops end on three changes
  EXPECT_FALSE(Tweens::IsActive(value));
  EXPECT_TRUE(Tweens::IsActive(id));
  for (int i = 0; i < 1000; ++i) Tweens::Advance(0.1f);  // endless: never completes
  EXPECT_TRUE(Tweens::IsActive(id));
  Tweens::Kill(id);
  // Read after Kill and compared exactly below, as a killed tween must not write again.
  const engine::Vec3 at = o->transform().localEulerAngles();
  Tweens::Advance(0.5f);
  EXPECT_EQ(o->transform().localEulerAngles(), at);
  EXPECT_FALSE(Tweens::IsActive(id));
}

TEST_F(VisualTest, FastRotationTakesTheShortWay) {
  engine::SceneObject* o = world.CreateObject("o");
  // From 350 to 10 is 20 degrees forwards or 340 backwards; halfway is 0 one way and 180 the
  // other.
  o->transform().SetLocalEulerAngles({0, 0, 350});
  Tweens::LocalRotate(&o->transform(), {0, 0, 10}, 1, engine::RotateMode::Fast);
  Tweens::Advance(0.5f);
  const float z = o->transform().localEulerAngles().z;
  // Folds the angle, so that 359.9995 and 0.0005 both count as near 0.
  EXPECT_NEAR(std::min(z, 360 - z), 0, 1e-3);  // through 360, not back through 180
}

TEST_F(VisualTest, SequencePlacesTweensByAppendJoinInsertAndIntervals) {
  engine::SceneObject* o = world.CreateObject("o");
  auto* image = o->AddComponent<engine::Image>();
  engine::Transform* t = &o->transform();
  bool done = false;
  const int seq = Tweens::Sequence();
  Tweens::AppendInterval(seq, 1);
  Tweens::Append(seq, Tweens::Scale(t, {3, 3, 3}, 2));                  // 1 … 3
  Tweens::Join(seq, Tweens::FadeFromTo(image, 0, 1, 1));                 // 1 … 2
  // The start value is taken when the tween begins, not when it is made; otherwise it would run
  // from 1 to 1 and the scale would read 1, not 2, at 3.5 s.
  Tweens::Append(seq, Tweens::Scale(t, {1, 1, 1}, 1));                  // 3 … 4, from 3
  Tweens::Insert(seq, 4.5f, Tweens::FadeFromTo(image, 1, 0, 1));         // 4.5 … 5.5
  Tweens::OnComplete(seq, [&] { done = true; });
  EXPECT_FLOAT_EQ(Tweens::Duration(seq), 5.5f);
  const struct {
    float dt, scale, alpha;
  } steps[] = {{0.5f, 1, 1}, {1.0f, 1.5f, 0.5f}, {1.0f, 2.5f, 1}, {1.0f, 2, 1}, {1.0f, 1, 1}, {0.5f, 1, 0.5f}, {0.5f, 1, 0}};
  // Set after the fades are made: the first step expects 1 at 0.5 s, so a waiting fade must not
  // write its starting 0 early.
  image->SetAlpha(1);
  float time = 0;
  for (const auto& s : steps) {
    Tweens::Advance(s.dt);
    time += s.dt;
    EXPECT_NEAR(t->localScale().x, s.scale, 1e-4) << "at " << time;
    EXPECT_NEAR(image->alpha(), s.alpha, 1e-4) << "at " << time;
  }
  EXPECT_TRUE(done);
  // The sequence and the tweens placed in it must be gone once it completes.
  EXPECT_EQ(Tweens::ActiveCount(), 0);
}

TEST_F(VisualTest, KillingASequenceStopsItsTweensAndCompleteJumpsToTheEnd) {
  engine::SceneObject* o = world.CreateObject("o");
  const int seq = Tweens::Sequence();
  Tweens::Append(seq, Tweens::Scale(&o->transform(), {2, 2, 2}, 1));
  Tweens::Advance(0.5f);
  Tweens::Kill(seq);
  Tweens::Advance(1);
  EXPECT_NEAR(o->transform().localScale().x, 1.5f, 1e-4);
  bool done = false;
  // Starts from the 1.5 left by the killed sequence. No time passes before Kill, whose second
  // argument makes it jump to 4 and run the handler.
  const int other = Tweens::Scale(&o->transform(), {4, 4, 4}, 1);
  Tweens::OnComplete(other, [&] { done = true; });
  Tweens::Kill(other, true);
  EXPECT_NEAR(o->transform().localScale().x, 4, 1e-4);
  EXPECT_TRUE(done);
}

TEST_F(VisualTest, TweenOfADestroyedTargetEndsWithoutItsHandler) {
  engine::SceneObject* o = world.CreateObject("o");
  bool done = false;
  const int id = Tweens::Scale(&o->transform(), {2, 2, 2}, 1);
  Tweens::OnComplete(id, [&] { done = true; });
  // The target is gone before any time passes; the 2 s step would have completed a live tween of 1
  // s.
  world.Destroy(o);
  world.EndFrame();
  Tweens::Advance(2);
  EXPECT_FALSE(done);
  EXPECT_FALSE(Tweens::IsActive(id));
}

}  // namespace
}  // namespace visual_test
