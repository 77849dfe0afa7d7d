// MipmapChecker: a debugging aid that tints skeletal-animation textures by
// their size. Enable(go) gives every slot of every renderer under `go` whose
// material uses the skeleton shader the reference texture for its main
// texture's size ("_MipmapTex" in the slot's property overrides) and switches
// "MIPMAP_PROFILING" on in the slot's shared material; Disable(go) switches
// the keyword off again (the overrides stay).
// Thread: main thread.
#pragma once

#include "engine/asset.h"
#include "engine/scene_object.h"

class MipmapChecker : public engine::Component {
 public:
  // The skeletal-animation package's skeleton shader, recognised by name.
  static constexpr const char* kSkeletonShader = "Spine/Skeleton";

  engine::Ref<engine::Texture2D> m_tex128, m_tex256, m_tex512, m_tex1024, m_tex2048, m_tex4096;

  void Enable(engine::SceneObject* go);
  void Disable(engine::SceneObject* go);
};
