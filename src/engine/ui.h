// The few user-interface widgets the host's own screens use.
// Thread: main thread. They hold state that a renderer (or the console view)
// reads; this host draws its start-up screens as text on the console.
#pragma once

#include <string>

#include "engine/asset.h"
#include "engine/event.h"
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

class Text : public Graphic {
 public:
  std::string text;
  int fontSize = 32;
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
