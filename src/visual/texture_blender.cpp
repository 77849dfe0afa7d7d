/*
 * Flattens a base texture and a list of overlays into one render texture. The public overloads
 * differ in how they choose the target, the base and the overlays; Compose does the drawing.
 * Overlays are drawn in list order, so later ones land on top.
 */
#include "visual/texture_blender.h"

#include <span>

using engine::GL;
using engine::Graphics;
using engine::RenderTexture;
using engine::Texture2D;

namespace {

RenderTexture* Compose(RenderTexture* target, Texture2D* base, std::span<Texture2D* const> overlays) {
  if (!target || !base) return target;
  RenderTexture::SetActive(target);
  Graphics::Blit(base, target);
  const float w = static_cast<float>(base->width()), h = static_cast<float>(base->height());
  GL::PushMatrix();
  // Passing h as the bottom and 0 as the top makes y grow downward. The units are the base's
  // pixels even when the target has another size.
  GL::LoadPixelMatrix(0, w, h, 0);
  for (Texture2D* overlay : overlays)
    if (overlay) Graphics::DrawTexture({0, 0, w, h}, overlay);
  GL::PopMatrix();
  RenderTexture::SetActive(nullptr);
  return target;
}

// like must not be null when texture is; both callers check it first.
RenderTexture* SizedLike(RenderTexture* texture, const Texture2D* like) {
  return texture ? texture : RenderTexture::Create(like->width(), like->height(), 0);
}

}  // namespace

RenderTexture* TextureBlender::BlendTexture(RenderTexture* texture, Texture2D* src, Texture2D* dest) {
  Texture2D* overlay[1] = {dest};
  // A null dest becomes an empty span, so the result is the base alone.
  return Compose(texture, src, std::span<Texture2D* const>(overlay, dest ? 1 : 0));
}

RenderTexture* TextureBlender::BlendTexture(Texture2D* src, Texture2D* dest) {
  if (!src) return nullptr;
  return BlendTexture(RenderTexture::Create(src->width(), src->height(), 0), src, dest);
}

RenderTexture* TextureBlender::BlendTexture(RenderTexture* texture, Texture2D* mainTexture, const std::vector<Texture2D*>& textures) {
  if (!mainTexture) return texture;
  return Compose(SizedLike(texture, mainTexture), mainTexture, textures);
}

RenderTexture* TextureBlender::BlendTexture(RenderTexture* texture, const std::vector<Texture2D*>& textures) {
  if (textures.empty() || !textures.front()) return texture;
  // The first entry is the base and is left out of the overlays, or it would be drawn twice. The
  // emptiness check above makes subspan(1) valid.
  return Compose(SizedLike(texture, textures.front()), textures.front(), std::span<Texture2D* const>(textures).subspan(1));
}
