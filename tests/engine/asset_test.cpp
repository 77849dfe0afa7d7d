/*
 * Checks PNG round trips, resource path limits, tween timing and shader globals. Tweens and shader
 * globals are reached through static calls, so their state is shared between tests, and the tween
 * test clears leftovers before it starts. Tween progress is driven by the seconds passed to
 * Advance, which makes the halfway values predictable.
 */
#include <gtest/gtest.h>

#include "engine/asset.h"
#include "engine/shader.h"
#include "engine/tween.h"
#include "engine/ui.h"
#include "engine/world.h"

namespace engine {
namespace {

TEST(Texture, PngRoundTripKeepsPixels) {
  Texture2D t(3, 2);
  t.SetPixel(0, 0, {1, 0, 0, 1});
  t.SetPixel(2, 1, {0, 0, 1, 0.5f});
  std::vector<uint8_t> png = t.EncodeToPNG();
  ASSERT_GT(png.size(), 8u);
  Texture2D back;
  ASSERT_TRUE(back.LoadImage(png));
  EXPECT_EQ(back.width(), 3);
  EXPECT_EQ(back.height(), 2);
  EXPECT_EQ(back.pixels(), t.pixels());
}

TEST(Texture, BadPngLeavesTextureUnchanged) {
  Texture2D t(1, 1);
  // These seven bytes end before PNG's eight-byte signature is complete.
  EXPECT_FALSE(t.LoadImage({0x89, 'P', 'N', 'G', 0, 1, 2}));
  EXPECT_EQ(t.width(), 1);
}

TEST(Resources, PathsCannotLeaveTheResourcesFolder) {
  EXPECT_EQ(Resources::LoadText("../CMakeLists"), nullptr);
  EXPECT_EQ(Resources::LoadText("/etc/passwd"), nullptr);
}

TEST(Tween, ScaleAndFadeReachTargetsAndKillAllStops) {
  World world;
  SceneObject* o = world.CreateObject("o");
  Image* img = o->AddComponent<Image>();
  img->color.a = 0;
  Tweens::KillAll();
  Tweens::Advance(0);
  bool done = false;
  int id = Tweens::Scale(&o->transform(), {2, 2, 2}, 0.5f);
  Tweens::OnComplete(id, [&] { done = true; });
  Tweens::Fade(img, 0.7f, 0.5f);
  // Half of the 0.5 s has passed, so scale is 1.5 on its way from 1 to 2 and alpha is 0.35 on its
  // way from 0 to 0.7.
  Tweens::Advance(0.25f);
  EXPECT_NEAR(o->transform().localScale().x, 1.5f, 1e-5);
  EXPECT_NEAR(img->alpha(), 0.35f, 1e-5);
  // The total of 0.75 s overshoots the duration, so values must stop at their targets.
  Tweens::Advance(0.5f);
  EXPECT_NEAR(o->transform().localScale().x, 2.0f, 1e-5);
  EXPECT_NEAR(img->alpha(), 0.7f, 1e-5);
  EXPECT_TRUE(done);
  Tweens::Fade(img, 0, 1);
  Tweens::KillAll();
  Tweens::Advance(0.5f);
  EXPECT_NEAR(img->alpha(), 0.7f, 1e-5);
  EXPECT_EQ(Tweens::ActiveCount(), 0);
}

TEST(Shader, GlobalsReadBackAndDestroyedTextureReadsNone) {
  auto* tex = Resources::Adopt(std::make_unique<Texture2D>(1, 1));
  Shader::SetGlobalTexture("_T", tex);
  Shader::SetGlobalVector("_V", {1, 2, 3, 4});
  EXPECT_EQ(Shader::GetGlobalTexture("_T"), tex);
  EXPECT_EQ(Shader::GetGlobalVector("_V"), (Vec4{1, 2, 3, 4}));
  Resources::Destroy(tex);
  EXPECT_EQ(Shader::GetGlobalTexture("_T"), nullptr);
}

}  // namespace
}  // namespace engine
