/*
 * Draws the UI canvases in software: root canvases are picked and sorted, laid out, then walked as
 * trees, and each graphic's mesh is mapped to screen pixels and shaded by the program registered
 * under its material's shader name. Triangles are either rasterised into a texture or handed,
 * still unshaded, to a sink that draws them elsewhere. The program table and the cache of outline
 * distance fields are process-wide state without locks. Cached fields hold only while the texture
 * behind them is unchanged, so Render and ShadeGrid empty the cache before they shade.
 */
#include "engine/render/ui_renderer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

#include "engine/render/camera.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "platform/files.h"

namespace engine {
namespace {

// `prepare` may be null and runs once per graphic, for values that are the same at each pixel.
// `program` runs for each covered pixel and is not null: RegisterProgram turns null away.
struct Entry {
  UIRenderer::Prepare prepare;
  UIRenderer::Program program;
};

// ---- the engine's programs ----

Color Multiply(const Color& a, const Color& b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

// The material's tint multiplies the vertex colour, and the texel multiplies both. Without a
// texture the tinted colour stands alone.
Color DefaultProgram(const ShadeTriangle& t, const ShadePixel& p) {
  const Color c = Multiply(p.color, t.tint);
  return t.texture ? Multiply(UIRenderer::Sample(t.texture, p.uv0), c) : c;
}

// Reads the material once per graphic, so that OutlineProgram does no lookups by name per pixel.
// `values[0]` is the width in the graphic's local units; without a material it is 0, which draws
// no outline.
void PrepareOutline(ShadeTriangle& t) {
  t.values[0] = t.material ? t.material->GetFloat("_OutlineWidth") : 0;
  t.color = t.material ? t.material->GetColor("_OutlineColor", {1, 1, 1, 1}) : Color{1, 1, 1, 1};
}

// Bilinear alpha alone: the outline's taps need nothing else.
float SampleAlpha(const Texture2D* texture, const Vec2& uv) {
  // No texture counts as solid, as in Sample, which gives white.
  if (!texture || texture->width() == 0 || texture->height() == 0) return 1;
  const int w = texture->width(), h = texture->height();
  // Texel centres lie at half coordinates, hence the 0.5: with a width of 4, u = 0.5 gives 1.5,
  // halfway between texels 1 and 2. The clamp repeats the border texel beyond the edges.
  const float fx = std::clamp(uv.x * static_cast<float>(w) - 0.5f, 0.0f, static_cast<float>(w - 1));
  // v runs upwards while pixel rows run downwards from the top, so v is flipped before it becomes
  // a row.
  const float fy = std::clamp((1 - uv.y) * static_cast<float>(h) - 0.5f, 0.0f, static_cast<float>(h - 1));
  const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
  const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
  // Points at the alpha byte of the first RGBA texel; steps of 4 then stay on alpha.
  const uint8_t* p = texture->pixels().data() + 3;
  auto at = [&](int x, int y) { return static_cast<float>(p[(static_cast<size_t>(y) * w + x) * 4]); };
  const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
  const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
  return (top + (bottom - top) * ty) * (1.0f / 255.0f);
}

// The glyph's alpha at uv, nothing outside the triangle's own rectangle.
float ClippedAlpha(const ShadeTriangle& t, const ShadePixel& p, const Vec2& uv) {
  // uv1 holds the lower and uv2 the upper uv corner of the glyph's rectangle. A quad enlarged to
  // make room for its outline reaches past that rectangle, where the atlas may hold other glyphs
  // that must not show.
  if (uv.x < p.uv1.x || uv.y < p.uv1.y || uv.x > p.uv2.x || uv.y > p.uv2.y) return 0;
  return SampleAlpha(t.texture, uv);
}

// The distance from each texel around one glyph (its rectangle in the atlas,
// padded by the outline's reach) to the nearest texel the glyph covers at
// least half, so an outline is every point within its width of the glyph:
// solid at any width, not copies of the glyph.
struct OutlineField {
  int x0 = 0, y0 = 0;  // texel of the field's first cell
  // Size in cells, one cell per texel; `distance` is stored row by row.
  int width = 0, height = 0;
  std::vector<float> distance;  // texels

  // Bilinear distance at a point in texture texels, where whole numbers are texel centres. Points
  // beyond the field read its border cell, which lies at least the padding away from the glyph's
  // rectangle, so they come out as far away.
  float At(float x, float y) const {
    const float fx = std::clamp(x - static_cast<float>(x0), 0.0f, static_cast<float>(width - 1));
    const float fy = std::clamp(y - static_cast<float>(y0), 0.0f, static_cast<float>(height - 1));
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    const int jx = std::min(ix + 1, width - 1), jy = std::min(iy + 1, height - 1);
    const float tx = fx - static_cast<float>(ix), ty = fy - static_cast<float>(iy);
    auto d = [&](int cx, int cy) { return distance[static_cast<size_t>(cy) * width + cx]; };
    const float top = d(ix, iy) + (d(jx, iy) - d(ix, iy)) * tx;
    const float bottom = d(ix, jy) + (d(jx, jy) - d(ix, jy)) * tx;
    return top + (bottom - top) * ty;
  }
};

// Squared distances along one row or column: the lower envelope of parabolas
// rooted at each cell (exact Euclidean distance transform, one axis at a time).
constexpr double kFarSquared = 1e12;  // no covered texel in reach

// For each cell q, the minimum over r of (q - r)² + f[r], in linear time. `v` lists the cells
// whose parabolas form the envelope and z[k]..z[k+1] is the stretch where v[k] is lowest. With f =
// {far, 0, far, far} the result is {1, 0, 1, 4}. `f` must not be empty; the other vectors are
// scratch space, resized here and passed in so that their storage is reused from line to line.
void SquaredDistances1D(const std::vector<double>& f, std::vector<double>& out, std::vector<int>& v, std::vector<double>& z) {
  const int n = static_cast<int>(f.size());
  v.assign(static_cast<size_t>(n), 0);
  z.assign(static_cast<size_t>(n) + 1, 0);
  out.assign(static_cast<size_t>(n), 0);
  // Where the parabolas of q and r meet: left of it r is lower, right of it q. q and r must
  // differ, or this divides by zero.
  auto cross = [&](int q, int r) {
    return ((f[static_cast<size_t>(q)] + double(q) * q) - (f[static_cast<size_t>(r)] + double(r) * r)) / (2.0 * (q - r));
  };
  size_t k = 0;
  z[0] = -kFarSquared * 4;
  z[1] = kFarSquared * 4;
  for (int q = 1; q < n; ++q) {
    // If the new parabola takes over before the last one's stretch even begins, the last one is
    // nowhere lowest and is dropped, and the crossing is taken again with the one before it.
    double s = cross(q, v[k]);
    while (k > 0 && s <= z[k]) s = cross(q, v[--k]);
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = kFarSquared * 4;
  }
  // The second sweep reads the envelope from left to right; q only grows, so k never has to step
  // back.
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[k + 1] < q) ++k;
    const int r = v[k];
    out[static_cast<size_t>(q)] = double(q - r) * (q - r) + f[static_cast<size_t>(r)];
  }
}

// gx0..gx1 and gy0..gy1 are the glyph's texels, both ends included. Texels 10..17 with a pad of 3
// give a field of 14 cells that starts at texel 7.
OutlineField BuildOutlineField(const Texture2D& texture, int gx0, int gy0, int gx1, int gy1, int pad) {
  OutlineField field;
  field.x0 = gx0 - pad;
  field.y0 = gy0 - pad;
  field.width = gx1 - gx0 + 1 + 2 * pad;
  field.height = gy1 - gy0 + 1 + 2 * pad;
  const int w = texture.width(), h = texture.height();
  const uint8_t* alpha = texture.pixels().data() + 3;
  // Cells start as far and only covered texels become 0. The padding stays far even where a
  // neighbouring glyph lies in the atlas, so that glyph gets no part in this outline.
  std::vector<double> grid(static_cast<size_t>(field.width) * field.height, kFarSquared);
  // The rectangle may reach past the texture, so the loops are cut to its size before any pixel is
  // read.
  for (int y = std::max(gy0, 0); y <= std::min(gy1, h - 1); ++y)
    for (int x = std::max(gx0, 0); x <= std::min(gx1, w - 1); ++x)
      if (alpha[(static_cast<size_t>(y) * w + x) * 4] >= 128)
        grid[static_cast<size_t>(y - field.y0) * field.width + (x - field.x0)] = 0;
  std::vector<double> line, out, z;
  std::vector<int> v;
  // Columns first, then rows over the columns' results, which works because squared distances add
  // up per axis. A covered texel 4 rows and 3 columns away gives 16 here, 16 + 9 = 25 in the row
  // pass and 5 after the square root.
  for (int x = 0; x < field.width; ++x) {
    line.resize(static_cast<size_t>(field.height));
    for (int y = 0; y < field.height; ++y) line[static_cast<size_t>(y)] = grid[static_cast<size_t>(y) * field.width + x];
    SquaredDistances1D(line, out, v, z);
    for (int y = 0; y < field.height; ++y) grid[static_cast<size_t>(y) * field.width + x] = out[static_cast<size_t>(y)];
  }
  field.distance.resize(grid.size());
  for (int y = 0; y < field.height; ++y) {
    line.assign(grid.begin() + static_cast<ptrdiff_t>(y) * field.width, grid.begin() + static_cast<ptrdiff_t>(y + 1) * field.width);
    SquaredDistances1D(line, out, v, z);
    for (int x = 0; x < field.width; ++x)
      field.distance[static_cast<size_t>(y) * field.width + x] = static_cast<float>(std::sqrt(out[static_cast<size_t>(x)]));
  }
  return field;
}

// Fields of the glyphs outlined in the current frame, by texture, glyph
// rectangle and reach; dropped at the start of each frame (atlases grow and a
// texture's address may be reused).
struct OutlineKey {
  // The texture is compared by address, not by content, so an entry says nothing about pixels
  // changed after its field was built.
  const Texture2D* texture;
  int x0, y0, x1, y1, pad;
  bool operator==(const OutlineKey&) const = default;
};
// A linear list with a shortcut for the last hit: neighbouring pixels mostly belong to the same
// glyph, so the search is rarely needed.
struct OutlineCache {
  std::vector<std::pair<OutlineKey, OutlineField>> fields;
  size_t last = 0;
  // The reference holds only until the next Get, which may grow the vector and move its fields, or
  // until `fields` is cleared. Use it at once, as OutlineCoverage does.
  const OutlineField& Get(const OutlineKey& key) {
    // Callers clear `fields` without resetting `last`, so the index is checked against the size
    // before use.
    if (last < fields.size() && fields[last].first == key) return fields[last].second;
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].first == key) return fields[last = i].second;
    fields.emplace_back(key, BuildOutlineField(*key.texture, key.x0, key.y0, key.x1, key.y1, key.pad));
    last = fields.size() - 1;
    return fields.back().second;
  }
};
OutlineCache& Outlines() {
  static OutlineCache cache;
  return cache;
}

