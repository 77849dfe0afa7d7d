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
