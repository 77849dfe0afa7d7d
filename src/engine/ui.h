// User-interface widgets: rectangular transforms with anchors, graphics that
// build real meshes (images, texts, rich texts), mesh modifiers, canvases and
// canvas scalers, sliders and buttons.
// Thread: main thread. A graphic rebuilds its mesh when it is marked dirty or
// when what the mesh is made of changed (text, size, colour, sprite...), and
// hands the vertex builder to every enabled mesh modifier on its object
// first. The renderer (render/ui_renderer.h) draws the meshes.
#pragma once

#include <string>

#include "engine/asset.h"
#include "engine/event.h"
#include "engine/font.h"
#include "engine/material.h"
#include "engine/pointer_events.h"
#include "engine/render/mesh.h"
#include "engine/rich_text_markup.h"
#include "engine/scene_object.h"
#include "engine/text_layout.h"

namespace engine {

class Camera;
class Canvas;

// Size and place of a user-interface element inside its parent element.
// The anchors are fractions of the parent's rectangle; the pivot a fraction
// of the element's own. The element's size is the anchors' span of the parent
// plus sizeDelta. Its transform's local position (x, y) is kept at the
// anchors' reference point plus the anchored position: when the parent's
// rectangle changes, the element follows its anchors; when the transform is
// moved, the anchored position follows.
class RectTransform : public Component {
 public:
  Vec2 sizeDelta;

  Vec2 anchorMin() const { return anchorMin_; }
  Vec2 anchorMax() const { return anchorMax_; }
  Vec2 pivot() const { return pivot_; }
  void SetAnchorMin(const Vec2& v);
  void SetAnchorMax(const Vec2& v);
  void SetPivot(const Vec2& v);
  Vec2 anchoredPosition() const;
  void SetAnchoredPosition(const Vec2& p);

  // The element's rectangle in its own local space (the pivot at 0, 0).
  Rect rect() const;
  Vec2 size() const;
  // The parent element's rectangle transform, when there is one.
  RectTransform* parentRect() const;
  // Moves the transform by as much as its anchors' reference point moved
  // since last seen (the parent was resized); reads of the anchored position
  // do this too. Canvas layout calls it for every element below the canvas.
  void FollowParent() const { Follow(); }

 private:
  Vec2 AnchorReference() const;
  // Moves the transform when the anchors' reference point moved since last seen.
  void Follow() const;
  template <class Fn>
  void KeepingAnchoredPosition(Fn&& change);
  Vec2 anchorMin_{0.5f, 0.5f};
  Vec2 anchorMax_{0.5f, 0.5f};
  Vec2 pivot_{0.5f, 0.5f};
  mutable Vec2 reference_;
  mutable bool referenceKnown_ = false;
};

// Something drawn with a colour, a material and a mesh.
class Graphic : public Component {
 public:
  Color color;

  float alpha() const { return color.a; }
  void SetAlpha(float a) { color.a = a; }

  // The material set on the graphic, or the shared default material ("UI/Default").
  Material* material() const;
  // Null goes back to the default material.
  void SetMaterial(Material* m);
  bool hasOwnMaterial() const { return static_cast<bool>(material_); }
  // Fades the colour to `target` over `duration` seconds (at once when 0),
  // replacing a fade still running; without `useAlpha` the alpha stays.
  // Fades run on unscaled time, so `ignoreTimeScale` changes nothing.
  void CrossFadeColor(const Color& target, float duration, bool ignoreTimeScale, bool useAlpha);
  static Material* defaultMaterial();
  // The texture the mesh's uv0 refer to; null draws white.
  virtual Texture2D* mainTexture() const { return nullptr; }

  // The canvas the graphic lies in: the nearest canvas on its object or above.
  Canvas* canvas() const;
  RectTransform* rectTransform() const;

  // Rebuild the mesh before it is next drawn.
  void SetVerticesDirty() { dirty_ = true; }
  bool verticesDirty() const { return dirty_; }
  // The graphic's mesh, rebuilt first when dirty or when its inputs changed.
  const Mesh& GetMesh();
  // Rebuilds now: fills the builder (OnPopulateMesh), runs the mesh modifiers, keeps the mesh.
  void Rebuild();
  int rebuildCount() const { return rebuildCount_; }

  void OnEnable() override { SetVerticesDirty(); }

 protected:
  // Fills the vertex builder in the element's local space.
  virtual void OnPopulateMesh(VertexHelper& vh);
  // A digest of everything the mesh is made of; a change rebuilds it.
  virtual size_t MeshInputsHash() const;

 private:
  Ref<Material> material_;
  int colorFade_ = 0;
  VertexHelper builder_;
  Mesh mesh_;
  size_t inputs_ = 0;
  bool dirty_ = true;
  int rebuildCount_ = 0;
};

// A component that changes its graphic's mesh each time it is rebuilt.
class MeshModifier : public Component {
 public:
  virtual void ModifyMesh(VertexHelper& vh) = 0;
  Graphic* graphic() const { return sceneObject()->GetComponent<Graphic>(); }
  void OnEnable() override { MarkGraphicDirty(); }
  void OnDisable() override { MarkGraphicDirty(); }

