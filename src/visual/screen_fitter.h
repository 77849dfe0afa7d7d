// ScreenFitter: fits the design size of the screens to the device's aspect
// ratio. Screens are designed at 1080 × 2070; a wider screen keeps the
// height and widens, a narrower one keeps the width and grows taller. The
// camera's orthographic size and the canvas scalers' reference resolution
// follow the design size.
// Thread: main thread.
#pragma once

#include <vector>

#include "engine/render/camera.h"
#include "engine/ui.h"

class ScreenFitter : public engine::Component {
 public:
  static inline float STANDARD_HEIGHT = 2070;
  static inline float STANDARD_WIDTH = 1080;
  static inline float STANDARD_RATIO = STANDARD_WIDTH / STANDARD_HEIGHT;

  engine::Ref<engine::Camera> mainCamera;
  std::vector<engine::Ref<engine::CanvasScaler>> canvasScaler;

  // The design size (width, height) for a width / height ratio.
  static engine::Vec2 GetAdjustSize(float ratio);
  static void FitScreen(float ratio, engine::Camera* camera, const std::vector<engine::CanvasScaler*>& canvasScaler);

  void Awake() override;
  // Fits again when the screen's size changed (a window resized, a device turned).
  void Update() override;

 private:
  void Fit();
  int fittedWidth_ = 0, fittedHeight_ = 0;
};
