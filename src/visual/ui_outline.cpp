/*
 * Gives a graphic its outline material and rewrites its mesh so that the shader has room to draw
 * around each glyph. The material side runs from Start and SetColor through _Initialize, which
 * makes or accepts a material, opens the canvas channels, writes the parameters and marks the
 * vertices dirty. The mesh side is ModifyMesh, which passes the triangles through
 * _ProcessVertices. m_createdMaterial links creation to clean-up: it records whether this
 * component made the material and so has to destroy it.
 */
#include "visual/ui_outline.h"

#include <algorithm>
#include <cmath>

#include "engine/debug.h"

using engine::UIVertex;
using engine::Vec2;

namespace {

constexpr const char* kShaderName = "UI/Outline";

float Length(const Vec2& v) { return std::sqrt(v.x * v.x + v.y * v.y); }
Vec2 Sub(const Vec2& a, const Vec2& b) { return {a.x - b.x, a.y - b.y}; }
Vec2 Xy(const engine::Vec3& p) { return {p.x, p.y}; }

// |unit(v) · (1, 0)|; 0 for a zero vector.
float Across(const Vec2& v) {
  const float len = Length(v);
  return len > 0 ? std::fabs(v.x / len) : 0;
}

}  // namespace

std::vector<UIVertex>& UIOutline::m_VetexList() {
  static auto* list = new std::vector<UIVertex>();  // lives for the whole process
  return *list;
}

void UIOutline::SetColor(const engine::Color& c) {
  OutlineColor = c;
  if (engine::Graphic* g = graphic()) {
    // The material this component made is replaced, so it goes now rather than never.
    if (m_createdMaterial) {
      engine::Resources::Destroy(g->hasOwnMaterial() ? g->material() : nullptr);
      m_createdMaterial = false;
    }
    // Detaching the old material lets _SetMaterial create a new one. A material this component did
    // not make is detached but not destroyed.
    g->SetMaterial(nullptr);
  }
  _Initialize();
}

void UIOutline::OnDestroy() {
  if (!m_createdMaterial) return;
  if (engine::Graphic* g = graphic()) {
    if (g->hasOwnMaterial()) engine::Resources::Destroy(g->material());
    g->SetMaterial(nullptr);
  }
  m_createdMaterial = false;
}

void UIOutline::_Initialize() {
  // Must come first: CheckShader also creates the material that SetParams writes to.
  if (!CheckShader()) return;
  SetShaderChannels();
  SetParams();
  _Refresh();
}

void UIOutline::_SetMaterial() {
  engine::Graphic* g = graphic();
  // A material that already uses the outline shader is kept and m_createdMaterial stays false, so
  // OnDestroy leaves it to its owner.
  if (!g || (g->hasOwnMaterial() && g->material()->shader == kShaderName)) return;
  engine::Shader* shader = engine::Shader::Find(kShaderName);
  if (!shader) return;
  g->SetMaterial(engine::Material::Create(shader->name()));
  m_createdMaterial = true;
}

bool UIOutline::CheckShader() {
  _SetMaterial();
  engine::Graphic* g = graphic();
  if (!g) {
    engine::Debug::LogError("[Others][UIOutline]No Graphic Component!");
    return false;
  }
  if (!g->hasOwnMaterial()) {
    engine::Debug::LogError("[Others][UIOutline]No Material!");
    return false;
  }
  if (g->material()->shader != kShaderName) {
    engine::Debug::LogError("[Others][UIOutline]Shader is Not UI/Outline");
    return false;
  }
  return true;
}

void UIOutline::SetShaderChannels() {
  engine::Graphic* g = graphic();
  engine::Canvas* canvas = g ? g->canvas() : nullptr;
  if (!canvas) return;
  using Channels = engine::AdditionalCanvasShaderChannels;
  // The shader reads the uv limits from uv1 and uv2, which the canvas passes on only with these
  // channels enabled. The OR keeps channels that others asked for.
  canvas->additionalShaderChannels = canvas->additionalShaderChannels | Channels::TexCoord1 | Channels::TexCoord2;
}

void UIOutline::SetParams() {
  engine::Graphic* g = graphic();
  if (!g || !g->hasOwnMaterial()) return;
  g->material()->SetColor("_OutlineColor", OutlineColor);
  g->material()->SetFloat("_OutlineWidth", static_cast<float>(OutlineWidth));
}

void UIOutline::_Refresh() {
  if (engine::Graphic* g = graphic()) g->SetVerticesDirty();
}

