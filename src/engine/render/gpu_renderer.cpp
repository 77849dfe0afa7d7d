#include "engine/render/gpu_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/render/camera.h"
#include "engine/render/render_pipeline.h"
#include "engine/ui.h"
#include "engine/world.h"

namespace engine {
namespace {

// Textures not drawn for this many frames leave the GPU.
constexpr uint64_t kUnusedFrames = 300;
// The atlas of baked outlined glyphs: its side at most, and a glyph's baked
// side at most (a larger one is baked at every second, third... texel).
constexpr int kOutlineAtlasSide = 2048;
constexpr int kOutlineCellSide = 1024;

uint8_t Byte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

SDL_Color Tinted(const Color& c, const Color& tint) {
  return {Byte(c.r * tint.r), Byte(c.g * tint.g), Byte(c.b * tint.b), Byte(c.a * tint.a)};
}

uint32_t Bytes(const Color& c) {
  return static_cast<uint32_t>(Byte(c.r)) | static_cast<uint32_t>(Byte(c.g)) << 8 | static_cast<uint32_t>(Byte(c.b)) << 16 |
         static_cast<uint32_t>(Byte(c.a)) << 24;
}

uint32_t Bits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

}  // namespace

GpuRenderer::GpuRenderer(SDL_Renderer* renderer) : renderer_(renderer) {}

GpuRenderer::~GpuRenderer() {
  for (auto& [id, cached] : textures_) SDL_DestroyTexture(cached.texture);
  if (outlineAtlas_) SDL_DestroyTexture(outlineAtlas_);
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
    CameraPicture picture = PictureOf(camera, width, height);
    if (picture.needsCpu) {
      // The passes read the camera's target: the CPU draws the frame so far.
      // Passes that cache their result now have it, to be drawn as later
      // frames draw it; otherwise the GPU shows the CPU's frame.
      if (!RenderPipeline::RenderThrough(world, cpuFrame_, width, height, &camera)) return;
      picture = PictureOf(camera, width, height);
      if (picture.needsCpu) return DrawOverFrame(&cpuFrame_);
    }
    if (picture.replaces) DrawOverFrame(picture.replaces);
    if (!picture.afterCanvases)
      add(UIRenderer::DrawCanvases(world, width, height, [drawing](const Canvas& c) { return RenderPipeline::DrawnBy(c, drawing); }, *this));
  });
  add(UIRenderer::DrawCanvases(world, width, height, &RenderPipeline::DrawnOver, *this));
  Flush();
  if (frameNumber_ % kUnusedFrames == 0) DropUnused();
}

// The camera's passes as the GPU can follow them: the last picture that
// replaces the target wins; one pass that reads the target needs the CPU.
GpuRenderer::CameraPicture GpuRenderer::PictureOf(Camera& camera, int width, int height) {
  RenderingData data;
  RenderPipeline::CollectPasses(camera, passes_, data, width, height);
  CameraPicture picture;
  for (const ScriptableRenderPass* pass : passes_.passes()) {
    const Texture2D* replaces = nullptr;
    switch (pass->Foresee(data, replaces)) {
      case ScriptableRenderPass::Outcome::Nothing:
        break;
      case ScriptableRenderPass::Outcome::Replaces:
        if (!replaces) break;
        picture.replaces = replaces;
        picture.afterCanvases = pass->renderPassEvent >= RenderPipeline::kCanvasesDrawn;
        break;
      case ScriptableRenderPass::Outcome::NeedsTarget:
        picture.needsCpu = true;
        break;
    }
  }
  passes_.ClearPasses();
  return picture;
}

// As the CPU's blit over the camera target: stretched, filtered, replacing every channel.
void GpuRenderer::DrawOverFrame(const Texture2D* picture) {
  Flush();
  SDL_Texture* texture = TextureFor(picture);
  if (!texture) return;
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
  SDL_RenderCopy(renderer_, texture, nullptr, nullptr);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  ++stats_.pictures;
}

void GpuRenderer::Draw(const GraphicDraw& draw) {
  const Texture2D* texture = draw.shade->texture;
  if (draw.shader == "UI/Outline" && texture && texture->width() > 0 && texture->height() > 0 && EnsureOutlineAtlas())
    return AddOutline(draw);
  UseTexture(TextureFor(draw.shade->texture));
  AddDefault(draw);
}

