// MipmapChecker on renderers: reference textures by size, skeleton materials only, the keyword on and off.
#include <gtest/gtest.h>

#include "diagnostics/cs_error_monitor.h"
#include "diagnostics/mipmap_checker.h"
#include "engine/component_registry.h"
#include "engine/scene.h"
#include "engine/renderer.h"
#include "engine/world.h"

namespace {

TEST(MipmapCheckerTest, EnableTintsSkeletonSlotsBySizeAndDisableSwitchesTheKeywordOff) {
  engine::World world;
  // The reference textures are told apart by address alone, so their content doesn't matter.
  engine::Texture2D refs[6];
  // Sizes are rounded down to the nearest reference: 1024 takes the 1024 texture, 1000 the 512 one
  // and 300 the 256 one. 100 lies below the smallest, 128, and gets none.
  engine::Texture2D big(1024, 1024), smaller(1000, 1000), tiny(100, 100), overridden(300, 300);
  engine::Material skeleton(MipmapChecker::kSkeletonShader), other("UI/Default"), tinySkeleton(MipmapChecker::kSkeletonShader);
  skeleton.SetTexture("_MainTex", &big);
  other.SetTexture("_MainTex", &big);
  tinySkeleton.SetTexture("_MainTex", &tiny);

  engine::SceneObject* root = world.CreateObject("root");
  auto* checker = root->AddComponent<MipmapChecker>();
  checker->m_tex128 = &refs[0];
  checker->m_tex256 = &refs[1];
  checker->m_tex512 = &refs[2];
  checker->m_tex1024 = &refs[3];
  checker->m_tex2048 = &refs[4];
  checker->m_tex4096 = &refs[5];
  auto* r = world.CreateObject("child", &root->transform())->AddComponent<engine::MeshRenderer>();
  // Slots 0 and 3 share one material, yet must end with different references, which works only
  // because the result is stored per slot.
  r->sharedMaterials = {&skeleton, &other, &tinySkeleton, &skeleton};
  engine::MaterialPropertyBlock slot3;
  slot3.SetTexture("_MainTex", &overridden);  // a per-slot override wins over the material
  r->SetPropertyBlock(slot3, 3);
  engine::Material smallerSkeleton(MipmapChecker::kSkeletonShader);
  smallerSkeleton.SetTexture("_MainTex", &smaller);
  // A renderer two levels below the root shows that Enable goes through the whole subtree, not
  // just direct children.
  auto* r2 = world.CreateObject("grandchild", &r->transform())->AddComponent<engine::MeshRenderer>();
  r2->sharedMaterials = {&smallerSkeleton};

  checker->Enable(root);
  struct Case {
    engine::Renderer* renderer;
    int slot;
    engine::Texture2D* expected;
  };
  // Slot 1 has the 1024 texture too, but its shader isn't the skeleton one. Slot 3 follows the 300
  // override, not the material's 1024.
  const Case cases[] = {{r, 0, &refs[3]}, {r, 1, nullptr}, {r, 2, nullptr}, {r, 3, &refs[1]}, {r2, 0, &refs[2]}};
  for (const Case& c : cases) {
    engine::MaterialPropertyBlock block;
    c.renderer->GetPropertyBlock(block, c.slot);
    EXPECT_EQ(block.GetTexture("_MipmapTex"), c.expected) << c.slot;
  }
  EXPECT_TRUE(skeleton.IsKeywordEnabled("MIPMAP_PROFILING"));
  EXPECT_TRUE(smallerSkeleton.IsKeywordEnabled("MIPMAP_PROFILING"));
  EXPECT_FALSE(other.IsKeywordEnabled("MIPMAP_PROFILING"));
  // The shader alone doesn't turn the keyword on: a texture too small for a reference leaves its
  // material untouched.
  EXPECT_FALSE(tinySkeleton.IsKeywordEnabled("MIPMAP_PROFILING"));

  checker->Disable(root);
  EXPECT_FALSE(skeleton.IsKeywordEnabled("MIPMAP_PROFILING"));
  EXPECT_FALSE(smallerSkeleton.IsKeywordEnabled("MIPMAP_PROFILING"));
  // Disable switches only the material keyword. The reference stays in the slot's property block.
  engine::MaterialPropertyBlock kept;
  r->GetPropertyBlock(kept, 0);
  EXPECT_EQ(kept.GetTexture("_MipmapTex"), &refs[3]);
  // The world is declared first and so would be destroyed last, after the textures and materials.
  // Emptying it here removes the renderers while what they point to still exists.
  world.DestroyAll();
}

}  // namespace

namespace {

TEST(MipmapCheckerTest, AScenePlacesItWithItsReferenceTextures) {
  engine::World world;
  // Both registrations come before loading, since the scene names its component by type text.
  engine::RegisterEngineComponents();
  RegisterDiagnosticsComponents();
  engine::Scene* scene = engine::SceneManager::LoadSceneFromJson(
      R"({"name": "Profiling", "objects": [{"name": "Checker", "components": [{"type": "MipmapChecker", "fields": )"
      R"({"m_tex512": {"asset": "Caustics/caustic_0"}}}]}]})",
      engine::LoadSceneMode::Single);
  ASSERT_NE(scene, nullptr);
  auto* checker = world.FindObjectOfType<MipmapChecker>();
  ASSERT_NE(checker, nullptr);
  ASSERT_NE(checker->m_tex512.Get(), nullptr);
  EXPECT_GT(checker->m_tex512->width(), 0);
  // A field the scene doesn't mention stays null.
  EXPECT_EQ(checker->m_tex128.Get(), nullptr);
  world.DestroyAll();
}

}  // namespace
