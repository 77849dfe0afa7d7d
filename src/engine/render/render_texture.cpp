/*
 * Does the pixel work of render textures on the CPU: plain and material blits, alpha-blended
 * texture drawing and a pool of temporaries. DrawTexture is given neither target nor matrix; it
 * reads the active render texture and the current matrix, so SetActive and the wanted GL matrix
 * must be in place before it. The blits ignore both and work on the textures passed in. The pool,
 * the programs, the matrix stack and the counters are process-wide and unlocked.
 */
#include "engine/render/render_texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/ui_renderer.h"

namespace engine {
namespace {

// Immortal: pooled textures and programs are used until the process ends.
struct TemporaryPool {
  // A temporary sits in one of these two lists. Moving its unique_ptr between them leaves the
  // texture itself in place, so the raw pointer from GetTemporary keeps its address.
  std::vector<std::unique_ptr<RenderTexture>> free;
  std::vector<std::unique_ptr<RenderTexture>> used;
};
TemporaryPool& Pool() {
  static auto* pool = new TemporaryPool();
  return *pool;
}
std::map<std::string, BlitProgram, std::less<>>& BlitPrograms() {
  static auto* programs = new std::map<std::string, BlitProgram, std::less<>>();
  return *programs;
}

Ref<RenderTexture> g_activeRef;
GL::PixelMatrix g_matrix;
std::vector<GL::PixelMatrix>& MatrixStack() {
  static auto* stack = new std::vector<GL::PixelMatrix>();
  return *stack;
}

// Rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, where plain truncation would give 127.
uint8_t Byte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// Bilinear resampling with pixel centres aligned (a halving averages 2 × 2 blocks), in 1/256ths.
void Resample(const Texture2D& src, Texture2D& dst) {
  const int sw = src.width(), sh = src.height(), dw = dst.width(), dh = dst.height();
  const uint8_t* s = src.pixels().data();
  uint8_t* d = dst.pixels().data();
  const float sx = static_cast<float>(sw) / static_cast<float>(dw), sy = static_cast<float>(sh) / static_cast<float>(dh);
  for (int y = 0; y < dh; ++y) {
    // Halving 4 rows to 2 gives sy = 2, so row 0 lands at 0.5 * 2 - 0.5 = 0.5, halfway between
    // source rows 0 and 1. The clamp repeats the border texels where the position falls outside
    // the source, as happens when enlarging.
    const float fy = std::clamp((static_cast<float>(y) + 0.5f) * sy - 0.5f, 0.0f, static_cast<float>(sh - 1));
    const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, sh - 1);
    const int wy = static_cast<int>((fy - static_cast<float>(y0)) * 256);
    const uint8_t* r0 = s + static_cast<size_t>(y0) * sw * 4;
    const uint8_t* r1 = s + static_cast<size_t>(y1) * sw * 4;
    uint8_t* out = d + static_cast<size_t>(y) * dw * 4;
    for (int x = 0; x < dw; ++x) {
      const float fx = std::clamp((static_cast<float>(x) + 0.5f) * sx - 0.5f, 0.0f, static_cast<float>(sw - 1));
      const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, sw - 1);
      const int wx = static_cast<int>((fx - static_cast<float>(x0)) * 256);
      for (int ch = 0; ch < 4; ++ch) {
        const int top = r0[x0 * 4 + ch] * (256 - wx) + r0[x1 * 4 + ch] * wx;
        const int bottom = r1[x0 * 4 + ch] * (256 - wx) + r1[x1 * 4 + ch] * wx;
        // Two weightings by 256 scale the sum by 65536, which the shift removes; adding half of
        // that rounds to nearest. The largest sum, 255 * 65536 + 32768, fits an int.
        out[x * 4 + ch] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
      }
    }
  }
}

}  // namespace

RenderTexture* RenderTexture::Create(int width, int height, int depth) {
  return Resources::Adopt(std::make_unique<RenderTexture>(width, height, depth));
}

RenderTexture* RenderTexture::active() { return g_activeRef.Get(); }

void RenderTexture::SetActive(RenderTexture* texture) {
  g_activeRef = texture;
}

RenderTexture* RenderTexture::GetTemporary(int width, int height, int depth, FilterMode filter) {
  // Reuse needs the same width, height and depth. The filter is not compared because it is
  // overwritten below on each call.
  TemporaryPool& pool = Pool();
  auto it = std::find_if(pool.free.begin(), pool.free.end(),
                         [&](const auto& t) { return t->width() == width && t->height() == height && t->depth == depth; });
  std::unique_ptr<RenderTexture> texture;
  if (it != pool.free.end()) {
    texture = std::move(*it);
    pool.free.erase(it);
  } else {
    texture = std::make_unique<RenderTexture>(width, height, depth);
    texture->SetName("TempBuffer");
  }
  texture->filterMode = filter;
  RenderTexture* raw = texture.get();
  pool.used.push_back(std::move(texture));
  return raw;
}

void RenderTexture::ReleaseTemporary(RenderTexture* texture) {
  TemporaryPool& pool = Pool();
  auto it = std::find_if(pool.used.begin(), pool.used.end(), [&](const auto& t) { return t.get() == texture; });
  // Null, a texture from elsewhere and one already given back are not found and are ignored, so a
  // texture cannot enter the free list twice.
  if (it == pool.used.end()) return;
  pool.free.push_back(std::move(*it));
  pool.used.erase(it);
}

int RenderTexture::temporariesInUse() { return static_cast<int>(Pool().used.size()); }

