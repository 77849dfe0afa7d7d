/*
 * Looks up material overrides by name in per-type maps, and copies whole blocks in and out of a
 * renderer by slot index.
 */
#include "engine/renderer.h"

namespace engine {
namespace {

template <class M, class V>
V Lookup(const M& map, std::string_view name, V fallback) {
  // The maps compare with std::less<>, so a string_view is searched for without building a
  // std::string.
  auto it = map.find(name);
  return it == map.end() ? fallback : it->second;
}

}  // namespace

float MaterialPropertyBlock::GetFloat(std::string_view name, float fallback) const { return Lookup(floats_, name, fallback); }
Vec4 MaterialPropertyBlock::GetVector(std::string_view name, const Vec4& fallback) const { return Lookup(vectors_, name, fallback); }
Color MaterialPropertyBlock::GetColor(std::string_view name, const Color& fallback) const { return Lookup(colors_, name, fallback); }

Texture2D* MaterialPropertyBlock::GetTexture(std::string_view name) const {
  auto it = textures_.find(name);
  return it == textures_.end() ? nullptr : it->second.Get();
}

void MaterialPropertyBlock::Clear() {
  floats_.clear();
  vectors_.clear();
  colors_.clear();
  textures_.clear();
}

void Renderer::SetSharedMaterial(Material* m) {
  // An empty list first gets slot 0, since front() on an empty vector is undefined; later slots
  // are left alone.
  if (sharedMaterials.empty()) sharedMaterials.emplace_back();
  sharedMaterials.front() = m;
}

void Renderer::GetPropertyBlock(MaterialPropertyBlock& block, int materialIndex) const {
  auto it = slots_.find(materialIndex);
  if (it == slots_.end()) {
    // Clears what the caller's block held before; the whole-renderer block is not used as a
    // fallback.
    block.Clear();
  } else {
    block = it->second;
  }
}

void Renderer::SetPropertyBlock(const MaterialPropertyBlock& block, int materialIndex) {
  slots_[materialIndex] = block;
  ++sets_;
}

bool Renderer::HasPropertyBlock() const {
  if (!whole_.isEmpty()) return true;
  // A slot set to an empty block keeps its map entry, so the contents are tested, not the map's
  // size.
  for (const auto& [index, block] : slots_)
    if (!block.isEmpty()) return true;
  return false;
}

}  // namespace engine
