/*
 * Turns the screen's aspect ratio into a design size and passes it to the camera and canvas
 * scalers. Awake fits once; Update compares the screen with the size recorded by the last fit and
 * fits again only when they differ.
 */
#include "visual/screen_fitter.h"

#include "engine/debug.h"

engine::Vec2 ScreenFitter::GetAdjustSize(float ratio) {
  // Ratio 0.75 gives 1552.5 × 2070, ratio 0.45 gives 1080 × 2400. At the standard ratio both
  // formulas meet.
  if (ratio > STANDARD_RATIO) return {STANDARD_HEIGHT * ratio, STANDARD_HEIGHT};
  return {STANDARD_WIDTH, STANDARD_WIDTH / ratio};
}

void ScreenFitter::FitScreen(float ratio, engine::Camera* camera, const std::vector<engine::CanvasScaler*>& canvasScaler) {
  const engine::Vec2 size = GetAdjustSize(ratio);
  // Orthographic size is half the visible height: 2070 gives 1035.
  if (camera) camera->orthographicSize = size.y * 0.5f;
  for (engine::CanvasScaler* scaler : canvasScaler)
    if (scaler) scaler->referenceResolution = size;
}

void ScreenFitter::Awake() { Fit(); }

void ScreenFitter::Update() {
  if (engine::Screen::width() == fittedWidth_ && engine::Screen::height() == fittedHeight_) return;
  Fit();
  const engine::Vec2 size = GetAdjustSize(static_cast<float>(fittedWidth_) / static_cast<float>(fittedHeight_));
  engine::Debug::LogFormat("[ScreenFitter] screen {0}x{1}: design size {2}x{3}", fittedWidth_, fittedHeight_, size.x, size.y);
}

void ScreenFitter::Fit() {
  fittedWidth_ = engine::Screen::width();
  fittedHeight_ = engine::Screen::height();
  std::vector<engine::CanvasScaler*> scalers;
  for (const auto& s : canvasScaler) scalers.push_back(s.Get());
  const float ratio = static_cast<float>(engine::Screen::width()) / static_cast<float>(engine::Screen::height());
  FitScreen(ratio, mainCamera.Get(), scalers);
}
