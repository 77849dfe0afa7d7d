// The few user-interface widgets the host's own screens use.
// Thread: main thread. They hold state that a renderer (or the console view)
// reads; this host draws its start-up screens as text on the console.
#pragma once

#include <string>

#include "engine/asset.h"
#include "engine/event.h"
#include "engine/font.h"
#include "engine/text_layout.h"
#include "engine/scene_object.h"

namespace engine {

// Size and anchored position of a user-interface element.
class RectTransform : public Component {
 public:
  Vec2 sizeDelta;
  Vec2 anchoredPosition;
};

// Something drawn with a colour.
class Graphic : public Component {
 public:
  Color color;
  float alpha() const { return color.a; }
  void SetAlpha(float a) { color.a = a; }
};

// A plain text laid out in its element's box (the RectTransform's size on
// the same object; no wrapping without one) with its font, or the engine's
// default font when none is set.
class Text : public Graphic {
 public:
  std::string text;
  int fontSize = 32;
  Ref<Font> font;
  FontStyle fontStyle = FontStyle::Normal;
  float lineSpacing = 1;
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
};

// Rich texts: drawn from a signed-distance-field font asset with a shared
// text material; the user-interface kind and the world-space kind.
class RichText : public Graphic {
 public:
  std::string text;
  float fontSize = 36;
  Ref<SdfFontAsset> font;
  Ref<Material> fontSharedMaterial;
  FontStyle fontStyle = FontStyle::Normal;
  float characterSpacing = 0;
};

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
  Ref<Sprite> sprite;
  // Sizes the element to the sprite's pixel size.
  void SetNativeSize();
};

class Slider : public Component {
 public:
  float minValue = 0;
  float maxValue = 1;
  float value() const { return value_; }
  void SetValue(float v);
  Event<float> onValueChanged;

 private:
  float value_ = 0;
};

class Button : public Component {
 public:
  Event<> onClick;
  void Click() { onClick.Invoke(); }
};

}  // namespace engine
