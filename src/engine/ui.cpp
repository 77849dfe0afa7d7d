/*
 * Computes where user-interface elements sit, turns them into vertex quads, and places
 * screen-space canvases. Positions flow downwards: a canvas sizes its own rectangle from the
 * screen and the scaler, then moves the elements below it to their anchors, whose rectangles are
 * derived on demand from the parent chain. Graphics read those rectangles when their mesh is asked
 * for and rebuild only when marked dirty or when a digest of their inputs differs from the last
 * one. Drawing text and finding the character under a point share one layout walk, so both see the
 * same places. The end of the code ties component and field names to the members that loaded data
 * writes.
 */
#include "engine/ui.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/render/camera.h"
#include "engine/render/font_atlas.h"

namespace engine {
namespace {

// The result depends on the order of the calls as well as on the values, so swapping a width and a
// height gives a different digest. Digests are compared only with others built by the same
// sequence of calls.
size_t Mix(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }
size_t MixFloat(size_t seed, float v) { return Mix(seed, std::hash<float>{}(v)); }

// Looks on the component's own object first and then on each ancestor, so the nearest match wins.
// Null when the root is passed without a match.
template <class T>
T* InSelfOrParents(const Component& c) {
  for (Transform* t = &c.transform(); t; t = t->parent())
    if (T* found = t->sceneObject()->GetComponent<T>()) return found;
  return nullptr;
}

// The element's rectangle, or an empty one at the pivot for objects without one.
Rect ElementRect(const Component& c) {
  const RectTransform* r = c.sceneObject()->GetComponent<RectTransform>();
  return r ? r->rect() : Rect{};
}

// Where a laid-out character sits: its byte offset in the text, its pen
// position and advance, its line's baseline, top and height (local units).
struct CharacterPlace {
  size_t offset = 0;
  char32_t c = 0;
  float pen = 0;
  float advance = 0;
  float baseline = 0;
  float lineTop = 0;
  float lineHeight = 0;
};

// Lays the text out, aligned in `box`, and calls `fn` for each character
// (line breaks left out) until it returns false.
template <class Fn>
void ForEachCharacter(const Font& font, std::string_view text, const TextLayoutSettings& settings, const Rect& box,
                      TextAnchor alignment, Fn&& fn) {
  // Kept between calls to reuse their memory. Each callback type has its own pair per thread, so a
  // callback must not start another walk with the same callback type: that would overwrite the
  // line being read.
  thread_local std::vector<char32_t> cps;
  thread_local std::vector<size_t> offsets;
  const TextLayout layout = LayoutText(font, text, settings);
  const Font::LineMetrics metrics = font.Metrics(settings.fontSize);
  const float lineHeight = metrics.lineHeight * settings.lineSpacing;
  // TextAnchor counts row by row, three to a row: MiddleRight is 5, giving column 2 (right) and
  // row 1 (middle). Renumbering the enum would break this.
  const int column = static_cast<int>(alignment) % 3;
  const int row = static_cast<int>(alignment) / 3;
  const float height = lineHeight * static_cast<float>(layout.lines.size());
  // The y axis points up, so this is the upper edge of the text block. With a box from -50 to 50
  // and 40 units of text, the middle row gives -50 + (100 + 40) / 2 = 20, leaving 30 units free
  // above and below. Text taller than the box sticks out of it.
  const float top = row == 0 ? box.yMax() : row == 1 ? box.y + (box.height + height) / 2 : box.y + height;
  float baseline = top - metrics.ascender;
  const bool bold = IsBold(settings.style);
  for (const TextLine& line : layout.lines) {
    float pen = column == 0 ? box.x : column == 1 ? box.x + (box.width - line.width) / 2 : box.xMax() - line.width;
    DecodeUtf8(text.substr(line.begin, line.end - line.begin), cps, offsets);
    for (size_t i = 0; i < cps.size(); ++i) {
      const char32_t c = cps[i];
      if (c == U'\n') continue;
      // The spacing is part of the character's advance, so it also widens the cell that
      // CharacterAt tests.
      const float advance = font.Advance(c, settings.fontSize, bold) + settings.characterSpacing;
      // The decoded offsets count from the start of the line, so line.begin is added to make them
      // offsets in the whole text. A false result ends the whole walk, not just this line.
      if (!fn(CharacterPlace{line.begin + offsets[i], c, pen, advance, baseline, baseline + metrics.ascender, lineHeight}))
        return;
      pen += advance;
    }
    baseline -= lineHeight;
  }
}

// Lays the text out and appends one quad per visible glyph, aligned in `box`.
Texture2D* PopulateText(VertexHelper& vh, const Font& font, std::string_view text, const TextLayoutSettings& settings,
                        const Rect& box, TextAnchor alignment, const Color& color) {
  FontAtlas& atlas = FontAtlas::For(font, settings.fontSize, IsBold(settings.style));
  ForEachCharacter(font, text, settings, box, alignment, [&](const CharacterPlace& place) {
    const FontAtlas::Glyph& g = atlas.Get(place.c);
    // Returning true goes on to the next character; the walk still moves the pen, so a blank keeps
    // its width without a quad.
    if (!g.visible) return true;
    // Only the drawn position is rounded, while the walk keeps the exact pen, so rounding errors
    // don't add up: advances of 7.4 put the glyphs at 0, 7 and 15 (from 14.8).
    const float x0 = std::round(place.pen) + static_cast<float>(g.left);
    const float y1 = std::round(place.baseline) + static_cast<float>(g.top);
    const float x1 = x0 + g.pixels.width, y0 = y1 - g.pixels.height;
    const UIVertex quad[4] = {UIVertex::Simple({x0, y0, 0}, color, atlas.UV(g.pixels.xMin(), g.pixels.yMin())),
                              UIVertex::Simple({x0, y1, 0}, color, atlas.UV(g.pixels.xMin(), g.pixels.yMax())),
                              UIVertex::Simple({x1, y1, 0}, color, atlas.UV(g.pixels.xMax(), g.pixels.yMax())),
                              UIVertex::Simple({x1, y0, 0}, color, atlas.UV(g.pixels.xMax(), g.pixels.yMin()))};
    vh.AddUIVertexQuad(quad);
    return true;
  });
  return atlas.texture();
}

float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// uv0 belongs to the corner (x0, y0) and uv1 to the opposite one. The corners go lower left, upper
// left, upper right, lower right, the same order as the glyph quads.
void AddQuad(VertexHelper& vh, float x0, float y0, float x1, float y1, const Vec2& uv0, const Vec2& uv1, const Color& c) {
  const UIVertex quad[4] = {UIVertex::Simple({x0, y0, 0}, c, uv0), UIVertex::Simple({x0, y1, 0}, c, {uv0.x, uv1.y}),
                            UIVertex::Simple({x1, y1, 0}, c, uv1), UIVertex::Simple({x1, y0, 0}, c, {uv1.x, uv0.y})};
  vh.AddUIVertexQuad(quad);
}

}  // namespace

// ---- RectTransform ----

RectTransform* RectTransform::parentRect() const {
  // Looks at the direct parent only: a plain object in between cuts the element off from
  // rectangles further up, and its size is then sizeDelta alone.
  Transform* p = transform().parent();
  return p ? p->sceneObject()->GetComponent<RectTransform>() : nullptr;
}

// Worked out anew up the chain of parents on each call, so a changed ancestor shows at once. In a
// parent 800 wide, anchors 0 and 1 with a sizeDelta of -20 give 780; anchors that coincide give
// sizeDelta itself.
Vec2 RectTransform::size() const {
  const RectTransform* p = parentRect();
  if (!p) return sizeDelta;
  const Vec2 ps = p->size();
  return {ps.x * (anchorMax_.x - anchorMin_.x) + sizeDelta.x, ps.y * (anchorMax_.y - anchorMin_.y) + sizeDelta.y};
}

// Puts the pivot at the origin: a size of 200 by 100 with the pivot at (0.5, 0.5) gives a
// rectangle starting at (-100, -50).
Rect RectTransform::rect() const {
  const Vec2 s = size();
  return {-pivot_.x * s.x, -pivot_.y * s.y, s.x, s.y};
}

// The point, in the parent's local space, from which the anchored position is measured: the
// pivot's fraction of the way between the two anchors. In a parent from -400 to 400 with anchors 0
// and 1 and a pivot of 0.25, x is -200. Without a parent rectangle it is the origin, so the
// anchored position equals the local position.
Vec2 RectTransform::AnchorReference() const {
  const RectTransform* p = parentRect();
  if (!p) return {};
  const Rect pr = p->rect();
  const Vec2 lo{pr.x + pr.width * anchorMin_.x, pr.y + pr.height * anchorMin_.y};
  const Vec2 hi{pr.x + pr.width * anchorMax_.x, pr.y + pr.height * anchorMax_.y};
  return {Lerp(lo.x, hi.x, pivot_.x), Lerp(lo.y, hi.y, pivot_.y)};
}

void RectTransform::Follow() const {
  const Vec2 ref = AnchorReference();
  // The first look only records the reference point. Nothing is known to have moved yet, so the
  // transform stays where it is and its offset becomes the anchored position.
  if (!referenceKnown_) {
    reference_ = ref;
    referenceKnown_ = true;
    return;
  }
  if (ref == reference_) return;
  Vec3 p = transform().localPosition();
  // Shifts by the difference rather than to a stored position, which keeps moves made directly on
  // the transform. With the reference going from 400 to 500, a local x of 410 becomes 510 and the
  // anchored x stays 10. The depth is left alone.
  transform().SetLocalPosition({p.x + ref.x - reference_.x, p.y + ref.y - reference_.y, p.z});
  reference_ = ref;
}

Vec2 RectTransform::anchoredPosition() const {
  Follow();
  const Vec3 p = transform().localPosition();
  return {p.x - reference_.x, p.y - reference_.y};
}

// Follow brings reference_ up to date first; otherwise the new position would be measured from
// where the anchors were before the parent changed.
void RectTransform::SetAnchoredPosition(const Vec2& a) {
  Follow();
  const Vec3 p = transform().localPosition();
  transform().SetLocalPosition({reference_.x + a.x, reference_.y + a.y, p.z});
}

template <class Fn>
void RectTransform::KeepingAnchoredPosition(Fn&& change) {
  // Read before the change, because the first read may be the one that records the reference
  // point: after the change it would record the new point and yield another anchored position.
  const Vec2 a = anchoredPosition();
  change();
  // Taken over directly so that the Follow inside the setter finds nothing to move. With an
  // anchored x of 10, moving the reference from 0 to 400 takes the local x from 10 to 410.
  reference_ = AnchorReference();
  SetAnchoredPosition(a);
}

void RectTransform::SetAnchorMin(const Vec2& v) { KeepingAnchoredPosition([&] { anchorMin_ = v; }); }
void RectTransform::SetAnchorMax(const Vec2& v) { KeepingAnchoredPosition([&] { anchorMax_ = v; }); }
// The anchored position stays, but the rectangle shifts around it: an element 100 wide goes from
// -50..50 to 0..100 when its pivot x changes from 0.5 to 0.
void RectTransform::SetPivot(const Vec2& v) { KeepingAnchoredPosition([&] { pivot_ = v; }); }

// ---- Graphic ----

Material* Graphic::defaultMaterial() {
  // Shared by every graphic without its own material, for the whole process.
  static Material* material = [] {
    auto* m = new Material("UI/Default");
    m->SetName("Default UI Material");
    return m;
  }();
  return material;
}

Material* Graphic::material() const {
  Material* m = material_.Get();
  return m ? m : defaultMaterial();
}

void Graphic::SetMaterial(Material* m) { material_ = m; }

Canvas* Graphic::canvas() const { return InSelfOrParents<Canvas>(*this); }
RectTransform* Graphic::rectTransform() const { return sceneObject()->GetComponent<RectTransform>(); }

// The digest is computed on every call, so plain writes to public fields are noticed without a
// setter. A subclass that draws from a new field must add it to MeshInputsHash or mark the mesh
// dirty; the dirty flag also covers what the digest leaves out, such as mesh modifiers.
const Mesh& Graphic::GetMesh() {
  const size_t inputs = MeshInputsHash();
  if (dirty_ || inputs != inputs_) {
    inputs_ = inputs;
    Rebuild();
  }
  return mesh_;
}

void Graphic::Rebuild() {
  builder_.Clear();
  OnPopulateMesh(builder_);
  // Modifiers run in the order of the components on the object, each working on what the previous
  // one left in the builder.
  for (const auto& c : sceneObject()->components()) {
    auto* modifier = dynamic_cast<MeshModifier*>(c.get());
    if (modifier && modifier->isActiveAndEnabled()) modifier->ModifyMesh(builder_);
  }
  builder_.FillMesh(mesh_);
  // Cleared after the modifiers, so a dirty mark set while they run does not cause another
  // rebuild.
  dirty_ = false;
  ++rebuildCount_;
}

void Graphic::OnPopulateMesh(VertexHelper& vh) {
  const Rect r = ElementRect(*this);
  AddQuad(vh, r.xMin(), r.yMin(), r.xMax(), r.yMax(), {0, 0}, {1, 1}, color);
}

// The element's position is left out because the mesh is in local space: moving an element doesn't
// rebuild it, while resizing it or changing its pivot does.
size_t Graphic::MeshInputsHash() const {
  const Rect r = ElementRect(*this);
  size_t h = 0;
  for (float v : {r.x, r.y, r.width, r.height, color.r, color.g, color.b, color.a}) h = MixFloat(h, v);
  return h;
}

// ---- Image ----

void Image::SetNativeSize() {
  Sprite* s = sprite.Get();
  if (!s) return;
  RectTransform* rect = sceneObject()->GetComponent<RectTransform>();
  if (!rect) rect = sceneObject()->AddComponent<RectTransform>();
  rect->sizeDelta = s->pixelSize();
  SetVerticesDirty();
}

Texture2D* Image::mainTexture() const {
  const Sprite* s = sprite.Get();
  return s ? s->texture() : nullptr;
}

void Image::OnPopulateMesh(VertexHelper& vh) {
  const Rect r = ElementRect(*this);
  const Sprite* s = sprite.Get();
  const Texture2D* tex = s ? s->texture() : nullptr;
  // Without a usable texture the image is a plain coloured rectangle. The zero-size checks also
  // protect the divisions by the texture's size below.
  if (!s || !tex || tex->width() == 0 || tex->height() == 0) {
    Graphic::OnPopulateMesh(vh);
    return;
  }
  const Vec4 sr = s->rect();
  const float tw = static_cast<float>(tex->width()), th = static_cast<float>(tex->height());
  // Turns pixels counted from the sprite's own corner into texture fractions: a sprite starting at
  // x 64 in a texture 256 wide maps its pixel 32 to 96 / 256 = 0.375.
  auto uv = [&](float px, float py) { return Vec2{(sr.x + px) / tw, (sr.y + py) / th}; };
  const Vec4 b = s->border();
  // Without any border there is nothing to slice, so one stretched quad does, and fillCenter plays
  // no part.
  if (type == Type::Simple || (b.x == 0 && b.y == 0 && b.z == 0 && b.w == 0)) {
    AddQuad(vh, r.xMin(), r.yMin(), r.xMax(), r.yMax(), uv(0, 0), uv(sr.z, sr.w), color);
    return;
  }
  // Sliced: borders keep their pixel size, shrunk together when the rectangle is too small for them.
  const float sx = std::min(1.0f, b.x + b.z > 0 ? r.width / (b.x + b.z) : 1.0f);
  // Borders of 20 and 20 in a height of 30 give 0.75, so each is drawn 15 high and the middle
  // vanishes. The test for a positive sum avoids dividing by zero.
  const float sy = std::min(1.0f, b.y + b.w > 0 ? r.height / (b.y + b.w) : 1.0f);
  // Four cuts per axis bound a 3 by 3 grid: x and z of the border are left and right, y and w
  // bottom and top. The texture cuts below stay unshrunk, so a squeezed border still shows all of
  // its pixels.
  const float xs[4] = {r.xMin(), r.xMin() + b.x * sx, r.xMax() - b.z * sx, r.xMax()};
  const float ys[4] = {r.yMin(), r.yMin() + b.y * sy, r.yMax() - b.w * sy, r.yMax()};
  const float us[4] = {0, b.x, sr.z - b.z, sr.z};
  const float vs[4] = {0, b.y, sr.w - b.w, sr.w};
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      if (i == 1 && j == 1 && !fillCenter) continue;
      // Drops cells with no area, such as the column of a missing border or the middle once the
      // borders fill the rectangle.
      if (xs[i + 1] <= xs[i] || ys[j + 1] <= ys[j]) continue;
      AddQuad(vh, xs[i], ys[j], xs[i + 1], ys[j + 1], uv(us[i], vs[j]), uv(us[i + 1], vs[j + 1]), color);
    }
  }
}

