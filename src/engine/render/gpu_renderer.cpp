#include "engine/render/gpu_renderer.h"

#include <algorithm>

#include "engine/render/camera.h"
#include "engine/render/render_pipeline.h"
#include "engine/ui.h"
#include "engine/world.h"

namespace engine {
namespace {

// Textures not drawn for this many frames leave the GPU.
constexpr uint64_t kUnusedFrames = 300;

uint8_t Byte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

SDL_Color Tinted(const Color& c, const Color& tint) {
  return {Byte(c.r * tint.r), Byte(c.g * tint.g), Byte(c.b * tint.b), Byte(c.a * tint.a)};
}

}  // namespace

GpuRenderer::GpuRenderer(SDL_Renderer* renderer) : renderer_(renderer) {}

GpuRenderer::~GpuRenderer() {
  for (auto& [id, cached] : textures_) SDL_DestroyTexture(cached.texture);
  if (frame_) SDL_DestroyTexture(frame_);
}

bool GpuRenderer::EnsureFrame(int width, int height) {
  if (frame_ && frameWidth_ == width && frameHeight_ == height) return true;
  if (frame_) SDL_DestroyTexture(frame_);
  frame_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, width, height);
  if (!frame_) return false;
  SDL_SetTextureBlendMode(frame_, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(frame_, SDL_ScaleModeLinear);
  frameWidth_ = width;
  frameHeight_ = height;
  return true;
}

bool GpuRenderer::Render(World& world, int width, int height) {
  if (width <= 0 || height <= 0 || !EnsureFrame(width, height)) return false;
  ++frameNumber_;
  stats_ = {};
  SDL_SetRenderTarget(renderer_, frame_);
  const Camera* main = Camera::main();
  const Color clear = main ? main->backgroundColor : Color{0, 0, 0, 1};
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(renderer_, Byte(clear.r), Byte(clear.g), Byte(clear.b), Byte(clear.a));
  SDL_RenderClear(renderer_);
  auto add = [this](const UIRenderer::Stats& s) {
    stats_.graphics += s.graphics;
    stats_.triangles += s.triangles;
  };
  world.ForEachComponent<Camera>([&](Camera& camera) {
    if (!camera.isActiveAndEnabled()) return;
    const Camera* drawing = &camera;
    add(UIRenderer::DrawCanvases(world, width, height, [drawing](const Canvas& c) { return RenderPipeline::DrawnBy(c, drawing); }, *this));
  });
  add(UIRenderer::DrawCanvases(world, width, height, &RenderPipeline::DrawnOver, *this));
  Flush();
  if (frameNumber_ % kUnusedFrames == 0) DropUnused();
  return true;
}

void GpuRenderer::Draw(const GraphicDraw& draw) {
  SDL_Texture* texture = TextureFor(draw.shade->texture);
  if (texture != batchTexture_) {
    Flush();
    batchTexture_ = texture;
  }
  const int base = static_cast<int>(vertices_.size());
  const Color& tint = draw.shade->tint;
  for (size_t i = 0; i < draw.vertexCount; ++i) {
    const ScreenVertex& v = draw.vertices[i];
    // uv0 counts from the bottom left; SDL's texture coordinates from the top left.
    vertices_.push_back({{v.x, v.y}, Tinted(v.data.color, tint), {v.data.uv0.x, 1 - v.data.uv0.y}});
  }
  for (size_t i = 0; i < draw.indexCount; ++i) indices_.push_back(base + static_cast<int>(draw.indices[i]));
}

void GpuRenderer::Flush() {
  if (!indices_.empty())
    SDL_RenderGeometry(renderer_, batchTexture_, vertices_.data(), static_cast<int>(vertices_.size()), indices_.data(),
                       static_cast<int>(indices_.size()));
  vertices_.clear();
  indices_.clear();
  batchTexture_ = nullptr;
}

SDL_Texture* GpuRenderer::TextureFor(const Texture2D* texture) {
  if (!texture || texture->width() == 0 || texture->height() == 0) return nullptr;
  Cached& c = textures_[texture->InstanceId()];
  c.usedInFrame = frameNumber_;
  if (c.texture && c.version == texture->version() && c.width == texture->width() && c.height == texture->height())
    return c.texture;
  if (c.texture && (c.width != texture->width() || c.height != texture->height())) {
    SDL_DestroyTexture(c.texture);
    c.texture = nullptr;
  }
  if (!c.texture) {
    c.texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, texture->width(), texture->height());
    if (!c.texture) return nullptr;
    SDL_SetTextureBlendMode(c.texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(c.texture, SDL_ScaleModeLinear);
    c.width = texture->width();
    c.height = texture->height();
  }
  // A texture changed while a batch that uses it waits must not change under that batch.
  if (c.texture == batchTexture_) Flush();
  SDL_UpdateTexture(c.texture, nullptr, texture->pixels().data(), texture->width() * 4);
  c.version = texture->version();
  ++uploads_;
  return c.texture;
}

void GpuRenderer::DropUnused() {
  for (auto it = textures_.begin(); it != textures_.end();) {
    const bool gone = Object::Find(it->first) == nullptr;
    if (gone || frameNumber_ - it->second.usedInFrame >= kUnusedFrames) {
      SDL_DestroyTexture(it->second.texture);
      it = textures_.erase(it);
    } else {
      ++it;
    }
  }
}

bool GpuRenderer::ReadBack(Texture2D& image) {
  if (!frame_) return false;
  image.Reinitialize(frameWidth_, frameHeight_);
  SDL_SetRenderTarget(renderer_, frame_);
  const int status = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, image.pixels().data(), frameWidth_ * 4);
  SDL_SetRenderTarget(renderer_, nullptr);
  return status == 0;
}

}  // namespace engine