void GpuRenderer::UseTexture(SDL_Texture* texture) {
  if (texture == batchTexture_) return;
  Flush();
  batchTexture_ = texture;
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

void GpuRenderer::AddOutline(const GraphicDraw& draw) {
  for (size_t i = 0; i + 2 < draw.indexCount; i += 3) AddOutlineTriangle(draw, draw.indices[i], draw.indices[i + 1], draw.indices[i + 2]);
}

// Each triangle is drawn from the baked colours of the CPU program over its
// uv0 rectangle, for the triangle's glyph (uv1..uv2), scale and colour: the
// two triangles of a glyph's quad share one baked glyph.
void GpuRenderer::AddOutlineTriangle(const GraphicDraw& draw, uint32_t i0, uint32_t i1, uint32_t i2) {
  const ShadeTriangle& st = *draw.shade;
  const Texture2D& texture = *st.texture;
  const float w = static_cast<float>(texture.width()), h = static_cast<float>(texture.height());
  const ScreenVertex* v[3] = {&draw.vertices[i0], &draw.vertices[i1], &draw.vertices[i2]};
  // Texel coordinates (rows from the top) of the three corners.
  float tx[3], ty[3];
  for (int k = 0; k < 3; ++k) {
    tx[k] = v[k]->data.uv0.x * w;
    ty[k] = (1 - v[k]->data.uv0.y) * h;
  }
  const float minX = std::min({tx[0], tx[1], tx[2]}), maxX = std::max({tx[0], tx[1], tx[2]});
  const float minY = std::min({ty[0], ty[1], ty[2]}), maxY = std::max({ty[0], ty[1], ty[2]});
  if (!(maxX - minX < 1e6f && maxY - minY < 1e6f)) return;
  Vec2 duvdx, duvdy;
  UIRenderer::UvGradients(draw.local[i0], draw.local[i1], draw.local[i2], duvdx, duvdy);
  ShadePixel at = v[0]->data;
  for (int k = 1; k < 3; ++k) {
    const Color& c = v[k]->data.color;
    at.color = {at.color.r + c.r, at.color.g + c.g, at.color.b + c.b, at.color.a + c.a};
  }
  at.color = {at.color.r / 3, at.color.g / 3, at.color.b / 3, at.color.a / 3};

  OutlineKey key;
  key.texture = texture.InstanceId();
  key.version = texture.version();
  const Vec2 lo = at.uv1, hi = at.uv2;
  key.glyph[0] = static_cast<int32_t>(std::floor(lo.x * w)), key.glyph[1] = static_cast<int32_t>(std::floor((1 - hi.y) * h));
  key.glyph[2] = static_cast<int32_t>(std::ceil(hi.x * w)), key.glyph[3] = static_cast<int32_t>(std::ceil((1 - lo.y) * h));
  const int x0 = static_cast<int>(std::floor(minX)), y0 = static_cast<int>(std::floor(minY));
  const int spanX = static_cast<int>(std::ceil(maxX)) - x0, spanY = static_cast<int>(std::ceil(maxY)) - y0;
  key.step = std::max(1, (std::max(spanX, spanY) + kOutlineCellSide - 3) / (kOutlineCellSide - 2));
  // One baked point of margin all round, so the GPU's filtering never reaches a neighbour in the atlas.
  key.region[0] = x0 - key.step;
  key.region[1] = y0 - key.step;
  key.region[2] = (spanX + key.step - 1) / key.step + 2;
  key.region[3] = (spanY + key.step - 1) / key.step + 2;
  key.width = Bits(st.values[0]);
  key.texelsPerUnit = static_cast<uint32_t>(std::lround(std::min(std::hypot(duvdx.x * w, duvdx.y * h) * 1024.0f, 4e9f)));
  key.color = Bytes(at.color);
  key.tint = Bytes(st.tint);
  key.outline = Bytes(st.color);
  const OutlineCell* cell = OutlineCellFor(key, draw, at, duvdx, duvdy);
  if (!cell) return;
  UseTexture(outlineAtlas_);
  const float side = static_cast<float>(outlineAtlasSize_), step = static_cast<float>(key.step);
  const int base = static_cast<int>(vertices_.size());
  for (int k = 0; k < 3; ++k) {
    const float u = (static_cast<float>(cell->x) + (tx[k] - static_cast<float>(key.region[0])) / step) / side;
    const float vv = (static_cast<float>(cell->y) + (ty[k] - static_cast<float>(key.region[1])) / step) / side;
    vertices_.push_back({{v[k]->x, v[k]->y}, {255, 255, 255, 255}, {u, vv}});
    indices_.push_back(base + k);
  }
}

size_t GpuRenderer::OutlineKeyHash::operator()(const OutlineKey& key) const {
  static_assert(std::has_unique_object_representations_v<OutlineKey>);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&key);
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = 0; i < sizeof key; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return static_cast<size_t>(hash);
}