size_t Image::MeshInputsHash() const {
  size_t h = Graphic::MeshInputsHash();
  // The sprite counts by its id, not by its contents.
  h = Mix(h, sprite.Id());
  h = Mix(h, static_cast<size_t>(type));
  return Mix(h, fillCenter);
}

// ---- Text ----

Vec2 Text::boxSize() const {
  // Also answers for a text that is not on an object yet: the size is then zero.
  const RectTransform* rect = sceneObject() ? sceneObject()->GetComponent<RectTransform>() : nullptr;
  return rect ? rect->size() : Vec2{};
}

const Font* Text::layoutFont() const {
  const Font* f = font.Get();
  return f ? f : Font::Default();
}

// Takes the size as a parameter so that the best fit can try sizes without touching fontSize.
TextLayout Text::Layout(int size) const {
  const Font* f = layoutFont();
  if (!f) return {};
  TextLayoutSettings settings;
  settings.fontSize = size;
  settings.style = fontStyle;
  settings.width = boxSize().x;
  settings.lineSpacing = lineSpacing;
  return LayoutText(*f, text, settings);
}

float Text::preferredHeight() const { return Layout(fontSize).preferredHeight; }

int Text::shownFontSize() const {
  if (!resizeTextForBestFit) return fontSize;
  const float height = boxSize().y;
  // Heights grow with the size, so the largest fitting size is found by halving.
  int low = resizeTextMinSize, high = resizeTextMaxSize, best = resizeTextMinSize;
  // Sizes from 10 to 40 take at most five layouts: 25 first, then 33 if it fits or 17 if it
  // doesn't. When no size fits, or the minimum lies above the maximum, the result is the minimum.
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    if (Layout(mid).preferredHeight <= height) {
      best = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return best;
}

void Text::OnPopulateMesh(VertexHelper& vh) {
  const Font* f = layoutFont();
  if (!f || text.empty()) return;
  TextLayoutSettings settings;
  settings.fontSize = shownFontSize();
  settings.style = fontStyle;
  settings.width = boxSize().x;
  settings.lineSpacing = lineSpacing;
  // mainTexture returns what is stored here, so the mesh has to be brought up to date before the
  // texture is read. The atlas depends on the shown size, so a rebuild can change the texture too.
  texture_ = PopulateText(vh, *f, text, settings, ElementRect(*this), alignment, color);
}

// The box's height, which the best fit depends on, is already covered by the rectangle in the base
// digest.
size_t Text::MeshInputsHash() const {
  size_t h = Graphic::MeshInputsHash();
  h = Mix(h, std::hash<std::string>{}(text));
  for (int v : {fontSize, static_cast<int>(fontStyle), static_cast<int>(alignment), static_cast<int>(resizeTextForBestFit),
                resizeTextMinSize, resizeTextMaxSize})
    h = Mix(h, static_cast<size_t>(v));
  h = Mix(h, font.Id());
  return MixFloat(h, lineSpacing);
}

// ---- RichText ----

const Font* RichText::layoutFont() const {
  const SdfFontAsset* asset = font.Get();
  const Font* f = asset ? asset->sourceFont.Get() : nullptr;
  return f ? f : Font::Default();
}

TextLayoutSettings RichText::LayoutSettings() const {
  TextLayoutSettings settings;
  // Layout works in whole sizes: 35.5 becomes 36, and 0.2 rounds to 0 and is raised to 1. Drawing
  // and CharacterAt both take their settings from here, which keeps them in step.
  settings.fontSize = std::max(1, static_cast<int>(std::lround(fontSize)));
  settings.style = fontStyle;
  settings.width = ElementRect(*this).width;
  settings.characterSpacing = characterSpacing;
  return settings;
}

const RichTextMarkup& RichText::markup() const {
  // The flag is needed besides the comparison because an empty text equals the initial
  // markupSource_ before anything was parsed. A changed text replaces the stored markup, so links
  // obtained earlier must not be kept across it.
  if (!markupKnown_ || markupSource_ != text) {
    markup_ = ParseRichTextMarkup(text);
    markupSource_ = text;
    markupKnown_ = true;
  }
  return markup_;
}

void RichText::OnPopulateMesh(VertexHelper& vh) {
  const Font* f = layoutFont();
  const std::string& shown = markup().text;
  if (!f || shown.empty()) return;
  texture_ = PopulateText(vh, *f, shown, LayoutSettings(), ElementRect(*this), alignment, color);
}

size_t RichText::CharacterAt(const Vec2& local) const {
  const Font* f = layoutFont();
  const std::string& shown = markup().text;
  size_t found = std::string::npos;
  if (!f || shown.empty()) return found;
  ForEachCharacter(*f, shown, LayoutSettings(), ElementRect(*this), alignment, [&](const CharacterPlace& place) {
    // A cell includes its left and bottom edges but not its right and top ones, so neighbours
    // never both claim a point: a pen of 10 with an advance of 8 covers 10 up to, but not
    // including, 18.
    const bool inLine = local.y < place.lineTop && local.y >= place.lineTop - place.lineHeight;
    if (inLine && local.x >= place.pen && local.x < place.pen + place.advance) found = place.offset;
    return found == std::string::npos;
  });
  return found;
}

const RichTextLink* RichText::LinkAt(const Vec2& local) const {
  const size_t offset = CharacterAt(local);
  // The offset refers to the shown text, not to the source with its tags, so it has to be looked
  // up in the same markup. The link returned belongs to that cached markup.
  return offset == std::string::npos ? nullptr : markup().LinkAt(offset);
}

size_t RichText::MeshInputsHash() const {
  size_t h = Graphic::MeshInputsHash();
  h = Mix(h, std::hash<std::string>{}(text));
  h = Mix(h, static_cast<size_t>(fontStyle));
  h = Mix(h, static_cast<size_t>(alignment));
  h = Mix(h, font.Id());
  h = MixFloat(h, fontSize);
  return MixFloat(h, characterSpacing);
}

bool ScreenPointToLocalPoint(const Transform& t, const Vec2& screen, const Camera* camera, Vec2& local) {
  Vec3 origin{screen.x, screen.y, 0};
  Vec3 direction{0, 0, 1};
  if (camera) {
    // The ray starts on the near plane and its direction reaches to the far plane, unnormalised,
    // so s is 0 at the near plane and 1 at the far one.
    origin = camera->ScreenToWorldPoint({screen.x, screen.y, camera->nearClipPlane});
    direction = camera->ScreenToWorldPoint({screen.x, screen.y, camera->farClipPlane}) - origin;
  }
  const Vec3 normal = t.rotation() * Vec3{0, 0, 1};
  const float along = Dot(direction, normal);
  // A ray along the plane has no single meeting point, and dividing by almost zero would give a
  // huge one. `local` is left untouched when the result is false.
  if (std::fabs(along) < 1e-12f) return false;
  // The distance to the plane along its normal, over the ray's progress along that normal: a plane
  // 25 ahead of a direction 100 long gives 0.25.
  const float s = Dot(t.position() - origin, normal) / along;
  // An overlay has no eye: its plane counts on either side of the screen.
  if (camera && s < 0) return false;
  const Vec3 p = t.InverseTransformPoint(origin + direction * s);
  local = {p.x, p.y};
  return true;
}

// ---- Canvas ----

bool Canvas::isRootCanvas() const {
  Transform* p = transform().parent();
  // The search starts at the parent, since the canvas would otherwise find itself.
  return !p || !InSelfOrParents<Canvas>(*p);
}

Canvas* Canvas::rootCanvas() const {
  Canvas* root = const_cast<Canvas*>(this);
  for (Transform* t = transform().parent(); t; t = t->parent())
    if (Canvas* c = t->sceneObject()->GetComponent<Canvas>()) root = c;
  return root;
}

namespace {
// Enabled canvases, kept so the per-frame layout neither searches the world
// nor allocates once the list has grown to its working size.
std::vector<Canvas*>& EnabledCanvases() {
  static std::vector<Canvas*> canvases;
  return canvases;
}

// Parents first: a child's anchors refer to its parent's rectangle.
void FollowAnchors(const Transform& t) {
  for (int i = 0; i < t.childCount(); ++i) {
    const Transform* child = t.GetChild(i);
    if (const RectTransform* rect = child->sceneObject()->GetComponent<RectTransform>()) rect->FollowParent();
    // Goes on below objects without a rectangle as well, since elements may lie deeper down.
    FollowAnchors(*child);
  }
}

size_t MixVec3(size_t seed, const Vec3& v) { return MixFloat(MixFloat(MixFloat(seed, v.x), v.y), v.z); }
}  // namespace

void Canvas::OnEnable() {
  EnabledCanvases().push_back(this);
  SetLayoutDirty();
}

void Canvas::OnDisable() { std::erase(EnabledCanvases(), this); }

// Erasing a canvas that is no longer listed does nothing, so this may follow OnDisable. A pointer
// left behind would be used by the next UpdateLayouts.
Canvas::~Canvas() { std::erase(EnabledCanvases(), this); }

void Canvas::UpdateLayouts() {
  const int width = Screen::width();
  const int height = Screen::height();
  // By index: safe even if a layout enables or disables a canvas.
  auto& canvases = EnabledCanvases();
  // The size is read again at each step, so a canvas enabled during the loop is still laid out in
  // this pass.
  for (size_t i = 0; i < canvases.size(); ++i)
    if (!canvases[i]->IsDestroying()) canvases[i]->UpdateLayout(width, height);
}

// A digest of everything the layout is computed from, and of what it writes:
// a transform moved by someone else is laid out again too.
size_t Canvas::LayoutKey(int width, int height) const {
  size_t h = Mix(Mix(Mix(1, static_cast<size_t>(width)), static_cast<size_t>(height)), static_cast<size_t>(renderMode));
  if (const CanvasScaler* s = sceneObject()->GetComponent<CanvasScaler>()) {
    h = Mix(h, static_cast<size_t>(s->uiScaleMode));
    h = MixFloat(MixFloat(MixFloat(MixFloat(h, s->scaleFactor), s->referenceResolution.x), s->referenceResolution.y),
                 s->matchWidthOrHeight);
  }
  // The camera counts only in camera mode; moving it does not lay out an overlay again. The view
  // height stands in for the lens settings it is computed from.
  if (const Camera* camera = worldCamera.Get(); camera && renderMode == RenderMode::ScreenSpaceCamera) {
    h = MixFloat(MixFloat(MixFloat(h, planeDistance), camera->ViewHeightAt(planeDistance)), camera->aspect());
    h = MixVec3(h, camera->transform().position());
    const Quat q = camera->transform().rotation();
    h = MixFloat(MixFloat(MixFloat(MixFloat(h, q.x), q.y), q.z), q.w);
  }
  const Transform& t = transform();
  h = MixVec3(MixVec3(h, t.position()), t.lossyScale());
  const Quat q = t.rotation();
  h = MixFloat(MixFloat(MixFloat(MixFloat(h, q.x), q.y), q.z), q.w);
  if (const RectTransform* rect = sceneObject()->GetComponent<RectTransform>())
    h = MixFloat(MixFloat(MixFloat(MixFloat(h, rect->sizeDelta.x), rect->sizeDelta.y), rect->pivot().x), rect->pivot().y);
  // 0 is reserved for SetLayoutDirty, so a real key must never equal it.
  return h == 0 ? 1 : h;
}

void Canvas::UpdateLayout(int width, int height) {
  // Nested and world-space canvases stop here, before the anchors are followed; the elements of a
  // nested one are reached through its root canvas.
  if (!isRootCanvas() || renderMode == RenderMode::WorldSpace || width <= 0 || height <= 0) return;
  if (layoutKey_ != LayoutKey(width, height)) {
    Place(width, height);
    // Computed again because Place changes the transform and rectangle that the key covers.
    // Storing the earlier key would make the next update see a change and place the canvas once
    // more.
    layoutKey_ = LayoutKey(width, height);
  }
  // Runs even when the key matched, since elements below can be resized or re-anchored without
  // changing anything the key covers.
  FollowAnchors(transform());
}

void Canvas::Place(int width, int height) {
  const CanvasScaler* scaler = sceneObject()->GetComponent<CanvasScaler>();
  scaleFactor_ = scaler ? scaler->ScaleFor(width, height) : 1.0f;
  // Written as a negation so that it catches NaN along with zero and negative factors; the size
  // below is divided by this.
  if (!(scaleFactor_ > 0)) scaleFactor_ = 1;
  RectTransform* rect = sceneObject()->GetComponent<RectTransform>();
  if (!rect) rect = sceneObject()->AddComponent<RectTransform>();
  // A screen of 1920 by 1080 at a factor of 1.5 gives a canvas of 1280 by 720 units.
  rect->sizeDelta = {static_cast<float>(width) / scaleFactor_, static_cast<float>(height) / scaleFactor_};
  // The canvas is placed by its centre in both modes below, so its pivot has to be there.
  if (rect->pivot() != Vec2{0.5f, 0.5f}) rect->SetPivot({0.5f, 0.5f});
  Transform& t = transform();
  const Camera* camera = worldCamera.Get();
  if (renderMode == RenderMode::ScreenSpaceCamera && camera) {
    const Transform& ct = camera->transform();
    // World units per canvas unit: the view's height per pixel times the pixels per canvas unit. A
    // view 10 high on 1080 pixels at a factor of 1.5 gives about 0.0139, and 720 canvas units then
    // span the 10 again.
    const float unit = camera->ViewHeightAt(planeDistance) / static_cast<float>(height) * scaleFactor_;
    t.SetRotation(ct.rotation());
    t.SetPosition(ct.position() + ct.rotation() * Vec3{0, 0, planeDistance});
    const Vec3 parentScale = t.parent() ? t.parent()->lossyScale() : Vec3::One();
    // Dividing by the parent's world scale cancels it, so the canvas keeps the intended size under
    // a scaled parent.
    t.SetLocalScale(Vec3::Divide({unit, unit, unit}, parentScale));
    return;
  }
  // Overlay (and camera mode without a camera): world units are screen pixels.
  t.SetRotation(Quat::Identity());
  // With the pivot in the centre, half the screen puts the canvas's lower left corner at the world
  // origin, so screen points can be used as world points.
  t.SetPosition({static_cast<float>(width) / 2, static_cast<float>(height) / 2, 0});
  const Vec3 parentScale = t.parent() ? t.parent()->lossyScale() : Vec3::One();
  t.SetLocalScale(Vec3::Divide({scaleFactor_, scaleFactor_, scaleFactor_}, parentScale));
}

float CanvasScaler::ScaleFor(int width, int height) const {
  if (uiScaleMode == ScaleMode::ConstantPixelSize) return scaleFactor;
  if (!(referenceResolution.x > 0) || !(referenceResolution.y > 0)) return 1;
  // Blending logarithms lets opposite ratios cancel: twice the reference width and half its height
  // give 1 and -1, and a match of 0.5 yields a factor of 1, where a plain average would give 1.25.
  const float logWidth = std::log2(static_cast<float>(width) / referenceResolution.x);
  const float logHeight = std::log2(static_cast<float>(height) / referenceResolution.y);
  return std::exp2(Lerp(logWidth, logHeight, Clamp01(matchWidthOrHeight)));
}

// ---- Slider ----

float Slider::normalizedValue() const {
  // An empty or reversed range counts as 0 instead of dividing by zero. The clamp matters because
  // the limits are public and can change after the value was set.
  return maxValue > minValue ? Clamp01((value_ - minValue) / (maxValue - minValue)) : 0.0f;
}

void Slider::SetValue(float v) {
  // Requires minValue not to exceed maxValue, as std::clamp does. Clamping before the comparison
  // means that pushing a slider past the end it already rests at raises no event.
  v = std::clamp(v, minValue, maxValue);
  if (v == value_) return;
  // The value and the fill are updated before the event, so listeners see the new state, and a
  // listener that sets the same value again ends at the comparison above.
  value_ = v;
  UpdateFill();
  onValueChanged.Invoke(v);
}

void Slider::UpdateFill() {
  RectTransform* fill = fillRect.Get();
  if (!fill) return;
  fill->SetAnchorMin({0, fill->anchorMin().y});
  // Only the horizontal anchors change: a value of 0.25 makes the fill span a quarter of its
  // parent's width, plus its own sizeDelta.
  fill->SetAnchorMax({normalizedValue(), fill->anchorMax().y});
}

}  // namespace engine

