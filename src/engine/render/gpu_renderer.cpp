#include "engine/render/gpu_renderer.h"

#include <algorithm>
#include <cmath>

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
  direct_ = false;
  SDL_SetRenderTarget(renderer_, frame_);
  Draw(world, width, height);
  return true;
}

bool GpuRenderer::RenderToOutput(World& world, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  direct_ = true;
  frameWidth_ = width;
  frameHeight_ = height;
  SDL_SetRenderTarget(renderer_, nullptr);
  Draw(world, width, height);
  return true;
}

void GpuRenderer::Draw(World& world, int width, int height) {
  ++frameNumber_;
  stats_ = {};
  const Camera* main = Camera::main();
  const Color clear = main ? main->backgroundColor : Color{0, 0, 0, 1};
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(renderer_, Byte(clear.r), Byte(clear.g), Byte(clear.b), Byte(clear.a));
  SDL_RenderClear(renderer_);
  // Geometry without a texture blends by the draw blend mode.
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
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
}

void GpuRenderer::Draw(const GraphicDraw& draw) {
  SDL_Texture* texture = TextureFor(draw.shade->texture);
  if (texture != batchTexture_) {
    Flush();
    batchTexture_ = texture;
  }
  if (draw.shader == "UI/Outline" && texture) {
    AddOutline(draw);
  } else {
    AddDefault(draw);
  }
}

void GpuRenderer::AddVertex(float x, float y, const SDL_Color& color, const Vec2& uv) {
  // uv0 counts from the bottom left; SDL's texture coordinates from the top
  // left, and SDL draws coordinates outside [0, 1] wrapped: the CPU clamps.
  vertices_.push_back({{x, y}, color, {std::clamp(uv.x, 0.0f, 1.0f), std::clamp(1 - uv.y, 0.0f, 1.0f)}});
}

void GpuRenderer::AddDefault(const GraphicDraw& draw) {
  const int base = static_cast<int>(vertices_.size());
  const Color& tint = draw.shade->tint;
  for (size_t i = 0; i < draw.vertexCount; ++i) {
    const ScreenVertex& v = draw.vertices[i];
    AddVertex(v.x, v.y, Tinted(v.data.color, tint), v.data.uv0);
  }
  for (size_t i = 0; i < draw.indexCount; ++i) indices_.push_back(base + static_cast<int>(draw.indices[i]));
}

namespace {

// The affine maps of one triangle: screen pixels per uv unit and per local unit.
struct TriangleMaps {
  float su[4];  // screen = su * uv (2x2, row major)
  float sl[4];  // screen = sl * local
  bool ok = false;
};

bool Inverse(const float m[4], float out[4]) {
  const float det = m[0] * m[3] - m[1] * m[2];
  if (!(std::fabs(det) > 1e-12f)) return false;
  out[0] = m[3] / det, out[1] = -m[1] / det, out[2] = -m[2] / det, out[3] = m[0] / det;
  return true;
}

void Multiply(const float a[4], const float b[4], float out[4]) {
  out[0] = a[0] * b[0] + a[1] * b[2];
  out[1] = a[0] * b[1] + a[1] * b[3];
  out[2] = a[2] * b[0] + a[3] * b[2];
  out[3] = a[2] * b[1] + a[3] * b[3];
}

TriangleMaps MapsOf(const GraphicDraw& d, uint32_t i0, uint32_t i1, uint32_t i2) {
  const ScreenVertex &a = d.vertices[i0], &b = d.vertices[i1], &c = d.vertices[i2];
  const UIVertex &la = d.local[i0], &lb = d.local[i1], &lc = d.local[i2];
  const float p[4] = {b.x - a.x, c.x - a.x, b.y - a.y, c.y - a.y};
  const float u[4] = {b.data.uv0.x - a.data.uv0.x, c.data.uv0.x - a.data.uv0.x, b.data.uv0.y - a.data.uv0.y, c.data.uv0.y - a.data.uv0.y};
  const float l[4] = {lb.position.x - la.position.x, lc.position.x - la.position.x, lb.position.y - la.position.y,
                      lc.position.y - la.position.y};
  TriangleMaps m;
  float ui[4], li[4];
  if (!Inverse(u, ui) || !Inverse(l, li)) return m;
  Multiply(p, ui, m.su);
  Multiply(p, li, m.sl);
  m.ok = true;
  return m;
}

}  // namespace

// The outline mesh widens each glyph's quad by the outline width and names the
// glyph's own uv rectangle in uv1..uv2; its quads come as two triangles each.
void GpuRenderer::AddOutline(const GraphicDraw& draw) {
  static const float kCos[12] = {1, 0.8660254f, 0.5f, 0, -0.5f, -0.8660254f, -1, -0.8660254f, -0.5f, 0, 0.5f, 0.8660254f};
  static const float kSin[12] = {0, 0.5f, 0.8660254f, 1, 0.8660254f, 0.5f, 0, -0.5f, -0.8660254f, -1, -0.8660254f, -0.5f};
  const ShadeTriangle& st = *draw.shade;
  const float width = st.values[0];
  for (size_t q = 0; q + 2 < draw.indexCount; q += 6) {
    const size_t count = std::min<size_t>(6, draw.indexCount - q);
    const TriangleMaps m = MapsOf(draw, draw.indices[q], draw.indices[q + 1], draw.indices[q + 2]);
    if (!m.ok) continue;
    // The glyph's own quad: each vertex moved to where its uv meets the glyph's rectangle.
    float x[6], y[6];
    Vec2 uv[6];
    for (size_t k = 0; k < count; ++k) {
      const ScreenVertex& v = draw.vertices[draw.indices[q + k]];
      const Vec2 lo = v.data.uv1, hi = v.data.uv2;
      uv[k] = v.data.uv0;
      if (hi.x > lo.x && hi.y > lo.y) uv[k] = {std::clamp(uv[k].x, lo.x, hi.x), std::clamp(uv[k].y, lo.y, hi.y)};
      const float du = uv[k].x - v.data.uv0.x, dv = uv[k].y - v.data.uv0.y;
      x[k] = v.x + m.su[0] * du + m.su[1] * dv;
      y[k] = v.y + m.su[2] * du + m.su[3] * dv;
    }
    auto emit = [&](float ox, float oy, bool outline) {
      const int base = static_cast<int>(vertices_.size());
      for (size_t k = 0; k < count; ++k) {
        const Color& c = draw.vertices[draw.indices[q + k]].data.color;
        const SDL_Color color = outline ? Tinted({st.color.r, st.color.g, st.color.b, st.color.a * c.a}, {1, 1, 1, 1}) : Tinted(c, st.tint);
        AddVertex(x[k] + ox, y[k] + oy, color, uv[k]);
        indices_.push_back(base + static_cast<int>(k));
      }
    };
    if (width > 0) {
      for (int t = 0; t < 12; ++t) {
        const float lx = kCos[t] * width, ly = kSin[t] * width;
        emit(m.sl[0] * lx + m.sl[1] * ly, m.sl[2] * lx + m.sl[3] * ly, true);
      }
    }
    emit(0, 0, false);
  }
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
  if (!direct_ && !frame_) return false;
  image.Reinitialize(frameWidth_, frameHeight_);
  SDL_SetRenderTarget(renderer_, direct_ ? nullptr : frame_);
  const int status = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, image.pixels().data(), frameWidth_ * 4);
  SDL_SetRenderTarget(renderer_, nullptr);
  return status == 0;
}

}  // namespace engine