// Coverage of the outline at the pixel: 1 within the width of the glyph,
// fading over one texel at the edge.
float OutlineCoverage(const ShadeTriangle& t, const ShadePixel& p, float width) {
  const Texture2D* texture = t.texture;
  // No texture is treated as covered all over, in step with SampleAlpha.
  if (!texture || texture->width() == 0 || texture->height() == 0) return 1;
  const float w = static_cast<float>(texture->width()), h = static_cast<float>(texture->height());
  // Texels passed per local unit along x, which turns the outline's width into texels. Only the x
  // gradient is used, so the glyph is taken to be scaled alike on both axes.
  const float texelsPerUnit = std::hypot(t.duvdx.x * w, t.duvdx.y * h);
  // Zero comes from a degenerate triangle, whose gradients Gradients sets to zero. The negated
  // test also catches NaN.
  if (!(texelsPerUnit > 0)) return 0;
  const float reach = width * texelsPerUnit;
  // The glyph's uv rectangle as whole texels, rows flipped to run from the top. The 0.01 absorbs
  // rounding: edges at 10 and 18 give texels 10..17 even if they arrive as 9.999 and 18.001.
  // Padding by the reach plus 2 puts the field's border beyond the outline's fade, so points
  // clamped to it get no coverage.
  OutlineKey key{texture,
                 static_cast<int>(std::floor(p.uv1.x * w + 0.01f)),
                 static_cast<int>(std::floor((1 - p.uv2.y) * h + 0.01f)),
                 static_cast<int>(std::ceil(p.uv2.x * w - 0.01f)) - 1,
                 static_cast<int>(std::ceil((1 - p.uv1.y) * h - 0.01f)) - 1,
                 static_cast<int>(std::ceil(reach)) + 2};
  // An empty rectangle has no glyph to outline. It also results when uv1 and uv2 are both zero, as
  // they are when the canvas does not pass those channels on.
  if (key.x1 < key.x0 || key.y1 < key.y0) return 0;
  const float d = Outlines().Get(key).At(p.uv0.x * w - 0.5f, (1 - p.uv0.y) * h - 0.5f);
  // With a reach of 2 texels, a distance of 1.5 gives full coverage, 2 gives half and 2.5 gives
  // none.
  return std::clamp(reach - d + 0.5f, 0.0f, 1.0f);
}