bool GpuRenderer::EnsureOutlineAtlas() {
  if (outlineAtlas_) return true;
  SDL_RendererInfo info{};
  int side = kOutlineAtlasSide;
  if (SDL_GetRendererInfo(renderer_, &info) == 0 && info.max_texture_width > 0)
    side = std::min({side, info.max_texture_width, info.max_texture_height});
  outlineAtlas_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, side, side);
  if (!outlineAtlas_) return false;
  outlineAtlasSize_ = side;
  SDL_SetTextureScaleMode(outlineAtlas_, SDL_ScaleModeLinear);
  // Premultiplied colours filter without dark fringes where the outline fades out.
  const SDL_BlendMode premultiplied =
      SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD, SDL_BLENDFACTOR_ONE,
                                 SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD);
  outlinePremultiplied_ = SDL_SetTextureBlendMode(outlineAtlas_, premultiplied) == 0;
  if (!outlinePremultiplied_) SDL_SetTextureBlendMode(outlineAtlas_, SDL_BLENDMODE_BLEND);
  return true;
}

// The baked glyph for `key`, baked now when the atlas lacks it; null when it cannot be placed.
const GpuRenderer::OutlineCell* GpuRenderer::OutlineCellFor(const OutlineKey& key, const GraphicDraw& draw, const ShadePixel& at,
                                                            const Vec2& duvdx, const Vec2& duvdy) {
  if (auto it = outlineCells_.find(key); it != outlineCells_.end()) return &it->second;
  const int columns = key.region[2], rows = key.region[3];
  OutlineCell cell;
  if (!PlaceOutlineCell(columns, rows, cell)) {
    // Full: the batch drawn so far goes out before its glyphs are dropped.
    if (batchTexture_ == outlineAtlas_) Flush();
    outlineCells_.clear();
    shelfX_ = shelfY_ = shelfHeight_ = 0;
    if (!PlaceOutlineCell(columns, rows, cell)) return nullptr;
  }
  ShadeTriangle st = *draw.shade;
  st.duvdx = duvdx;
  st.duvdy = duvdy;
  shaded_.resize(static_cast<size_t>(columns) * rows);
  UIRenderer::ShadeGrid(draw.shader, st, at, key.region[0], key.region[1], key.step, columns, rows, shaded_.data());
  shadedBytes_.resize(shaded_.size() * 4);
  uint8_t* out = shadedBytes_.data();
  for (const Color& c : shaded_) {
    const float a = std::clamp(c.a, 0.0f, 1.0f);
    if (outlinePremultiplied_) {
      *out++ = Byte(c.r * a), *out++ = Byte(c.g * a), *out++ = Byte(c.b * a);
    } else {
      // Transparent texels take the outline's colour, so filtering towards them does not darken the edge.
      const Color& rgb = a > 0 ? c : st.color;
      *out++ = Byte(rgb.r), *out++ = Byte(rgb.g), *out++ = Byte(rgb.b);
    }
    *out++ = Byte(a);
  }
  const SDL_Rect rect{cell.x, cell.y, columns, rows};
  SDL_UpdateTexture(outlineAtlas_, &rect, shadedBytes_.data(), columns * 4);
  ++outlineBakes_;
  return &outlineCells_.emplace(key, cell).first->second;
}

// Shelves of rows: a glyph goes right of the last one, or on a new shelf below.
bool GpuRenderer::PlaceOutlineCell(int columns, int rows, OutlineCell& cell) {
  if (columns > outlineAtlasSize_ || rows > outlineAtlasSize_) return false;
  if (shelfX_ + columns > outlineAtlasSize_) {
    shelfY_ += shelfHeight_;
    shelfX_ = shelfHeight_ = 0;
  }
  if (shelfY_ + rows > outlineAtlasSize_) return false;
  cell = {shelfX_, shelfY_};
  shelfX_ += columns;
  shelfHeight_ = std::max(shelfHeight_, rows);
  return true;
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
