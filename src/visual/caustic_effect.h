// An animated caustic light pattern on a rendered object: each frame texture
// shows for three sub-steps of 1 / m_fps seconds, and the material is told
// which parts of the texture to blend from and to, and how far between them.
// Thread: main thread.
#pragma once

#include <vector>

#include "engine/renderer.h"

class CausticEffect : public engine::Component {
 public:
  engine::Vec4 m_offsetScaling{0, 0, 1, 1};
  float m_fps = 9;
  float m_intensity = 1;
  std::vector<engine::Ref<engine::Texture2D>> m_frames;

  engine::Ref<engine::Renderer> m_renderer;
  engine::MaterialPropertyBlock m_properties;
  float m_timer = 0;

  // Where the animation is after `timer` seconds.
  struct Step {
    int subStep = 0;
    int frame = 0;
    engine::Vec4 lerp;  // from, to, between, intensity
  };
  static Step Evaluate(float timer, float fps, int frames, float intensity);

  void Start() override;
  void Update() override;

 private:
  engine::Renderer* Renderer();
  bool propertiesRead_ = false;
};