// Needs TexCoord1 and TexCoord2 among the canvas's additional shader channels, since they carry
// the glyph's rectangle. Without them DrawGraphic passes zeros, and ClippedAlpha then cuts off uvs
// beyond the origin.
Color OutlineProgram(const ShadeTriangle& t, const ShadePixel& p) {
  const Color glyph = Multiply(Multiply(UIRenderer::Sample(t.texture, p.uv0), p.color), t.tint);
  const float inside = ClippedAlpha(t, p, p.uv0) * p.color.a * t.tint.a;
  float around = inside >= 1 ? 1 : 0;  // a solid glyph pixel hides its outline
  const float width = t.values[0];
  // A width of zero or less draws no outline.
  if (width > 0 && around < 1) around = std::max(around, OutlineCoverage(t, p, width));
  // The outline takes the vertex alpha too, so it fades together with the glyph, but not the
  // vertex colour or the tint.
  const float outline = around * t.color.a * p.color.a;
  // The glyph over its outline.
  const float a = inside + outline * (1 - inside);
  // Leaves before `mix` would divide by zero.
  if (a <= 0) return {0, 0, 0, 0};
  // Divides by the joint alpha because Blend multiplies by it again. With inside = 0.5 and outline
  // = 0.5, a is 0.75 and the glyph's colour weighs 0.5 / 0.75, two thirds.
  auto mix = [&](float g, float o) { return (g * inside + o * outline * (1 - inside)) / a; };
  return {mix(glyph.r, t.color.r), mix(glyph.g, t.color.g), mix(glyph.b, t.color.b), a};
}

