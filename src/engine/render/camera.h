// Cameras and the screen. A camera looks along its transform's forward axis
// (+z); an orthographic camera shows orthographicSize world units above and
// below its centre, a perspective one fieldOfView degrees from top to bottom.
// Screen points are pixels from the bottom left, z the distance along forward.
// Thread: main thread.
#pragma once

#include "engine/math.h"
#include "engine/matrix.h"
#include "engine/scene_object.h"

namespace engine {

// The size of the screen the game draws to (the device's; set by the host).
class Screen {
 public:
  static int width() { return width_; }
  static int height() { return height_; }
  static void SetResolution(int width, int height);

 private:
  static inline int width_ = 1080;
  static inline int height_ = 2070;
};

class Camera : public Component {
 public:
  bool orthographic = true;
  float orthographicSize = 5;
  float fieldOfView = 60;
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000;
  Color backgroundColor{0.19f, 0.30f, 0.47f, 1};
  // The render pipeline's post-processing switch for this camera's frames.
  bool renderPostProcessing = false;

  // The enabled camera of the first active object tagged "MainCamera", or null.
  static Camera* main();

  // Width over height of the screen the camera draws to.
  float aspect() const;
  // World to camera space (the camera at the origin looking along +z), and
  // camera space to clip space; a moved or re-projected camera changes them.
  Matrix4x4 worldToCameraMatrix() const;
  Matrix4x4 projectionMatrix() const;

  // The world height the camera shows at `distance` along its forward axis.
  float ViewHeightAt(float distance) const;
  Vec3 WorldToScreenPoint(const Vec3& world, int screenWidth, int screenHeight) const;
  Vec3 ScreenToWorldPoint(const Vec3& screen, int screenWidth, int screenHeight) const;
  Vec3 WorldToScreenPoint(const Vec3& world) const { return WorldToScreenPoint(world, Screen::width(), Screen::height()); }
  Vec3 ScreenToWorldPoint(const Vec3& screen) const { return ScreenToWorldPoint(screen, Screen::width(), Screen::height()); }
};

}  // namespace engine
