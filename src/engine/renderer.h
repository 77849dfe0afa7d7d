// Renderers of scene objects: material slots and per-object material values.
// Thread: main thread. A renderer shares its materials (sharedMaterials) with
// every other user of them; per-object values go into property blocks, kept
// by the renderer as copies, for the whole renderer or for one slot. The CPU
// renderer draws user-interface graphics only: these renderers carry what a
// mesh renderer would be given, for the helpers that drive it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/asset.h"
#include "engine/material.h"
#include "engine/scene_object.h"

namespace engine {

// Material values that override a material's own for one renderer (or slot).
class MaterialPropertyBlock {
 public:
  void SetFloat(std::string_view name, float v) { floats_.insert_or_assign(std::string(name), v); }
  void SetVector(std::string_view name, const Vec4& v) { vectors_.insert_or_assign(std::string(name), v); }
  void SetColor(std::string_view name, const Color& c) { colors_.insert_or_assign(std::string(name), c); }
  void SetTexture(std::string_view name, Texture2D* t) { textures_.insert_or_assign(std::string(name), Ref<Texture2D>(t)); }
  float GetFloat(std::string_view name, float fallback = 0) const;
  Vec4 GetVector(std::string_view name, const Vec4& fallback = {}) const;
  Color GetColor(std::string_view name, const Color& fallback = {}) const;
  Texture2D* GetTexture(std::string_view name) const;
  bool HasTexture(std::string_view name) const { return textures_.find(name) != textures_.end(); }
  bool isEmpty() const { return floats_.empty() && vectors_.empty() && colors_.empty() && textures_.empty(); }
  void Clear();

 private:
  std::map<std::string, float, std::less<>> floats_;
  std::map<std::string, Vec4, std::less<>> vectors_;
  std::map<std::string, Color, std::less<>> colors_;
  std::map<std::string, Ref<Texture2D>, std::less<>> textures_;
};

class Renderer : public Component {
 public:
  std::vector<Ref<Material>> sharedMaterials;

  Material* sharedMaterial() const { return sharedMaterials.empty() ? nullptr : sharedMaterials.front().Get(); }
  void SetSharedMaterial(Material* m);

  // Copies the renderer's block (or the slot's) into `block`; empty when none was set.
  void GetPropertyBlock(MaterialPropertyBlock& block) const { block = whole_; }
  void GetPropertyBlock(MaterialPropertyBlock& block, int materialIndex) const;
  void SetPropertyBlock(const MaterialPropertyBlock& block) {
    whole_ = block;
    ++sets_;
  }
  void SetPropertyBlock(const MaterialPropertyBlock& block, int materialIndex);
  bool HasPropertyBlock() const;
  int propertyBlockSets() const { return sets_; }

 private:
  MaterialPropertyBlock whole_;
  std::map<int, MaterialPropertyBlock> slots_;
  int sets_ = 0;
};

class MeshRenderer : public Renderer {};

}  // namespace engine