// Never freed, so the table stays usable while other statics are destroyed. The transparent
// comparison lets a string_view be looked up without building a string. Entries are replaced but
// not erased, so "UI/Default" is there as the fallback for unknown shaders.
std::map<std::string, Entry, std::less<>>& Programs() {
  static auto* programs = new std::map<std::string, Entry, std::less<>>{
      {"UI/Default", {nullptr, &DefaultProgram}}, {"UI/Outline", {&PrepareOutline, &OutlineProgram}}};
  return *programs;
}

// ---- rasterising ----

using Vert = ScreenVertex;

// Twice the signed area of the triangle a, b, p. Rows run downwards, so it is positive when the
// three go clockwise on screen: (0,0), (4,0), (0,3) gives 12.
float EdgeAt(const Vert& a, const Vert& b, float px, float py) { return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x); }

// Pixels on an edge belong to the triangle whose top or left edge it is, so
// quads drawn as two triangles blend each pixel once.
bool OwnsEdge(const Vert& a, const Vert& b) {
  // Holds for triangles wound clockwise on screen, as DrawTriangle makes them: there a left edge
  // runs upwards and a top edge runs to the right. Two triangles that share an edge run along it
  // in opposite directions, so exactly one owns it.
  const float dx = b.x - a.x, dy = b.y - a.y;
  return dy < 0 || (dy == 0 && dx > 0);
}

// Adding 0.5 rounds to nearest, as the cast alone would cut off: 0.5 becomes 128. Values outside
// 0..1 are clamped first.
uint8_t Byte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// `c` has straight alpha, not multiplied into its colour. On an opaque target the alpha stays at
// 1, since a + 1 * (1 - a) = 1.
void Blend(uint8_t* px, const Color& c) {
  const float a = std::clamp(c.a, 0.0f, 1.0f);
  if (a <= 0) return;
  constexpr float k = 1.0f / 255.0f;
  const float da = px[3] * k;
  px[0] = Byte(c.r * a + px[0] * k * (1 - a));
  px[1] = Byte(c.g * a + px[1] * k * (1 - a));
  px[2] = Byte(c.b * a + px[2] * k * (1 - a));
  px[3] = Byte(a + da * (1 - a));
}

// l0, l1 and l2 are the weights of a, b and c and must sum to 1. The blend is linear in screen
// space, with no perspective correction.
ShadePixel Interpolate(const Vert& a, const Vert& b, const Vert& c, float l0, float l1, float l2) {
  auto v2 = [&](const Vec2& x, const Vec2& y, const Vec2& z) {
    return Vec2{x.x * l0 + y.x * l1 + z.x * l2, x.y * l0 + y.y * l1 + z.y * l2};
  };
  ShadePixel p;
  p.color = {a.data.color.r * l0 + b.data.color.r * l1 + c.data.color.r * l2, a.data.color.g * l0 + b.data.color.g * l1 + c.data.color.g * l2,
             a.data.color.b * l0 + b.data.color.b * l1 + c.data.color.b * l2, a.data.color.a * l0 + b.data.color.a * l1 + c.data.color.a * l2};
  p.uv0 = v2(a.data.uv0, b.data.uv0, c.data.uv0);
  p.uv1 = v2(a.data.uv1, b.data.uv1, c.data.uv1);
  p.uv2 = v2(a.data.uv2, b.data.uv2, c.data.uv2);
  return p;
}

