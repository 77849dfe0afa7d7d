/*
 * Checks the visual helpers: the caustic animation that feeds global shader values, the eased
 * progress bar, the formatting of download sizes and the loading background. Time is set or
 * stepped by hand where motion matters, so the results do not depend on real time. The background
 * test also follows its sprites until they are unloaded.
 */
#include "boot_fixture.h"
#include "engine/shader.h"
#include "visual/ease_slider.h"

namespace {

// Each texture carries three frames, so two textures make a cycle of six. The frame number is time
// times nine, wrapped at six; dividing by three picks the texture and the remainder gives lerp.x.
// At 0.5 s, 4.5 means frame 4: second texture, x 1, y 2, and a blend of 0.5 in z.
TEST_F(BootTest, CausticsCycleSixFramesOverTwoTexturesAtNineFps) {
  engine::SceneObject* o = world.CreateObject("g");
  auto* g = o->AddComponent<GraphicsSettings>();
  auto* t0 = engine::Resources::Adopt(std::make_unique<engine::Texture2D>(1, 1));
  auto* t1 = engine::Resources::Adopt(std::make_unique<engine::Texture2D>(1, 1));
  g->m_causticTextures = {t0, t1};
  g->m_causticScalingOffset = {2, 3, 0.5f, 0.25f};
  // The seventh entry repeats the first, to cover the wrap.
  const struct {
    engine::Texture2D* texture;
    float first;
  } want[] = {{t0, 0}, {t0, 1}, {t0, 2}, {t1, 0}, {t1, 1}, {t1, 2}, {t0, 0}};
  for (int frame = 0; frame < 7; ++frame) {
    // Staying away from the frame edges keeps float rounding from picking a neighbouring frame.
    g->m_causticTime = (frame + 0.5f) / 9.0f;  // the middle of each caustic frame
    g->ApplyCaustics();
    SCOPED_TRACE(frame);
    EXPECT_EQ(engine::Shader::GetGlobalTexture("_CausticTex"), want[frame].texture);
    engine::Vec4 lerp = engine::Shader::GetGlobalVector("_CausticLerp");
    EXPECT_FLOAT_EQ(lerp.x, want[frame].first);
    EXPECT_FLOAT_EQ(lerp.y, want[frame].first + 1);
    EXPECT_NEAR(lerp.z, 0.5f, 1e-3);
    EXPECT_FLOAT_EQ(lerp.w, 1.0f);
  }
  EXPECT_EQ(engine::Shader::GetGlobalVector("_CausticTex_ST"), (engine::Vec4{2, 3, 0.5f, 0.25f}));
  // The shader values are global and would outlive the component, so disabling it has to clear
  // them.
  g->SetEnabled(false);
  EXPECT_EQ(engine::Shader::GetGlobalTexture("_CausticTex"), nullptr);
  EXPECT_EQ(engine::Shader::GetGlobalVector("_CausticLerp"), (engine::Vec4{0, 0, 0, 0}));
}

TEST_F(BootTest, CausticTimeKeepsGrowingWithFrameTime) {
  auto* g = world.CreateObject("g")->AddComponent<GraphicsSettings>();
  g->m_causticTextures = {engine::Resources::Adopt(std::make_unique<engine::Texture2D>(1, 1))};
  // 120 frames of 0.05 s make 6 s, which is nine full cycles of six frames, so the time is not
  // wrapped at the end of a cycle.
  for (int i = 0; i < 120; ++i) loop.RunFrame(0.05f);
  EXPECT_NEAR(g->m_causticTime, 6.0f, 1e-3);
}

// The shown value runs on past a target of 0.5 and stops at 0.9. Only a target of 1 lets it go
// further.
TEST_F(BootTest, EaseSliderHoldsAtNinetyThenRunsToTheEnd) {
  engine::SceneObject* o = world.CreateObject("bar");
  auto* slider = o->AddComponent<engine::Slider>();
  auto* ease = o->AddComponent<EaseSlider>();
  int caughtUp = 0;
  ease->consistencyCallback = [&](float) { ++caughtUp; };
  ease->SetValue(0.5f);
  // About 33 seconds of steps, ample for the bar to come to rest.
  for (int i = 0; i < 2000; ++i) ease->Step(1.0f / 60);
  EXPECT_NEAR(slider->value(), 0.9f, 1e-4);
  EXPECT_GT(caughtUp, 0);
  caughtUp = 0;
  ease->SetValue(1.0f);
  int frames = 0;
  // The limit of 100 keeps a bar that stalls from hanging the test.
  while (slider->value() < 1.0f && frames < 100) {
    ease->Step(1.0f / 60);
    ++frames;
  }
  // Going from 0.9 to 1 takes about 0.1 s, which is six steps of 1/60 s, or seven when rounding
  // leaves a remainder.
  EXPECT_GE(frames, 6);
  EXPECT_LE(frames, 7);
  EXPECT_LE(caughtUp, 1);  // at most on the frame that reaches the end
  caughtUp = 0;
  ease->Step(1.0f / 60);
  ease->Step(1.0f / 60);
  // Once the bar has arrived, the callback runs on every step and not just once.
  EXPECT_EQ(caughtUp, 2);
}

TEST_F(BootTest, EaseSliderClampsTargetsAndZeroHaltsTheDisplay) {
  engine::SceneObject* o = world.CreateObject("bar");
  auto* slider = o->AddComponent<engine::Slider>();
  auto* ease = o->AddComponent<EaseSlider>();
  ease->SetValue(1.7f);
  EXPECT_EQ(ease->GetValue(), 1.0f);
  ease->SetValue(-0.2f);
  EXPECT_EQ(ease->GetValue(), 0.0f);
  // A target of zero keeps the bar still, whereas 0.5 would let it creep towards 0.9.
  ease->Step(1.0f / 60);
  EXPECT_EQ(slider->value(), 0.0f);
  ease->SetValue(0.5f);
  ease->Step(0);  // no time, no movement
  EXPECT_EQ(slider->value(), 0.0f);
}

TEST_F(BootTest, DownloadSizeForDisplay) {
  // Sizes up to and including 1048576 bytes stay in KB, so that value shows as 1024.0 KB and one
  // byte more as 1.0 MB. Values are rounded to one decimal with ties going to the even digit: 0.25
  // becomes 0.2 and 0.35 becomes 0.4.
  const struct {
    double bytes;
    double value;
    const char* unit;
  } cases[] = {{1024, 1.0, "KB"}, {1536, 1.5, "KB"}, {1048576, 1024.0, "KB"}, {1048577, 1.0, "MB"}, {2097152, 2.0, "MB"},
               {1024 * 0.25, 0.2, "KB"}, {1024 * 0.35, 0.4, "KB"}};
  for (const auto& c : cases) {
    std::string unit;
    EXPECT_DOUBLE_EQ(services->GetFormattedDownloadSize(c.bytes, unit), c.value) << c.bytes;
    EXPECT_EQ(unit, c.unit);
  }
}

}  // namespace