void UIOutline::ModifyMesh(engine::VertexHelper& vh) {
  std::vector<UIVertex>& list = m_VetexList();
  vh.GetUIVertexStream(list);
  _ProcessVertices(list);
  // Without Clear the enlarged triangles would be added to the original ones instead of replacing
  // them.
  vh.Clear();
  vh.AddUIVertexTriangleStream(list);
}

void UIOutline::_ProcessVertices(std::vector<UIVertex>& vertices) const {
  // A negative width would pull the corners inward and cut the glyph: it
  // draws no outline, like 0.
  const int reach = std::max(OutlineWidth, 0);
  // Written as i + 2 < size because size is unsigned: size - 2 would wrap round for an empty list.
  for (size_t i = 0; i + 2 < vertices.size(); i += 3) {
    UIVertex& v1 = vertices[i];
    UIVertex& v2 = vertices[i + 1];
    UIVertex& v3 = vertices[i + 2];
    const Vec2 p1 = Xy(v1.position), p2 = Xy(v2.position), p3 = Xy(v3.position);
    // The middle of the bounding box, not the centroid. The two halves of an upright rectangle
    // share that box, so their common corners move the same way and no gap opens.
    const Vec2 center{(_Min(p1.x, p2.x, p3.x) + _Max(p1.x, p2.x, p3.x)) / 2, (_Min(p1.y, p2.y, p3.y) + _Max(p1.y, p2.y, p3.y)) / 2};
    // Which edge runs across: the one closer to the horizontal.
    Vec2 tx, ty, ux, uy;
    // Only the two edges meeting at v2 are compared, so v2 is taken as the right-angled corner.
    // For (0,0), (0,10), (10,10) the second edge runs across and the first one up.
    if (Across(Sub(p2, p1)) > Across(Sub(p3, p2))) {
      tx = Sub(p2, p1), ty = Sub(p3, p2), ux = Sub(v2.uv0, v1.uv0), uy = Sub(v3.uv0, v2.uv0);
    } else {
      tx = Sub(p3, p2), ty = Sub(p2, p1), ux = Sub(v3.uv0, v2.uv0), uy = Sub(v2.uv0, v1.uv0);
    }
    // Taken before the corners move, because _SetNewPosAndUV overwrites uv0.
    const Vec2 uvMin = _Min(v1.uv0, v2.uv0, v3.uv0), uvMax = _Max(v1.uv0, v2.uv0, v3.uv0);
    const Vec2 perX = UvPerUnit(tx, ux, tx.x > 0), perY = UvPerUnit(ty, uy, ty.y > 0);
    _SetNewPosAndUV(v1, reach, center, perX, perY, uvMin, uvMax);
    _SetNewPosAndUV(v2, reach, center, perX, perY, uvMin, uvMax);
    _SetNewPosAndUV(v3, reach, center, perX, perY, uvMin, uvMax);
  }
}

Vec2 UIOutline::UvPerUnit(const Vec2& edge, const Vec2& uv, bool forward) {
  // A degenerate edge covers no texture.
  const float len = Length(edge);
  if (!(len > 0)) return {};
  // The sign turns the result into uv per unit towards positive x or y. An edge of (-10, 0) with a
  // uv change of (-0.2, 0) gives (0.02, 0).
  const float s = (forward ? 1.0f : -1.0f) / len;
  return {uv.x * s, uv.y * s};
}

void UIOutline::_SetNewPosAndUV(UIVertex& v, int width, const Vec2& center, const Vec2& perX, const Vec2& perY, const Vec2& uvMin,
                                const Vec2& uvMax) {
  const float w = static_cast<float>(width);
  const float dx = v.position.x > center.x ? w : -w;
  const float dy = v.position.y > center.y ? w : -w;
  v.position.x += dx;
  v.position.y += dy;
  // Both uv components follow both edges, so a glyph stored rotated in its texture is extended
  // correctly too. With perX (0.02, 0) and width 2, a right-hand corner at u 0.2 moves to 0.24.
  v.uv0.x += perX.x * dx + perY.x * dy;
  v.uv0.y += perX.y * dx + perY.y * dy;
  // Written at width 0 as well, so the shader gets valid limits whatever the width.
  v.uv1 = uvMin;
  v.uv2 = uvMax;
}

float UIOutline::_Min(float a, float b, float c) { return std::min({a, b, c}); }
float UIOutline::_Max(float a, float b, float c) { return std::max({a, b, c}); }
Vec2 UIOutline::_Min(const Vec2& a, const Vec2& b, const Vec2& c) { return {_Min(a.x, b.x, c.x), _Min(a.y, b.y, c.y)}; }
Vec2 UIOutline::_Max(const Vec2& a, const Vec2& b, const Vec2& c) { return {_Max(a.x, b.x, c.x), _Max(a.y, b.y, c.y)}; }
