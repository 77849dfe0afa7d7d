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
      "Text", {Field("text", &Text::text), Field("color", &Text::color), Field("fontSize", &Text::fontSize)});
  ComponentRegistry::Register<Image>("Image", {Field("sprite", &Image::sprite), Field("color", &Image::color)});
  ComponentRegistry::Register<Slider>(
      "Slider", {Field("minValue", &Slider::minValue), Field("maxValue", &Slider::maxValue)});
  ComponentRegistry::Register<Button>("Button");
}

}  // namespace engine