// Tests pixel centres against the three edges and blends the program's colour where all of them
// pass. The vertices are taken by value because the winding may be swapped here.
void DrawTriangle(Texture2D& target, Vert a, Vert b, Vert c, const ShadeTriangle& st, UIRenderer::Program program) {
  float area = EdgeAt(a, b, c.x, c.y);
  // Skips triangles without area before the division by it; written as a negation so that NaN is
  // skipped too.
  if (!(std::fabs(area) > 1e-12f)) return;
  // Both windings are drawn. Swapping two corners makes the area positive, which the sign tests
  // and OwnsEdge below rely on.
  if (area < 0) {
    std::swap(b, c);
    area = -area;
  }
  const int w = target.width(), h = target.height();
  // The bounding box is cut to the target, so the pixel index needs no check in the loop. A
  // triangle wholly outside gives an empty range.
  const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
  const int x1 = std::min(w - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
  const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
  const int y1 = std::min(h - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
  const bool own0 = OwnsEdge(b, c), own1 = OwnsEdge(c, a), own2 = OwnsEdge(a, b);
  auto& pixels = target.pixels();
  // Each edge function changes by a constant per pixel step in x.
  const float s0 = -(c.y - b.y), s1 = -(a.y - c.y), s2 = -(b.y - a.y);
  // The three edge values add up to the area, so scaling by its inverse turns them into weights
  // that sum to 1.
  const float inv = 1 / area;
  for (int y = y0; y <= y1; ++y) {
    const float py = static_cast<float>(y) + 0.5f;
    const float start = static_cast<float>(x0) + 0.5f;
    // Each edge function belongs to the corner opposite it: e0, for the edge b-c, is the weight of
    // a. Starting afresh on each row keeps the rounding of the per-pixel steps from building up
    // down the triangle.
    float e0 = EdgeAt(b, c, start, py), e1 = EdgeAt(c, a, start, py), e2 = EdgeAt(a, b, start, py);
    // The steps sit in the loop header so that `continue` on an uncovered pixel still advances the
    // edge values.
    for (int x = x0; x <= x1; ++x, e0 += s0, e1 += s1, e2 += s2) {
      if (e0 < 0 || e1 < 0 || e2 < 0) continue;
      if ((e0 == 0 && !own0) || (e1 == 0 && !own1) || (e2 == 0 && !own2)) continue;
      const ShadePixel p = Interpolate(a, b, c, e0 * inv, e1 * inv, e2 * inv);
      Blend(&pixels[(static_cast<size_t>(y) * w + x) * 4], program(st, p));
    }
  }
}

// uv0 change per local unit along x and y, from the triangle's local positions.
void Gradients(const UIVertex& v0, const UIVertex& v1, const UIVertex& v2, Vec2& dx, Vec2& dy) {
  // Solves the two edge equations for the uv change per unit. With corners (0,0), (10,0), (0,20)
  // and u rising by 0.5 along the first edge only, det is 200 and dx.x = 0.5 * 20 / 200 = 0.05.
  // Local positions are used, so the result does not depend on the canvas's scale or the camera.
  const float e1x = v1.position.x - v0.position.x, e1y = v1.position.y - v0.position.y;
  const float e2x = v2.position.x - v0.position.x, e2y = v2.position.y - v0.position.y;
  const float det = e1x * e2y - e2x * e1y;
  if (std::fabs(det) < 1e-12f) {
    dx = dy = {};
    return;
  }
  const Vec2 t1{v1.uv0.x - v0.uv0.x, v1.uv0.y - v0.uv0.y}, t2{v2.uv0.x - v0.uv0.x, v2.uv0.y - v0.uv0.y};
  dx = {(t1.x * e2y - t2.x * e1y) / det, (t1.y * e2y - t2.y * e1y) / det};
  dy = {(t2.x * e1x - t1.x * e2x) / det, (t2.y * e1x - t1.y * e2x) / det};
}

// Maps a graphic's local points to screen pixels.
class ScreenMapping {
 public:
  // Takes the transform apart once into an origin and three axes, so that mapping a vertex costs a
  // few multiplications instead of a walk through TransformPoint.
  ScreenMapping(const Transform& t, const Camera* camera, int w, int h) : camera_(camera), w_(w), h_(h) {
    origin_ = t.TransformPoint({0, 0, 0});
    ax_ = t.TransformPoint({1, 0, 0}) - origin_;
    ay_ = t.TransformPoint({0, 1, 0}) - origin_;
    az_ = t.TransformPoint({0, 0, 1}) - origin_;
  }
  void Map(const Vec3& local, float& x, float& y) const {
    const Vec3 world = origin_ + ax_ * local.x + ay_ * local.y + az_ * local.z;
    // Without a camera, world coordinates are already screen pixels.
    Vec3 screen = camera_ ? camera_->WorldToScreenPoint(world, w_, h_) : world;
    x = screen.x;
    // Screen y runs up from the bottom and image rows run down from the top: at a height of 1080,
    // y = 1000 becomes row 80.
    y = static_cast<float>(h_) - screen.y;
  }

 private:
  const Camera* camera_;
  int w_, h_;
  Vec3 origin_, ax_, ay_, az_;
};

// Walks the canvases' trees and draws each graphic: rasterised into `target`
// or, with a sink, handed to it.
class TreeRenderer {
 public:
  TreeRenderer(Texture2D& target, UIRenderer::Stats& stats) : target_(&target), stats_(&stats) {}
  // For the sink mode: Begin must be called before any canvas is drawn, since it sets the size,
  // the sink and the counters.
  TreeRenderer() = default;
  // Run anew for each frame: the sink and the counters belong to the caller and are not kept valid
  // after its call. The vertex and index buffers keep their storage.
  void Begin(int width, int height, UIDrawSink* sink, UIRenderer::Stats& stats) {
    width_ = width;
    height_ = height;
    sink_ = sink;
    stats_ = &stats;
  }

  void DrawCanvas(Canvas& canvas) {
    // Cleared first because the renderer is reused between canvases. A camera-space canvas without
    // a camera keeps null and is mapped like an overlay; only a world-space one falls back to the
    // main camera.
    camera_ = nullptr;
    if (canvas.renderMode != RenderMode::ScreenSpaceOverlay) {
      camera_ = canvas.worldCamera.Get();
      if (!camera_ && canvas.renderMode == RenderMode::WorldSpace) camera_ = Camera::main();
    }
    DrawTree(canvas.transform());
  }

 private:
  void DrawTree(Transform& t) {
    SceneObject* o = t.sceneObject();
    // An inactive object hides its whole subtree.
    if (!o->activeSelf()) return;
    // An object's own graphics come before its children's, so children appear on top and later
    // siblings cover earlier ones. Nested canvases are walked in place, with the root canvas's
    // camera.
    for (const auto& c : o->components()) {
      auto* g = dynamic_cast<Graphic*>(c.get());
      if (g && g->isActiveAndEnabled()) DrawGraphic(*g);
    }
    for (Transform* child : t.children()) DrawTree(*child);
  }

  void DrawGraphic(Graphic& g) {
    const Mesh& mesh = g.GetMesh();
    if (mesh.indices.empty()) return;
    ++stats_->graphics;
    const Material* material = g.material();
    // An unknown shader falls back to the default program. `it` then points at the default's
    // entry, so the sink too is told the name of the program really used.
    auto it = Programs().find(material->shader);
    if (it == Programs().end()) it = Programs().find("UI/Default");
    const Entry entry = it->second;
    const Canvas* canvas = g.canvas();
    // Vertices carry uv1 and uv2 only if the canvas asks for them; otherwise the programs see
    // zeros, whatever the mesh holds.
    const auto channels = canvas ? canvas->additionalShaderChannels : AdditionalCanvasShaderChannels::None;
    const bool uv1 = HasChannel(channels, AdditionalCanvasShaderChannels::TexCoord1);
    const bool uv2 = HasChannel(channels, AdditionalCanvasShaderChannels::TexCoord2);
    ShadeTriangle st;
    st.texture = g.mainTexture();
    st.material = material;
    st.tint = material->GetColor("_Color", {1, 1, 1, 1});
    // Runs after texture, material and tint are set, so that a prepare function can read them.
    if (entry.prepare) entry.prepare(st);
    const ScreenMapping mapping(g.transform(), camera_, width(), height());
    verts_.resize(mesh.vertices.size());
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
      const UIVertex& v = mesh.vertices[i];
      Vert& out = verts_[i];
      mapping.Map(v.position, out.x, out.y);
      out.data.color = v.color;
      out.data.uv0 = v.uv0;
      out.data.uv1 = uv1 ? v.uv1 : Vec2{};
      out.data.uv2 = uv2 ? v.uv2 : Vec2{};
    }
    // Rasterising stops here in sink mode, where `target_` is null. The uv gradients in `st` are
    // not filled in on this path, as they differ from triangle to triangle.
    if (sink_) return Hand(mesh, st, it->first);
    // Leftover indices that make no whole triangle are ignored, and a triangle that points past
    // the vertices is skipped.
    for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
      const uint32_t i0 = mesh.indices[i], i1 = mesh.indices[i + 1], i2 = mesh.indices[i + 2];
      if (i0 >= verts_.size() || i1 >= verts_.size() || i2 >= verts_.size()) continue;
      // Gradients come from the mesh's local positions, not from the mapped ones, and must be set
      // before the program runs for this triangle.
      Gradients(mesh.vertices[i0], mesh.vertices[i1], mesh.vertices[i2], st.duvdx, st.duvdy);
      DrawTriangle(*target_, verts_[i0], verts_[i1], verts_[i2], st, entry.program);
      ++stats_->triangles;
    }
  }

  // The sink gets the whole triangles only, as the rasteriser draws them.
  void Hand(const Mesh& mesh, const ShadeTriangle& st, std::string_view shader) {
    indices_.clear();
    for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
      const uint32_t i0 = mesh.indices[i], i1 = mesh.indices[i + 1], i2 = mesh.indices[i + 2];
      if (i0 >= verts_.size() || i1 >= verts_.size() || i2 >= verts_.size()) continue;
      indices_.insert(indices_.end(), {i0, i1, i2});
    }
    stats_->triangles += static_cast<int>(indices_.size() / 3);
    // The mesh's own vertices go along so that the sink can work out gradients with UvGradients.
    // The pointers hold only during the call: the next graphic refills both buffers.
    sink_->Draw({&st, shader, verts_.data(), mesh.vertices.data(), verts_.size(), indices_.data(), indices_.size()});
  }

  // The target's size wins when there is one; width_ and height_ serve the sink mode only.
  int width() const { return target_ ? target_->width() : width_; }
  int height() const { return target_ ? target_->height() : height_; }

  Texture2D* target_ = nullptr;
  UIDrawSink* sink_ = nullptr;
  int width_ = 0, height_ = 0;
  UIRenderer::Stats* stats_ = nullptr;
  const Camera* camera_ = nullptr;
  std::vector<Vert> verts_;
  std::vector<uint32_t> indices_;
};

