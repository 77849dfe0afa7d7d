// Global shader parameters: a map the renderer would read each frame.
// Thread: main thread.
#pragma once

#include <string>
#include <string_view>

#include "engine/asset.h"
#include "engine/math.h"

namespace engine {

class Shader {
 public:
  static void SetGlobalTexture(std::string_view name, Texture2D* texture);
  static void SetGlobalVector(std::string_view name, const Vec4& value);
  static void SetGlobalFloat(std::string_view name, float value);
  static Texture2D* GetGlobalTexture(std::string_view name);
  static Vec4 GetGlobalVector(std::string_view name);
  static float GetGlobalFloat(std::string_view name);
};

}  // namespace engine
