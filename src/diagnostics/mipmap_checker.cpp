/*
 * Walks a tree of scene objects and marks the skeleton-shader materials in it with a reference
 * texture chosen by texture size. Enable finds each slot's main texture, has ChooseMipmapReference
 * turn its size into an index, and stores the matching texture in the slot's property block.
 * Disable takes the same walk but only clears the keyword.
 */
#include "diagnostics/mipmap_checker.h"

#include "diagnostics/performance_info.h"
#include "engine/renderer.h"

namespace {

template <class Fn>
void ForEachRenderer(engine::Transform& t, Fn&& fn) {
  for (engine::Renderer* r : t.sceneObject()->GetComponents<engine::Renderer>()) fn(*r);
  for (engine::Transform* child : t.children()) ForEachRenderer(*child, fn);
}

}  // namespace

void MipmapChecker::Enable(engine::SceneObject* go) {
  if (!go) return;
  // The order has to match the indices ChooseMipmapReference returns, 0 for 128 up to 5 for 4096.
  engine::Texture2D* refs[6] = {m_tex128.Get(), m_tex256.Get(), m_tex512.Get(), m_tex1024.Get(), m_tex2048.Get(), m_tex4096.Get()};
  ForEachRenderer(go->transform(), [&](engine::Renderer& r) {
    for (size_t slot = 0; slot < r.sharedMaterials.size(); ++slot) {
      engine::Material* m = r.sharedMaterials[slot].Get();
      if (!m || m->shader != kSkeletonShader) continue;
      engine::MaterialPropertyBlock block;
      r.GetPropertyBlock(block, static_cast<int>(slot));
      // A texture set in the slot's overrides takes precedence over the material's own.
      engine::Texture2D* main = block.HasTexture("_MainTex") ? block.GetTexture("_MainTex") : m->GetTexture("_MainTex");
      if (!main) continue;
      const int index = ChooseMipmapReference(main->width(), main->height());
      if (index < 0) continue;
      block.SetTexture("_MipmapTex", refs[index]);
      r.SetPropertyBlock(block, static_cast<int>(slot));
      m->EnableKeyword("MIPMAP_PROFILING");
    }
  });
}

void MipmapChecker::Disable(engine::SceneObject* go) {
  if (!go) return;
  ForEachRenderer(go->transform(), [](engine::Renderer& r) {
    // No shader test here: the keyword is cleared on each material present, whichever shader it
    // uses now.
    for (const auto& ref : r.sharedMaterials)
      if (engine::Material* m = ref.Get()) m->DisableKeyword("MIPMAP_PROFILING");
  });
}