// The sorted root canvases that `which` accepts.
void RootCanvases(World& world, const std::function<bool(const Canvas&)>& which, std::vector<Canvas*>& roots) {
  // Canvases with equal sorting order keep the order in which the world lists them, since the sort
  // below moves a canvas only past strictly greater ones.
  roots.clear();
  world.ForEachComponent<Canvas>([&](Canvas& c) {
    if (c.isActiveAndEnabled() && c.isRootCanvas() && which(c)) roots.push_back(&c);
  });
  // A stable insertion sort: the few root canvases sort in place, where
  // std::stable_sort would take a buffer every frame.
  for (size_t i = 1; i < roots.size(); ++i)
    for (size_t j = i; j > 0 && roots[j]->sortingOrder < roots[j - 1]->sortingOrder; --j) std::swap(roots[j], roots[j - 1]);
}

}  // namespace

void UIRenderer::UvGradients(const UIVertex& a, const UIVertex& b, const UIVertex& c, Vec2& duvdx, Vec2& duvdy) {
  Gradients(a, b, c, duvdx, duvdy);
}

// Shades a grid of sample points without rasterising. Only uv0 moves; the colour, uv1 and uv2 of
// `at` apply throughout. The prepare function is not run here, so `triangle` must already hold its
// values and gradients. `out` needs room for columns * rows colours, written row by row from the
// top.
void UIRenderer::ShadeGrid(std::string_view shader, const ShadeTriangle& triangle, const ShadePixel& at, int x0, int y0, int step,
                           int columns, int rows, Color* out) {
  auto it = Programs().find(shader);
  if (it == Programs().end()) it = Programs().find("UI/Default");
  const Program program = it->second.program;
  // The texture may have changed since the fields were made.
  Outlines().fields.clear();
  const Texture2D* texture = triangle.texture;
  const float w = texture ? static_cast<float>(std::max(texture->width(), 1)) : 1;
  // At least 1, so that an empty or absent texture does not lead to a division by zero.
  const float h = texture ? static_cast<float>(std::max(texture->height(), 1)) : 1;
  ShadePixel p = at;
  for (int row = 0; row < rows; ++row) {
    p.uv0.y = 1 - (static_cast<float>(y0) + (static_cast<float>(row) + 0.5f) * static_cast<float>(step)) / h;
    for (int column = 0; column < columns; ++column) {
      // Samples the middle of each step: with x0 = 8 and step = 2, column 1 lies at 8 + 1.5 * 2 =
      // 11 texels.
      p.uv0.x = (static_cast<float>(x0) + (static_cast<float>(column) + 0.5f) * static_cast<float>(step)) / w;
      *out++ = program(triangle, p);
    }
  }
  // Cleared again so that later drawing does not find fields keyed by this texture's address.
  Outlines().fields.clear();
}

