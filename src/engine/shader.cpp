#include "engine/shader.h"

#include <map>

namespace engine {
namespace {
struct Globals {
  std::map<std::string, Ref<Texture2D>, std::less<>> textures;
  std::map<std::string, Vec4, std::less<>> vectors;
  std::map<std::string, float, std::less<>> floats;
};
Globals& G() {
  static Globals g;
  return g;
}
template <class M, class V>
V Read(const M& map, std::string_view name, V fallback) {
  auto it = map.find(name);
  return it == map.end() ? fallback : it->second;
}
}  // namespace

void Shader::SetGlobalTexture(std::string_view name, Texture2D* texture) { G().textures[std::string(name)] = texture; }
void Shader::SetGlobalVector(std::string_view name, const Vec4& value) { G().vectors[std::string(name)] = value; }
void Shader::SetGlobalFloat(std::string_view name, float value) { G().floats[std::string(name)] = value; }
Texture2D* Shader::GetGlobalTexture(std::string_view name) { return Read(G().textures, name, Ref<Texture2D>()).Get(); }
Vec4 Shader::GetGlobalVector(std::string_view name) { return Read(G().vectors, name, Vec4{}); }
float Shader::GetGlobalFloat(std::string_view name) { return Read(G().floats, name, 0.0f); }

}  // namespace engine
