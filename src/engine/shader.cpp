/*
 * Keeps two process-wide tables: shaders by name, and the global textures, vectors and floats set
 * for them. Both are built on first use. No lock guards the maps, so a call that writes must not
 * overlap another call from a different thread.
 */
#include <map>
#include <memory>

#include "engine/material.h"

namespace engine {
namespace {
struct Globals {
  // std::less<> lets find take a string_view without building a std::string; the setters still
  // build one, as operator[] needs a real key.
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
  // A name that was never set yields the fallback: a null texture, a default Vec4 or 0.
  auto it = map.find(name);
  return it == map.end() ? fallback : it->second;
}

// The shaders the engine's renderer draws with. Never destroyed: graphics may
// look them up while the process exits.
std::map<std::string, Shader*, std::less<>>& Known() {
  static auto* known = [] {
    auto* m = new std::map<std::string, Shader*, std::less<>>();
    for (const char* name : {"UI/Default", "UI/Outline"}) {
      auto* s = new Shader();
      s->SetName(name);
      m->emplace(name, s);
    }
    return m;
  }();
  return *known;
}
}  // namespace

Shader* Shader::Find(std::string_view name) {
  auto it = Known().find(name);
  return it == Known().end() ? nullptr : it->second;
}

Shader* Shader::Register(std::string_view name) {
  // Registering a known name returns the existing shader, so pointers handed out earlier stay the
  // ones in use.
  if (Shader* s = Find(name)) return s;
  auto* s = new Shader();
  s->SetName(std::string(name));
  Known().emplace(std::string(name), s);
  return s;
}

void Shader::SetGlobalTexture(std::string_view name, Texture2D* texture) { G().textures[std::string(name)] = texture; }
void Shader::SetGlobalVector(std::string_view name, const Vec4& value) { G().vectors[std::string(name)] = value; }
void Shader::SetGlobalFloat(std::string_view name, float value) { G().floats[std::string(name)] = value; }
Texture2D* Shader::GetGlobalTexture(std::string_view name) { return Read(G().textures, name, Ref<Texture2D>()).Get(); }
Vec4 Shader::GetGlobalVector(std::string_view name) { return Read(G().vectors, name, Vec4{}); }
float Shader::GetGlobalFloat(std::string_view name) { return Read(G().floats, name, 0.0f); }

}  // namespace engine