// Registering a known name replaces its program, and replacing "UI/Default" also changes the
// fallback for unknown shaders. A null program is ignored and the table stays as it was.
void UIRenderer::RegisterProgram(std::string_view shaderName, Prepare prepare, Program program) {
  if (!program) return;
  Programs().insert_or_assign(std::string(shaderName), Entry{prepare, program});
  Shader::Register(shaderName);
}

Color UIRenderer::Sample(const Texture2D* texture, const Vec2& uv) {
  // White is neutral under multiplication, so untextured graphics show their plain colour.
  if (!texture || texture->width() == 0 || texture->height() == 0) return {1, 1, 1, 1};
  const int w = texture->width(), h = texture->height();
  const float fx = std::clamp(uv.x * static_cast<float>(w) - 0.5f, 0.0f, static_cast<float>(w - 1));
  const float fy = std::clamp((1 - uv.y) * static_cast<float>(h) - 0.5f, 0.0f, static_cast<float>(h - 1));
  const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
  const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  // Weights in 1/256ths: the four texels blended in integers, all channels at once.
  const int wx = static_cast<int>((fx - static_cast<float>(x0)) * 256), wy = static_cast<int>((fy - static_cast<float>(y0)) * 256);
  const uint8_t* px = texture->pixels().data();
  const uint8_t* p00 = px + (static_cast<size_t>(y0) * w + x0) * 4;
  const uint8_t* p10 = px + (static_cast<size_t>(y0) * w + x1) * 4;
  const uint8_t* p01 = px + (static_cast<size_t>(y1) * w + x0) * 4;
  const uint8_t* p11 = px + (static_cast<size_t>(y1) * w + x1) * 4;
  float out[4];
  // Undoes the byte range and both 256-fold weights. The largest sum, 255 * 65536, fits easily in
  // an int and maps to exactly 1.
  constexpr float kScale = 1.0f / (255.0f * 65536.0f);
  for (int ch = 0; ch < 4; ++ch) {
    const int top = p00[ch] * (256 - wx) + p10[ch] * wx;
    const int bottom = p01[ch] * (256 - wx) + p11[ch] * wx;
    out[ch] = static_cast<float>(top * (256 - wy) + bottom * wy) * kScale;
  }
  return {out[0], out[1], out[2], out[3]};
}

