// Materials and shaders as data. A shader is known by its name ("UI/Default",
// "UI/Outline"); what it does is the renderer's business (render/ui_renderer.h).
// A material names its shader and carries named parameters: colours, floats,
// vectors and textures.
// Thread: main thread. Materials are assets: a shared material is referenced
// by many graphics; an instance (Instantiate) is a copy owned by whoever made
// it, adopted by Resources so that Ref<Material> follows its destruction.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "engine/asset.h"
#include "engine/math.h"

namespace engine {

// Data asset (JSON): {"shader": "Text/Distance Field", "floats": {"_OutlineWidth": 0.2},
// "colors": {"_FaceColor": [1, 1, 1, 1]}, "vectors": {"_Offset": [0, 1, 0, 0]}}.
class Material : public Asset {
 public:
  std::string shader;  // the shader's name
  std::map<std::string, float, std::less<>> floats;
  std::map<std::string, Color, std::less<>> colors;
  std::map<std::string, Vec4, std::less<>> vectors;
  std::map<std::string, Ref<Texture2D>, std::less<>> textures;
  std::set<std::string, std::less<>> keywords;  // shader variants switched on

  Material() = default;
  explicit Material(std::string shaderName) : shader(std::move(shaderName)) {}

  // Null when the JSON is not an object or names no shader.
  static std::unique_ptr<Material> FromJson(std::string_view json, std::string name);
  // A new material with the same shader and parameters, adopted by Resources;
  // the caller destroys it (Resources::Destroy) when done.
  static Material* Instantiate(const Material& source);
  // A new empty material of the shader, adopted by Resources.
  static Material* Create(std::string_view shaderName);

  void SetColor(std::string_view name, const Color& c) { colors.insert_or_assign(std::string(name), c); }
  void SetFloat(std::string_view name, float v) { floats.insert_or_assign(std::string(name), v); }
  void SetVector(std::string_view name, const Vec4& v) { vectors.insert_or_assign(std::string(name), v); }
  void SetTexture(std::string_view name, Texture2D* t) { textures.insert_or_assign(std::string(name), Ref<Texture2D>(t)); }
  // The parameter, or the fallback when the material does not have it.
  Color GetColor(std::string_view name, const Color& fallback = {}) const;
  float GetFloat(std::string_view name, float fallback = 0) const;
  Vec4 GetVector(std::string_view name, const Vec4& fallback = {}) const;
  Texture2D* GetTexture(std::string_view name) const;
  bool HasProperty(std::string_view name) const;
  void EnableKeyword(std::string_view keyword) { keywords.emplace(keyword); }
  void DisableKeyword(std::string_view keyword) {
    if (auto it = keywords.find(keyword); it != keywords.end()) keywords.erase(it);
  }
  bool IsKeywordEnabled(std::string_view keyword) const { return keywords.contains(keyword); }
};

// A shader by name. Shaders are data the renderer knows by name; Find
// answers for the shaders the engine ships (and any registered later), null
// for others. The globals are parameters every shader can read.
class Shader : public Asset {
 public:
  static Shader* Find(std::string_view name);
  // Makes a name known to Find (a renderer that adds a shader registers it).
  static Shader* Register(std::string_view name);

  static void SetGlobalTexture(std::string_view name, Texture2D* texture);
  static void SetGlobalVector(std::string_view name, const Vec4& value);
  static void SetGlobalFloat(std::string_view name, float value);
  static Texture2D* GetGlobalTexture(std::string_view name);
  static Vec4 GetGlobalVector(std::string_view name);
  static float GetGlobalFloat(std::string_view name);
};

}  // namespace engine