 protected:
  void MarkGraphicDirty() const {
    if (Graphic* g = graphic()) g->SetVerticesDirty();
  }
};

// Where a text sits in its box.
enum class TextAnchor {
  UpperLeft = 0, UpperCenter = 1, UpperRight = 2,
  MiddleLeft = 3, MiddleCenter = 4, MiddleRight = 5,
  LowerLeft = 6, LowerCenter = 7, LowerRight = 8
};

// A plain text laid out in its element's box (the RectTransform's size on
// the same object; no wrapping without one) with its font, or the engine's
// default font when none is set. Its mesh is one quad per visible glyph,
// textured from the font's glyph atlas at the shown size.
class Text : public Graphic {
 public:
  std::string text;
  int fontSize = 32;
  Ref<Font> font;
  FontStyle fontStyle = FontStyle::Normal;
  float lineSpacing = 1;
  TextAnchor alignment = TextAnchor::UpperLeft;
  // The engine's best fit: when on, the text is shown at the largest size
  // from min to max whose layout fits the box's height.
  bool resizeTextForBestFit = false;
  int resizeTextMinSize = 10;
  int resizeTextMaxSize = 40;

  Vec2 boxSize() const;
  // Height of the text laid out at `fontSize` in the box's width: the
  // layout system's preferred height. 0 when no font can be found.
  float preferredHeight() const;
  // The size the text is shown at: fontSize, or the best fit's choice.
  int shownFontSize() const;
  TextLayout Layout(int size) const;
  const Font* layoutFont() const;
  Texture2D* mainTexture() const override { return texture_.Get(); }

 protected:
  void OnPopulateMesh(VertexHelper& vh) override;
  size_t MeshInputsHash() const override;

 private:
  Ref<Texture2D> texture_;
};

// Rich texts: drawn from a signed-distance-field font asset with a shared
// text material; the user-interface kind and the world-space kind. The
// user-interface kind builds glyph quads from the asset's source font.
class RichText : public Graphic {
 public:
  std::string text;
  float fontSize = 36;
  Ref<SdfFontAsset> font;
  Ref<Material> fontSharedMaterial;
  FontStyle fontStyle = FontStyle::Normal;
  float characterSpacing = 0;
  TextAnchor alignment = TextAnchor::UpperLeft;

  const Font* layoutFont() const;
  Texture2D* mainTexture() const override { return texture_.Get(); }

  // The text as shown (link tags taken out) and its links.
  const RichTextMarkup& markup() const;
  // The byte offset in markup().text of the character whose cell (its
  // advance across its line's height) holds `local`, a point in the
  // element's local space; npos when no character's does.
  size_t CharacterAt(const Vec2& local) const;
  // The link over the character at `local`, or null.
  const RichTextLink* LinkAt(const Vec2& local) const;

 protected:
  void OnPopulateMesh(VertexHelper& vh) override;
  size_t MeshInputsHash() const override;

 private:
  TextLayoutSettings LayoutSettings() const;
  Ref<Texture2D> texture_;
  mutable std::string markupSource_;
  mutable RichTextMarkup markup_;
  mutable bool markupKnown_ = false;
};

// The point of `t`'s plane (its local z = 0) under the screen point `screen`
// (pixels from the bottom left), in `t`'s local space: along the ray of
// `camera`, or, without one, in an overlay's screen space (world units are
// pixels). False when the ray runs along the plane or starts beyond it.
bool ScreenPointToLocalPoint(const Transform& t, const Vec2& screen, const Camera* camera, Vec2& local);

class RichText3D : public Component {
 public:
  std::string text;
  float fontSize = 36;
  Ref<SdfFontAsset> font;
  Ref<Material> fontSharedMaterial;
  FontStyle fontStyle = FontStyle::Normal;
  float characterSpacing = 0;
};

class Image : public Graphic {
 public:
  // Simple stretches the sprite over the rectangle; Sliced keeps the
  // sprite's border unstretched and stretches the middle.
  enum class Type { Simple = 0, Sliced = 1 };
  Ref<Sprite> sprite;
  Type type = Type::Simple;
  bool fillCenter = true;

  // Sizes the element to the sprite's pixel size.
  void SetNativeSize();
  Texture2D* mainTexture() const override;

 protected:
  void OnPopulateMesh(VertexHelper& vh) override;
  size_t MeshInputsHash() const override;
};

// Vertex channels a canvas passes to shaders besides position, colour and uv0.
enum class AdditionalCanvasShaderChannels {
  None = 0, TexCoord1 = 1, TexCoord2 = 2, TexCoord3 = 4, Normal = 8, Tangent = 16
};
constexpr AdditionalCanvasShaderChannels operator|(AdditionalCanvasShaderChannels a, AdditionalCanvasShaderChannels b) {
  return static_cast<AdditionalCanvasShaderChannels>(static_cast<int>(a) | static_cast<int>(b));
}
constexpr bool HasChannel(AdditionalCanvasShaderChannels set, AdditionalCanvasShaderChannels c) {
  return (static_cast<int>(set) & static_cast<int>(c)) != 0;
}

enum class RenderMode { ScreenSpaceOverlay = 0, ScreenSpaceCamera = 1, WorldSpace = 2 };

// The root of a user-interface tree. A root canvas in screen space covers the
// screen: its rectangle is the screen's size divided by the scale factor (its
// canvas scaler's choice), and its transform is placed so that one canvas
// unit is scaleFactor pixels (overlay: world units are pixels; camera: the
// canvas fills the camera's view at planeDistance).
class Canvas : public Component {
 public:
  RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
  Ref<Camera> worldCamera;
  float planeDistance = 100;
  int sortingOrder = 0;
  AdditionalCanvasShaderChannels additionalShaderChannels = AdditionalCanvasShaderChannels::None;

