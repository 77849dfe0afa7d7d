/*
 * Keeps one process-wide table of component types, owned by a list and indexed by name and by C++
 * type, and checks the JSON numbers that field setters read.
 */
#include "engine/component_registry.h"

#include <unordered_map>

namespace engine {
namespace {

struct Types {
  // Each type has its own heap allocation, so the raw pointers in both maps stay valid when this
  // vector grows.
  std::vector<std::unique_ptr<ComponentType>> all;
  std::unordered_map<std::string, ComponentType*> byName;
  std::unordered_map<std::type_index, ComponentType*> byType;
};

Types& T() {
  static Types types;
  return types;
}

}  // namespace

const FieldInfo* ComponentType::FindField(std::string_view field) const {
  for (const FieldInfo& f : fields)
    if (f.name == field) return &f;
  return nullptr;
}

void ComponentRegistry::Add(ComponentType type) {
  Types& t = T();
  auto existing = t.byName.find(type.name);
  // The entry is overwritten where it stands, so pointers that Find returned earlier now show the
  // new definition.
  if (existing != t.byName.end()) {
    *existing->second = std::move(type);  // re-registration replaces (idempotent start-up)
    t.byType[existing->second->type] = existing->second;
    return;
  }
  t.all.push_back(std::make_unique<ComponentType>(std::move(type)));
  ComponentType* raw = t.all.back().get();
  t.byName[raw->name] = raw;
  t.byType[raw->type] = raw;
}

const ComponentType* ComponentRegistry::Find(std::string_view name) {
  auto it = T().byName.find(std::string(name));
  return it == T().byName.end() ? nullptr : it->second;
}

const ComponentType* ComponentRegistry::FindByInstance(const Component& component) {
  // typeid gives the instance's dynamic type and the match is exact: an unregistered subclass is
  // not found through its base.
  auto it = T().byType.find(typeid(component));
  return it == T().byType.end() ? nullptr : it->second;
}

bool ReadNumber(const rapidjson::Value& v, double& out) {
  if (!v.IsNumber()) return false;
  out = v.GetDouble();
  return true;
}

bool ReadFloats(const rapidjson::Value& v, float* out, size_t count) {
  if (!v.IsArray() || v.Size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!v[static_cast<rapidjson::SizeType>(i)].IsNumber()) return false;
    out[i] = v[static_cast<rapidjson::SizeType>(i)].GetFloat();
  }
  return true;
}

}  // namespace engine