void GL::LoadPixelMatrix(float left, float right, float bottom, float top) { g_matrix = {false, left, right, bottom, top}; }
void GL::LoadIdentity() { g_matrix = {}; }
void GL::PushMatrix() { MatrixStack().push_back(g_matrix); }
void GL::PopMatrix() {
  auto& stack = MatrixStack();
  if (stack.empty()) {
    g_matrix = {};
    return;
  }
  g_matrix = stack.back();
  stack.pop_back();
}
GL::PixelMatrix GL::current() { return g_matrix; }

Graphics::Stats& Graphics::stats() {
  static Stats stats;
  return stats;
}

void Graphics::RegisterBlitProgram(std::string_view shaderName, BlitProgram program) {
  BlitPrograms().insert_or_assign(std::string(shaderName), program);
  Shader::Register(shaderName);
}

void Graphics::Blit(const Texture2D* source, Texture2D* dest) {
  if (!source || !dest || source == dest) return;
  ++stats().blits;
  if (dest->width() <= 0 || dest->height() <= 0 || source->width() <= 0 || source->height() <= 0) return;
  if (source->width() == dest->width() && source->height() == dest->height()) {
    std::memcpy(dest->pixels().data(), source->pixels().data(), source->pixels().size());
    return;
  }
  Resample(*source, *dest);
}

void Graphics::Blit(const Texture2D* source, Texture2D* dest, const Material* material, int pass) {
  // Both fallbacks return before the counters below, so the plain Blit counts the call once and
  // materialBlits counts only calls that reach a program.
  if (!material) return Blit(source, dest);
  auto it = BlitPrograms().find(material->shader);
  if (it == BlitPrograms().end()) return Blit(source, dest);
  if (!source || !dest || source == dest) return;
  ++stats().blits;
  ++stats().materialBlits;
  it->second(*source, *dest, *material, pass);
}

bool Graphics::CopyTexture(const Texture2D* source, Texture2D* dest) {
  if (!source || !dest || source->width() != dest->width() || source->height() != dest->height()) return false;
  // Copying a texture onto itself counts as success without a memcpy, which must not be given
  // overlapping ranges.
  if (source != dest) std::memcpy(dest->pixels().data(), source->pixels().data(), source->pixels().size());
  return true;
}

void Graphics::DrawTexture(const Rect& rect, const Texture2D* texture) {
  RenderTexture* target = RenderTexture::active();
  if (!target || !texture || texture->width() <= 0 || texture->height() <= 0) return;
  ++stats().drawTextures;
  const float W = static_cast<float>(target->width()), H = static_cast<float>(target->height());
  // Drawing coordinates to target pixels, rows from the top.
  auto toPixel = [&](float x, float y, float& px, float& row) {
    const GL::PixelMatrix m = g_matrix;
    if (m.identity) {
      px = x;
      row = H - y;
    } else {
      // Maps left..right to 0..W and bottom..top to H..0. With bottom = 600, top = 0 and H = 600,
      // y = 0 gives 600 - 600 = row 0. Equal edges send both corners to the same place, and the
      // empty rectangle is dropped below.
      px = m.right != m.left ? (x - m.left) / (m.right - m.left) * W : 0;
      row = H - (m.top != m.bottom ? (y - m.bottom) / (m.top - m.bottom) * H : 0);
    }
  };
  float ax, ay, bx, by;
  toPixel(rect.x, rect.y, ax, ay);
  toPixel(rect.x + rect.width, rect.y + rect.height, bx, by);
  // The matrix may flip an axis, so the corners are put in order here; the texture is then drawn
  // unmirrored either way.
  const float left = std::min(ax, bx), right = std::max(ax, bx), top = std::min(ay, by), bottom = std::max(ay, by);
  if (right - left <= 0 || bottom - top <= 0) return;
  // Covers pixels whose centre lies in [left, right), so rectangles sharing an edge draw no pixel
  // twice: 10 to 20 gives ceil(9.5) = 10 to ceil(19.5) - 1 = 19, and a neighbour starts at 20.
  // Only the loop bounds are clipped; u and v use the full edges, so a partly hidden texture keeps
  // its scale.
  const int x0 = std::max(0, static_cast<int>(std::ceil(left - 0.5f))), x1 = std::min(target->width() - 1, static_cast<int>(std::ceil(right - 0.5f)) - 1);
  const int y0 = std::max(0, static_cast<int>(std::ceil(top - 0.5f))), y1 = std::min(target->height() - 1, static_cast<int>(std::ceil(bottom - 0.5f)) - 1);
  uint8_t* px = target->pixels().data();
  for (int y = y0; y <= y1; ++y) {
    // The texture upright: its top row at the rectangle's top.
    const float v = 1 - (static_cast<float>(y) + 0.5f - top) / (bottom - top);
    for (int x = x0; x <= x1; ++x) {
      const float u = (static_cast<float>(x) + 0.5f - left) / (right - left);
      const Color c = UIRenderer::Sample(texture, {u, v});
      uint8_t* d = px + (static_cast<size_t>(y) * target->width() + x) * 4;
      const float a = c.a, keep = 1 - a;
      d[0] = Byte(c.r * a + d[0] / 255.0f * keep);
      d[1] = Byte(c.g * a + d[1] / 255.0f * keep);
      d[2] = Byte(c.b * a + d[2] / 255.0f * keep);
      d[3] = Byte(a + d[3] / 255.0f * keep);
    }
  }
}

}  // namespace engine