  float scaleFactor() const { return scaleFactor_; }
  bool isRootCanvas() const;
  Canvas* rootCanvas() const;
  // Sizes and places a root canvas for a screen of `width` × `height` pixels
  // (only when something it depends on, the screen, the scaler, the camera or
  // the canvas's own transform, changed since), then moves every element
  // below it whose parent's rectangle changed, so what is drawn follows the
  // anchors.
  void UpdateLayout(int width, int height);
  // Lays the canvas out again at its next update even when nothing changed.
  void SetLayoutDirty() { layoutKey_ = 0; }
  // Lays out every enabled root canvas for the current screen size. The frame
  // loop calls it every frame, so scripts see laid-out rectangles whether or
  // not frames are drawn.
  static void UpdateLayouts();

  void OnEnable() override;
  void OnDisable() override;
  // Leaves the per-frame layout even when destroyed without being disabled.
  ~Canvas() override;

 private:
  size_t LayoutKey(int width, int height) const;
  void Place(int width, int height);
  float scaleFactor_ = 1;
  size_t layoutKey_ = 0;
};

// Chooses a root canvas's scale factor: constant, or from the screen's size
// against a reference resolution, blending width and height logarithmically.
class CanvasScaler : public Component {
 public:
  enum class ScaleMode { ConstantPixelSize = 0, ScaleWithScreenSize = 1 };
  ScaleMode uiScaleMode = ScaleMode::ConstantPixelSize;
  float scaleFactor = 1;
  Vec2 referenceResolution{800, 600};
  float matchWidthOrHeight = 0;  // 0: match the width, 1: the height

  float ScaleFor(int width, int height) const;
};

// A value between minValue and maxValue, shown by stretching fillRect (when
// set) from the left edge of its parent to the value's fraction of it.
class Slider : public Component {
 public:
  float minValue = 0;
  float maxValue = 1;
  Ref<RectTransform> fillRect;
  float value() const { return value_; }
  float normalizedValue() const;
  void SetValue(float v);
  Event<float> onValueChanged;

  void Start() override { UpdateFill(); }

 private:
  void UpdateFill();
  float value_ = 0;
};

// The colours of a selectable's states, multiplied by colorMultiplier.
struct ColorBlock {
  Color normalColor{1, 1, 1, 1};
  Color highlightedColor{0.96f, 0.96f, 0.96f, 1};
  Color pressedColor{0.78f, 0.78f, 0.78f, 1};
  Color selectedColor{0.96f, 0.96f, 0.96f, 1};
  Color disabledColor{0.78f, 0.78f, 0.78f, 0.5f};
  float colorMultiplier = 1;
  float fadeDuration = 0.1f;
};

// An interactive element with selection states (normal, highlighted by the
// pointer, pressed, selected, disabled) shown on its target graphic.
class Selectable : public PointerEventReceiver {
 public:
  enum class Transition { None = 0, ColorTint = 1, SpriteSwap = 2, Animation = 3 };
  enum class SelectionState { Normal = 0, Highlighted = 1, Pressed = 2, Selected = 3, Disabled = 4 };
  Transition transition = Transition::ColorTint;
  ColorBlock colors;
  Ref<Graphic> targetGraphic;

  bool interactable() const { return interactable_; }
  void SetInteractable(bool interactable);
  SelectionState currentSelectionState() const { return interactable_ ? state_ : SelectionState::Disabled; }
  // Moves to a state and shows it (instantly: without a fade).
  void SetSelectionState(SelectionState state, bool instant = false);
  void Select() { SetSelectionState(SelectionState::Selected); }

  void OnEnable() override { DoStateTransition(currentSelectionState(), true); }
  void OnPointerEnter(const PointerEventData&) override;
  void OnPointerExit(const PointerEventData&) override;
  void OnPointerDown(const PointerEventData&) override;
  void OnPointerUp(const PointerEventData&) override;

 protected:
  // Shows a state; the colour tint fades the target graphic to the state's colour.
  virtual void DoStateTransition(SelectionState state, bool instant);

 private:
  SelectionState state_ = SelectionState::Normal;
  bool interactable_ = true;
  bool hovered_ = false;
};

class Button : public Selectable {
 public:
  Event<> onClick;
  void Click() { onClick.Invoke(); }
  void OnPointerClick(const PointerEventData&) override {
    if (interactable() && isActiveAndEnabled()) Click();
  }
};

}  // namespace engine