namespace {

TEST_F(BootTest, LoadingBackgroundTakesBuiltInSpritesAndUnloadsThemOnDestruction) {
  engine::SceneObject* bg = world.CreateObject("bg");
  auto* bgImage = bg->AddComponent<engine::Image>();
  engine::SceneObject* title = world.CreateObject("title", &bg->transform());
  auto* titleImage = title->AddComponent<engine::Image>();
  auto* loading = [&] {
    // Holds back the component's awake step until the lambda returns, so that it sees the three
    // fields set below. Without the batch it would run inside AddComponent, with the fields still
    // empty.
    engine::World::AwakeBatch batch(world);
    auto* l = bg->AddComponent<LoadingBackground>();
    l->m_bgTrans = &bg->transform();
    l->m_title = titleImage;
    l->m_bgImageName = "Loading/loading_bg";
    return l;
  }();
  ASSERT_NE(loading, nullptr);
  ASSERT_TRUE(bgImage->sprite);
  ASSERT_TRUE(titleImage->sprite);
  // Taken before the destruction, since the images lose their sprites then. These references show
  // that the assets themselves are gone and not merely detached.
  engine::Ref<engine::Sprite> bgSprite = bgImage->sprite;
  engine::Ref<engine::Texture2D> bgTexture = bgImage->sprite->texture();
  EXPECT_EQ(title->GetComponent<engine::RectTransform>()->sizeDelta, (engine::Vec2{48, 16}));
  world.Destroy(loading);
  Frames(1);
  EXPECT_FALSE(bgImage->sprite);
  EXPECT_FALSE(titleImage->sprite);
  EXPECT_FALSE(bgSprite);
  EXPECT_FALSE(bgTexture);
}

}  // namespace
