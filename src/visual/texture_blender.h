// Texture composition into render textures: a base image copied into the
// target, overlays drawn over its whole area in pixel coordinates (origin
// top left, the base's size). Each call makes the target current, restores
// the previous drawing matrix, leaves no render texture current and returns
// the target. New render textures are adopted by Resources: the caller
// destroys them (Resources::Destroy).
// Thread: main thread.
#pragma once

#include <vector>

#include "engine/render/render_texture.h"

class TextureBlender {
 public:
  static engine::RenderTexture* BlendTexture(engine::RenderTexture* texture, engine::Texture2D* src, engine::Texture2D* dest);
  // Into a new render texture of src's size without depth buffer (null without src).
  static engine::RenderTexture* BlendTexture(engine::Texture2D* src, engine::Texture2D* dest);
  // Target: texture, or a new one of mainTexture's size; without mainTexture the target is returned untouched.
  static engine::RenderTexture* BlendTexture(engine::RenderTexture* texture, engine::Texture2D* mainTexture,
                                             const std::vector<engine::Texture2D*>& textures);
  // Base: the first of textures; an empty list returns the target untouched.
  static engine::RenderTexture* BlendTexture(engine::RenderTexture* texture, const std::vector<engine::Texture2D*>& textures);
};
