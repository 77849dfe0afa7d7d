// Component types by name, with the fields that scenes, templates and the
// content catalog may set. Thread: register at start-up on the main thread.
//
//   ComponentRegistry::Register<GraphicsSettings>("GraphicsSettings", {
//       Field("m_causticFps", &GraphicsSettings::m_causticFps),
//       Field("m_causticTextures", &GraphicsSettings::m_causticTextures)});
//
// Field values in scene data are JSON: numbers, strings, booleans, arrays for
// vectors ([x, y, z]) and lists, {"ref": N} for an object of the same file
// (with "component": "Type" for one of its components) and {"asset": "path"}
// for a built-in resource. A value of the wrong shape is logged and skipped.
#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include <rapidjson/document.h>

#include "engine/math.h"
#include "engine/object.h"
#include "engine/scene_object.h"

namespace engine {

class Asset;

// Resolves references while a scene or template file is being built.
class FieldContext {
 public:
  virtual ~FieldContext() = default;
  // The object with file-local id `id`, or one of its components when `componentType` is set.
  virtual Object* ResolveObject(int id, std::string_view componentType) = 0;
  virtual Asset* ResolveAsset(std::string_view path, std::type_index type) = 0;
  virtual void Warn(std::string_view message) = 0;
};

struct FieldInfo {
  std::string name;
  std::function<bool(Component&, const rapidjson::Value&, FieldContext&)> set;
};

struct ComponentType {
  std::string name;
  std::type_index type = typeid(void);
  std::function<std::unique_ptr<Component>()> create;
  std::vector<FieldInfo> fields;
  const FieldInfo* FindField(std::string_view field) const;
};

class ComponentRegistry {
 public:
  template <class T>
  static void Register(std::string name, std::vector<FieldInfo> fields = {}) {
    ComponentType type;
    type.name = std::move(name);
    type.type = typeid(T);
    type.create = [] { return std::make_unique<T>(); };
    type.fields = std::move(fields);
    Add(std::move(type));
  }
  static const ComponentType* Find(std::string_view name);
  static const ComponentType* FindByInstance(const Component& component);
  static void Add(ComponentType type);
};

// ---- reading field values ----

template <class M, class Enable = void>
struct FieldReader;

bool ReadNumber(const rapidjson::Value& v, double& out);

template <class M>
struct FieldReader<M, std::enable_if_t<std::is_arithmetic_v<M> && !std::is_same_v<M, bool>>> {
  static bool Read(const rapidjson::Value& v, FieldContext&, M& out) {
    double d;
    if (!ReadNumber(v, d)) return false;
    // Out of the field's range is the wrong shape, not a value to convert.
    if (!(d >= static_cast<double>(std::numeric_limits<M>::lowest()) && d <= static_cast<double>(std::numeric_limits<M>::max())))
      return false;
    out = static_cast<M>(d);
    return true;
  }
};

template <class M>
struct FieldReader<M, std::enable_if_t<std::is_enum_v<M>>> {
  static bool Read(const rapidjson::Value& v, FieldContext&, M& out) {
    if (!v.IsInt()) return false;
    out = static_cast<M>(v.GetInt());
    return true;
  }
};

template <>
struct FieldReader<bool> {
  static bool Read(const rapidjson::Value& v, FieldContext&, bool& out) {
    if (!v.IsBool()) return false;
    out = v.GetBool();
    return true;
  }
};

template <>
struct FieldReader<std::string> {
  static bool Read(const rapidjson::Value& v, FieldContext&, std::string& out) {
    if (!v.IsString()) return false;
    out.assign(v.GetString(), v.GetStringLength());
    return true;
  }
};

bool ReadFloats(const rapidjson::Value& v, float* out, size_t count);

template <>
struct FieldReader<Vec2> {
  static bool Read(const rapidjson::Value& v, FieldContext&, Vec2& out) { return ReadFloats(v, &out.x, 2); }
};
template <>
struct FieldReader<Vec3> {
  static bool Read(const rapidjson::Value& v, FieldContext&, Vec3& out) { return ReadFloats(v, &out.x, 3); }
};
template <>
struct FieldReader<Vec4> {
  static bool Read(const rapidjson::Value& v, FieldContext&, Vec4& out) { return ReadFloats(v, &out.x, 4); }
};
template <>
struct FieldReader<Color> {
  static bool Read(const rapidjson::Value& v, FieldContext&, Color& out) { return ReadFloats(v, &out.r, 4); }
};

template <class X>
struct FieldReader<Ref<X>> {
  static bool Read(const rapidjson::Value& v, FieldContext& ctx, Ref<X>& out) {
    if (v.IsNull()) {
      out = nullptr;
      return true;
    }
    if (!v.IsObject()) return false;
    if constexpr (std::is_base_of_v<Asset, X>) {
      auto it = v.FindMember("asset");
      if (it == v.MemberEnd() || !it->value.IsString()) return false;
      Asset* asset = ctx.ResolveAsset(it->value.GetString(), typeid(X));
      out = dynamic_cast<X*>(asset);
      return asset != nullptr;
    } else {
      auto it = v.FindMember("ref");
      if (it == v.MemberEnd() || !it->value.IsInt()) return false;
      std::string_view component;
      auto c = v.FindMember("component");
      if (c != v.MemberEnd() && c->value.IsString()) component = c->value.GetString();
      Object* object = ctx.ResolveObject(it->value.GetInt(), component);
      if constexpr (std::is_base_of_v<Component, X>) {
        // A reference to an object stands for its first component of the field's type.
        if (auto* o = dynamic_cast<SceneObject*>(object)) object = o->GetComponent<X>();
      }
      out = dynamic_cast<X*>(object);
      return out.Get() != nullptr;
    }
  }
};

template <class E>
struct FieldReader<std::vector<E>> {
  static bool Read(const rapidjson::Value& v, FieldContext& ctx, std::vector<E>& out) {
    if (!v.IsArray()) return false;
    std::vector<E> items;
    for (const auto& item : v.GetArray()) {
      E e{};
      if (!FieldReader<E>::Read(item, ctx, e)) return false;
      items.push_back(std::move(e));
    }
    out = std::move(items);
    return true;
  }
};

template <class T, class M>
FieldInfo Field(std::string name, M T::*member) {
  return FieldInfo{std::move(name), [member](Component& c, const rapidjson::Value& v, FieldContext& ctx) {
                     return FieldReader<M>::Read(v, ctx, static_cast<T&>(c).*member);
                   }};
}

// Registers the engine's own component types (UI widgets and the like).
void RegisterEngineComponents();
// Renderers, animators, particle systems and colliders (part of the above).
void RegisterRenderComponents();

}  // namespace engine
