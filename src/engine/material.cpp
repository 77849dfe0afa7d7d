/*
 * Builds materials from JSON, from another material or from a bare shader name, and answers
 * parameter lookups by name. FromJson hands its result to the caller as a unique_ptr, while
 * Instantiate and Create pass theirs to Resources and return a raw pointer. The getters share one
 * lookup that falls back when the name is absent.
 */
#include "engine/material.h"

#include <rapidjson/document.h>

#include "engine/debug.h"
#include "platform/json.h"

namespace engine {
namespace {

bool ReadFloats(const rapidjson::Value& v, float* out, rapidjson::SizeType count) {
  if (!v.IsArray() || v.Size() != count) return false;
  // Only a wrong length rejects the array; an element that is not a number becomes 0, so [1, "a",
  // 0, 1] reads as 1, 0, 0, 1. The target must be `count` floats laid out in a row, as callers
  // pass the address of a first member.
  for (rapidjson::SizeType i = 0; i < count; ++i) out[i] = v[i].IsNumber() ? v[i].GetFloat() : 0;
  return true;
}

template <class M, class V>
V Lookup(const M& map, std::string_view name, V fallback) {
  // The maps compare with std::less<>, so a string_view is searched for without building a
  // std::string.
  auto it = map.find(name);
  return it == map.end() ? fallback : it->second;
}

}  // namespace

std::unique_ptr<Material> Material::FromJson(std::string_view json, std::string name) {
  rapidjson::Document doc;
  // The order matters: HasMember and the index may only be used once the document is known to be
  // an object holding that key.
  if (!platform::ParseJson(json, doc) || !doc.IsObject() || !doc.HasMember("shader") || !doc["shader"].IsString()) {
    Debug::LogError("[Material] " + name + " is not a material");
    return nullptr;
  }
  auto material = std::make_unique<Material>(doc["shader"].GetString());
  material->SetName(std::move(name));
  if (doc.HasMember("floats") && doc["floats"].IsObject()) {
    for (const auto& m : doc["floats"].GetObject())
      if (m.value.IsNumber()) material->floats[m.name.GetString()] = m.value.GetFloat();
  }
  if (doc.HasMember("colors") && doc["colors"].IsObject()) {
    for (const auto& m : doc["colors"].GetObject()) {
      Color c;
      // A malformed entry is skipped rather than failing the material, so GetColor later returns
      // its fallback for it.
      if (ReadFloats(m.value, &c.r, 4)) material->colors[m.name.GetString()] = c;
    }
  }
  if (doc.HasMember("vectors") && doc["vectors"].IsObject()) {
    for (const auto& m : doc["vectors"].GetObject()) {
      Vec4 v;
      if (ReadFloats(m.value, &v.x, 4)) material->vectors[m.name.GetString()] = v;
    }
  }
  return material;
}

Material* Material::Instantiate(const Material& source) {
  auto copy = std::make_unique<Material>(source.shader);
  copy->SetName(source.name() + " (Instance)");
  copy->floats = source.floats;
  copy->colors = source.colors;
  copy->vectors = source.vectors;
  // Copies the references, not the textures: both materials show the same texture objects, but
  // replacing one here leaves the source unchanged.
  copy->textures = source.textures;
  copy->keywords = source.keywords;
  return Resources::Adopt(std::move(copy));
}

Material* Material::Create(std::string_view shaderName) {
  auto m = std::make_unique<Material>(std::string(shaderName));
  m->SetName(std::string(shaderName));
  return Resources::Adopt(std::move(m));
}

Color Material::GetColor(std::string_view name, const Color& fallback) const { return Lookup(colors, name, fallback); }
float Material::GetFloat(std::string_view name, float fallback) const { return Lookup(floats, name, fallback); }
Vec4 Material::GetVector(std::string_view name, const Vec4& fallback) const { return Lookup(vectors, name, fallback); }
Texture2D* Material::GetTexture(std::string_view name) const { return Lookup(textures, name, Ref<Texture2D>()).Get(); }

bool Material::HasProperty(std::string_view name) const {
  // Tests for the key alone, so a texture name set to null still counts; keywords are not
  // properties.
  return floats.contains(name) || colors.contains(name) || vectors.contains(name) || textures.contains(name);
}

}  // namespace engine