UIRenderer::Stats UIRenderer::Render(World& world, Texture2D& target, int width, int height) {
  Stats stats;
  // Resized only when the size differs; the clear below overwrites each pixel either way.
  if (target.width() != width || target.height() != height) target.Reinitialize(width, height);
  const Camera* main = Camera::main();
  const Color clear = main ? main->backgroundColor : Color{0, 0, 0, 1};
  const uint8_t bytes[4] = {Byte(clear.r), Byte(clear.g), Byte(clear.b), Byte(clear.a)};
  auto& px = target.pixels();
  for (size_t i = 0; i < px.size(); i += 4) std::copy(bytes, bytes + 4, px.begin() + static_cast<ptrdiff_t>(i));
  // Must come before the drawing: fields from an earlier frame may describe a texture that has
  // since changed or gone.
  Outlines().fields.clear();
  stats = DrawCanvases(world, target, [](const Canvas&) { return true; });
  return stats;
}

// The canvas list and the renderer are shared by all calls, so neither `which` nor the sink may
// call this overload again while it runs.
UIRenderer::Stats UIRenderer::DrawCanvases(World& world, int width, int height, const std::function<bool(const Canvas&)>& which,
                                           UIDrawSink& sink) {
  // Kept for the process: the window path draws every frame without allocating.
  static auto* roots = new std::vector<Canvas*>();
  static auto* renderer = new TreeRenderer();
  Stats stats;
  RootCanvases(world, which, *roots);
  renderer->Begin(width, height, &sink, stats);
  for (Canvas* c : *roots) {
    // Laid out for this size right before it is drawn, as the meshes and transforms are read
    // during the walk.
    c->UpdateLayout(width, height);
    renderer->DrawCanvas(*c);
  }
  return stats;
}

// Draws over what the target already holds, without clearing or resizing it, so that several sets
// of canvases can be layered by calls with different filters.
UIRenderer::Stats UIRenderer::DrawCanvases(World& world, Texture2D& target, const std::function<bool(const Canvas&)>& which) {
  Stats stats;
  std::vector<Canvas*> roots;
  RootCanvases(world, which, roots);
  TreeRenderer renderer(target, stats);
  for (Canvas* c : roots) {
    c->UpdateLayout(target.width(), target.height());
    renderer.DrawCanvas(*c);
  }
  return stats;
}

// The image starts out empty and Render gives it the screen's size. False when the encoding yields
// nothing or the file cannot be written.
bool UIRenderer::Screenshot(World& world, const std::string& pngPath) {
  Texture2D image;
  Render(world, image, Screen::width(), Screen::height());
  const std::vector<uint8_t> png = image.EncodeToPNG();
  return !png.empty() && platform::WriteFileAtomic(pngPath, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

}  // namespace engine