#include "engine/component_registry.h"

namespace engine {
namespace {

// A field written through a setter (the value is read into a local first).
template <class T, class V>
FieldInfo SetterField(std::string name, void (T::*setter)(const V&)) {
  return FieldInfo{std::move(name), [setter](Component& c, const rapidjson::Value& v, FieldContext& ctx) {
                     V value{};
                     // A value that can't be read returns before the setter runs, leaving the
                     // component as it was. The cast below is unchecked, so the field must be
                     // registered for the type that owns the setter.
                     if (!FieldReader<V>::Read(v, ctx, value)) return false;
                     (static_cast<T&>(c).*setter)(value);
                     return true;
                   }};
}

}  // namespace

void RegisterEngineComponents() {
  ComponentRegistry::Register<Transform>("Transform");
  // Anchors and pivot go through their setters, which keep the anchored position, so the order in
  // which loaded fields are applied doesn't change where the element ends up.
  ComponentRegistry::Register<RectTransform>(
      "RectTransform", {Field("sizeDelta", &RectTransform::sizeDelta), SetterField("anchorMin", &RectTransform::SetAnchorMin),
                        SetterField("anchorMax", &RectTransform::SetAnchorMax), SetterField("pivot", &RectTransform::SetPivot),
                        SetterField("anchoredPosition", &RectTransform::SetAnchoredPosition)});
  ComponentRegistry::Register<Text>(
      "Text", {Field("text", &Text::text), Field("color", &Text::color), Field("fontSize", &Text::fontSize),
               Field("lineSpacing", &Text::lineSpacing), Field("resizeTextForBestFit", &Text::resizeTextForBestFit),
               Field("resizeTextMinSize", &Text::resizeTextMinSize), Field("resizeTextMaxSize", &Text::resizeTextMaxSize),
               Field("fontStyle", &Text::fontStyle), Field("alignment", &Text::alignment)});
  ComponentRegistry::Register<RichText>(
      "RichText", {Field("text", &RichText::text), Field("color", &RichText::color), Field("fontSize", &RichText::fontSize),
                   Field("fontStyle", &RichText::fontStyle), Field("characterSpacing", &RichText::characterSpacing),
                   Field("alignment", &RichText::alignment)});
  ComponentRegistry::Register<RichText3D>(
      "RichText3D", {Field("text", &RichText3D::text), Field("fontSize", &RichText3D::fontSize),
                     Field("fontStyle", &RichText3D::fontStyle), Field("characterSpacing", &RichText3D::characterSpacing)});
  ComponentRegistry::Register<Image>("Image", {Field("sprite", &Image::sprite), Field("color", &Image::color),
                                               Field("type", &Image::type), Field("fillCenter", &Image::fillCenter)});
  ComponentRegistry::Register<Canvas>(
      "Canvas", {Field("renderMode", &Canvas::renderMode), Field("worldCamera", &Canvas::worldCamera),
                 Field("planeDistance", &Canvas::planeDistance), Field("sortingOrder", &Canvas::sortingOrder),
                 Field("additionalShaderChannels", &Canvas::additionalShaderChannels)});
  ComponentRegistry::Register<CanvasScaler>(
      "CanvasScaler", {Field("uiScaleMode", &CanvasScaler::uiScaleMode), Field("scaleFactor", &CanvasScaler::scaleFactor),
                       Field("referenceResolution", &CanvasScaler::referenceResolution),
                       Field("matchWidthOrHeight", &CanvasScaler::matchWidthOrHeight)});
  ComponentRegistry::Register<Camera>(
      "Camera", {Field("orthographic", &Camera::orthographic), Field("orthographicSize", &Camera::orthographicSize),
                 Field("fieldOfView", &Camera::fieldOfView), Field("backgroundColor", &Camera::backgroundColor),
                 Field("renderPostProcessing", &Camera::renderPostProcessing)});
  // The limits are written directly, without SetValue, so loading them raises no event;
  // Slider::Start sizes the fill.
  ComponentRegistry::Register<Slider>(
      "Slider", {Field("minValue", &Slider::minValue), Field("maxValue", &Slider::maxValue), Field("fillRect", &Slider::fillRect)});
  ComponentRegistry::Register<Button>("Button");
  RegisterRenderComponents();
}

}  // namespace engine
