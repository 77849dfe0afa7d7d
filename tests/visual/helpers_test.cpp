// The caustic animation, effects spawned by code, self-destruction, the
// animator switch-off and the multi-image button's tints.
#include "engine/scene.h"
#include "engine/frame_loop.h"
#include "visual/caustic_effect.h"
#include "visual/destroy_scene_object.h"
#include "visual/element_effect_player.h"
#include "visual/multi_image_button.h"
#include "visual_fixture.h"

namespace visual_test {
namespace {

using engine::Color;
using engine::Vec4;

// Each frame lasts three sub-steps. At 0.5 s the clock stands at 0.5 × 9 = 4.5: sub-step 4, frame
// 4 / 3 = 1. The lerp holds the position within the frame (4 mod 3 = 1), the next position (2),
// the fraction 0.5 and the intensity passed in. One cycle later, 10.5 wraps round 6 to 4.5 and
// gives the same step.
TEST(CausticEffectTest, SubStepFrameAndBlendFollowTheClock) {
  struct Case {
    float timer;
    int subStep, frame;
    Vec4 lerp;
  };
  // 2 frames at 9 sub-steps a second: a cycle of 6/9 s.
  const Case cases[] = {
      {0.5f, 4, 1, {1, 2, 0.5f, 0.8f}},
      {0.0f, 0, 0, {0, 1, 0, 0.8f}},
      {0.5f + 6.0f / 9, 4, 1, {1, 2, 0.5f, 0.8f}},
      {1.0f / 18, 0, 0, {0, 1, 0.5f, 0.8f}},
      {5.5f / 9, 5, 1, {2, 3, 0.5f, 0.8f}},
  };
  for (const Case& c : cases) {
    const CausticEffect::Step s = CausticEffect::Evaluate(c.timer, 9, 2, 0.8f);
    EXPECT_EQ(s.subStep, c.subStep) << c.timer;
    EXPECT_EQ(s.frame, c.frame) << c.timer;
    EXPECT_NEAR(s.lerp.x, c.lerp.x, 1e-4f);
    EXPECT_NEAR(s.lerp.y, c.lerp.y, 1e-4f);
    EXPECT_NEAR(s.lerp.z, c.lerp.z, 1e-3f) << c.timer;
    EXPECT_FLOAT_EQ(s.lerp.w, c.lerp.w);
  }
}

class HelpersTest : public VisualTest {};

TEST_F(HelpersTest, CausticEffectWritesTheRenderersPropertyBlock) {
  engine::SceneObject* o = world.CreateObject("water");
  auto* renderer = o->AddComponent<engine::MeshRenderer>();
  auto* caustic = o->AddComponent<CausticEffect>();
  engine::Texture2D f0(1, 1), f1(1, 1);
  caustic->m_frames = {&f0, &f1};
  caustic->m_offsetScaling = {0.5f, 0.25f, 2, 2};
  caustic->m_intensity = 0.7f;
  engine::FrameLoop loop(world);
  // With no time passed the clock stays at zero, so the block must hold the first frame's texture.
  loop.RunFrame(0);  // Start, then a frame of no time
  engine::MaterialPropertyBlock block;
  renderer->GetPropertyBlock(block);
  EXPECT_EQ(block.GetVector("_CausticTexSettings"), (Vec4{0.5f, 0.25f, 2, 2}));
  EXPECT_EQ(block.GetTexture("_CausticTex"), &f0);
  // Five frames of 0.1 s bring the clock to 0.5 s. The playback speed is left at the component's
  // default, so the expected texture and fraction depend on that default.
  for (int i = 0; i < 5; ++i) loop.RunFrame(0.1f);
  renderer->GetPropertyBlock(block);
  EXPECT_EQ(block.GetTexture("_CausticTex"), &f1);  // 0.5 s: sub-step 4
  EXPECT_NEAR(block.GetVector("_Lerp").z, 0.5f, 1e-3f);
  EXPECT_FLOAT_EQ(block.GetVector("_Lerp").w, 0.7f);
}

TEST_F(HelpersTest, PlayEffectSpawnsTheEffectOfTheLowDigitsUnderTheParentOfTheHundreds) {
  engine::Prefab plain(R"({"name": "plain"})");
  engine::Prefab sparks(R"({"name": "sparks", "components": [{"type": "ParticleSystem"}]})");
  engine::SceneObject* o = world.CreateObject("player");
  auto* player = o->AddComponent<ElementEffectPlayer>();
  // The four templates have indices 0 to 3, and only the last has a particle system, so the name
  // and play count below identify which one was spawned.
  player->Effects = {&plain, &plain, &plain, &sparks};
  for (int i = 0; i < 3; ++i) {
    engine::SceneObject* p = world.CreateObject("parent" + std::to_string(i));
    // Parents are shifted and scaled by 2 so that a spawned object keeping its world placement
    // would show other local values than zero position and unit scale.
    p->transform().SetPosition({10.0f * i, 0, 0});
    p->transform().SetLocalScale({2, 2, 2});
    player->EffectParents.emplace_back(&p->transform());
  }
  // 203 splits into 203 / 100 = 2 for the parent and 203 % 100 = 3 for the effect.
  engine::SceneObject* spawned = player->PlayEffect(203);
  ASSERT_NE(spawned, nullptr);
  EXPECT_EQ(spawned->name(), "sparks");
  EXPECT_EQ(spawned->transform().parent(), player->EffectParents[2].Get());
  EXPECT_EQ(spawned->transform().localPosition(), (engine::Vec3{0, 0, 0}));
  EXPECT_EQ(spawned->transform().localScale(), engine::Vec3::One());
  EXPECT_EQ(spawned->GetComponent<engine::ParticleSystem>()->playCount(), 1);
  // Missing templates or parents spawn nothing.
  for (int index : {4, 301, 99, -1}) EXPECT_EQ(player->PlayEffect(index), nullptr) << index;
}

TEST_F(HelpersTest, DestroyObjectAndAnimatorCloseOnLeavingItsState) {
  engine::SceneObject* target = world.CreateObject("target");
  engine::Ref<engine::SceneObject> ref(target);
  auto* d = world.CreateObject("destroyer")->AddComponent<DestroySceneObject>();
  d->obj = target;
  d->DestroyObject();
  // The reference is checked after the frame's end, by which time the destruction must have been
  // carried out and the reference must read as empty.
  world.EndFrame();
  EXPECT_FALSE(ref);
  d->DestroyObject();  // nothing left to destroy

  auto* animator = world.CreateObject("animated")->AddComponent<engine::Animator>();
  animator->AddState("Idle");
  // Close lasts 0.5 s and then moves on to Idle. After one frame of 0.3 s it is still playing;
  // after the second, at 0.6 s, it has been left, and leaving is what switches the animator off.
  animator->AddState("Close", 0.5f, "Idle");
  animator->AddBehaviour("Close", std::make_unique<AnimatorClose>());
  animator->SetEnabled(false);
  animator->SetEnabled(true);
  EXPECT_TRUE(animator->Play("Close"));
  EXPECT_TRUE(animator->enabled());  // entering does nothing
  engine::FrameLoop loop(world);
  loop.RunFrame(0.3f);
  EXPECT_TRUE(animator->enabled());
  loop.RunFrame(0.3f);  // the state ends and the machine moves on to Idle
  EXPECT_FALSE(animator->enabled());
  // A disabled animator refuses to play, even a state that exists.
  EXPECT_FALSE(animator->Play("Idle"));
}

TEST_F(HelpersTest, MultiImageButtonTintsEveryGraphicBelowItsTarget) {
  engine::SceneObject* root = world.CreateObject("button");
  auto* back = root->AddComponent<engine::Image>();
  engine::SceneObject* icon = world.CreateObject("icon", &root->transform());
  auto* iconImage = icon->AddComponent<engine::Image>();
  engine::SceneObject* hidden = world.CreateObject("hidden", &icon->transform());
  auto* label = hidden->AddComponent<engine::Text>();
  // The label sits on an inactive object two levels down. It must still be tinted, so the search
  // for graphics has to include inactive children.
  hidden->SetActive(false);
  auto* button = root->AddComponent<MultiImageButton>();
  // The multiplier scales every channel, alpha included: pressed red 0.8 × 0.5 = 0.4, and alpha 1
  // × 0.5 = 0.5.
  button->colors.colorMultiplier = 0.5f;
  button->colors.pressedColor = {0.8f, 0.6f, 0.4f, 1};
  button->targetGraphic = back;

  struct Case {
    engine::Selectable::SelectionState state;
    Color expected;
  };
  const Case cases[] = {
      {engine::Selectable::SelectionState::Pressed, {0.4f, 0.3f, 0.2f, 0.5f}},
      {engine::Selectable::SelectionState::Selected, {0.5f, 0.5f, 0.5f, 0.5f}},  // white × multiplier
      {engine::Selectable::SelectionState::Normal, {0.5f, 0.5f, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    // The true argument applies the tint at once, so the colours can be read without advancing any
    // tween.
    button->SetSelectionState(c.state, true);
    for (engine::Graphic* g : {static_cast<engine::Graphic*>(back), static_cast<engine::Graphic*>(iconImage), static_cast<engine::Graphic*>(label)}) {
      EXPECT_NEAR(g->color.r, c.expected.r, 1e-5f);
      EXPECT_NEAR(g->color.g, c.expected.g, 1e-5f);
      EXPECT_NEAR(g->color.b, c.expected.b, 1e-5f);
      EXPECT_NEAR(g->color.a, c.expected.a, 1e-5f);
    }
  }
  EXPECT_EQ(button->m_graphics.size(), 3u);

  // With a fade: halfway after half the fade duration (unscaled time).
  button->colors.fadeDuration = 0.2f;
  // Without the instant flag the tint fades. Red goes from the normal 0.5 to the pressed 0.4, so
  // 0.1 s into a fade of 0.2 s it stands at 0.45.
  button->SetSelectionState(engine::Selectable::SelectionState::Pressed);
  engine::Tweens::Advance(0.1f);
  EXPECT_NEAR(iconImage->color.r, 0.45f, 0.01f);

  // Another transition is refused with an error, and nothing changes.
  button->transition = engine::Selectable::Transition::SpriteSwap;
  // Earlier errors are dropped so that the count below covers the refused transition alone.
  errors.clear();
  // The fade above is only half done, but tweens move here only through Advance, so the colour
  // stays put unless the refused call changes it.
  const Color before = iconImage->color;
  button->SetSelectionState(engine::Selectable::SelectionState::Selected, true);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(iconImage->color, before);
}

}  // namespace
}  // namespace visual_test
