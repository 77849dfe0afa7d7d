#include "engine/ui.h"

#include <algorithm>

namespace engine {

void Image::SetNativeSize() {
  Sprite* s = sprite.Get();
  if (!s) return;
  RectTransform* rect = sceneObject()->GetComponent<RectTransform>();
  if (!rect) rect = sceneObject()->AddComponent<RectTransform>();
  rect->sizeDelta = s->pixelSize();
}

Vec2 Text::boxSize() const {
  const RectTransform* rect = sceneObject() ? sceneObject()->GetComponent<RectTransform>() : nullptr;
  return rect ? rect->sizeDelta : Vec2{};
}

const Font* Text::layoutFont() const {
  const Font* f = font.Get();
  return f ? f : Font::Default();
}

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

void Slider::SetValue(float v) {
  v = std::clamp(v, minValue, maxValue);
  if (v == value_) return;
  value_ = v;
  onValueChanged.Invoke(v);
}

}  // namespace engine

#include "engine/component_registry.h"

namespace engine {

void RegisterEngineComponents() {
  ComponentRegistry::Register<Transform>("Transform");
  ComponentRegistry::Register<RectTransform>(
      "RectTransform", {Field("sizeDelta", &RectTransform::sizeDelta), Field("anchoredPosition", &RectTransform::anchoredPosition)});
  ComponentRegistry::Register<Text>(
      "Text", {Field("text", &Text::text), Field("color", &Text::color), Field("fontSize", &Text::fontSize),
               Field("lineSpacing", &Text::lineSpacing), Field("resizeTextForBestFit", &Text::resizeTextForBestFit),
               Field("resizeTextMinSize", &Text::resizeTextMinSize), Field("resizeTextMaxSize", &Text::resizeTextMaxSize),
               Field("fontStyle", &Text::fontStyle)});
  ComponentRegistry::Register<RichText>(
      "RichText", {Field("text", &RichText::text), Field("color", &RichText::color), Field("fontSize", &RichText::fontSize),
                   Field("fontStyle", &RichText::fontStyle), Field("characterSpacing", &RichText::characterSpacing)});
  ComponentRegistry::Register<RichText3D>(
      "RichText3D", {Field("text", &RichText3D::text), Field("fontSize", &RichText3D::fontSize),
                     Field("fontStyle", &RichText3D::fontStyle), Field("characterSpacing", &RichText3D::characterSpacing)});
  ComponentRegistry::Register<Image>("Image", {Field("sprite", &Image::sprite), Field("color", &Image::color)});
  ComponentRegistry::Register<Slider>(
      "Slider", {Field("minValue", &Slider::minValue), Field("maxValue", &Slider::maxValue)});
  ComponentRegistry::Register<Button>("Button");
}

}  // namespace engine
