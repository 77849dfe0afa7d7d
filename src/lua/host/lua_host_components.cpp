// The Lua host's component types and the fields scenes may set on them.
#include <memory>

#include "engine/catalog/content_catalog.h"
#include "engine/component_registry.h"
#include "lua/host/lua_canvas_raycast_filter.h"
#include "lua/host/lua_component.h"
#include "lua/host/lua_event_trigger.h"
#include "lua/host/lua_manager.h"

namespace engine {

// {"name": "title", "value": {"ref": 3, "component": "Text"}} or
// {"name": "icon", "value": {"asset": "Loading/loading_bg"}}.
template <>
struct FieldReader<ObjectReference> {
  // A missing or null value is accepted, so a scene can list a name with nothing wired to it; a
  // missing or non-text name fails the read.
  static bool Read(const rapidjson::Value& v, FieldContext& ctx, ObjectReference& out) {
    if (!v.IsObject()) return false;
    auto name = v.FindMember("name");
    auto value = v.FindMember("value");
    if (name == v.MemberEnd() || !name->value.IsString()) return false;
    out.name = name->value.GetString();
    if (value == v.MemberEnd() || value->value.IsNull()) return true;
    if (!value->value.IsObject()) return false;
    // The asset form is tried first and wins when an object holds both "asset" and "ref". An asset
    // that does not resolve fails the read instead of falling back to the reference form.
    if (auto asset = value->value.FindMember("asset"); asset != value->value.MemberEnd() && asset->value.IsString()) {
      out.value = ctx.ResolveAsset(asset->value.GetString(), typeid(Asset));
      return out.value.Get() != nullptr;
    }
    return FieldReader<Ref<Object>>::Read(value->value, ctx, out.value);
  }
};

template <>
struct FieldReader<LuaComponent::String> {
  // Both members are required. The name is read first, so out.name may already be set when the
  // value turns out to be bad; out is meaningful just when this returns true.
  static bool Read(const rapidjson::Value& v, FieldContext& ctx, LuaComponent::String& out) {
    if (!v.IsObject()) return false;
    auto name = v.FindMember("name");
    auto value = v.FindMember("value");
    return name != v.MemberEnd() && value != v.MemberEnd() && FieldReader<std::string>::Read(name->value, ctx, out.name) &&
           FieldReader<std::string>::Read(value->value, ctx, out.value);
  }
};

}  // namespace engine

namespace {

// The entry script: {"catalog": "<content-catalog key>"} for a plain text
// entry of the content catalog, or {"asset": "<built-in path>"}.
engine::FieldInfo EntryField() {
  return {"LuaEntry", [](engine::Component& c, const rapidjson::Value& v, engine::FieldContext& ctx) {
            // The cast is unchecked, so this field may be registered for LuaManager alone.
            auto& manager = static_cast<LuaManager&>(c);
            if (!v.IsObject()) return false;
            if (auto asset = v.FindMember("asset"); asset != v.MemberEnd() && asset->value.IsString()) {
              // A path that resolves to some other kind of asset gives null here, so LuaEntry ends
              // up empty and the read fails.
              manager.LuaEntry = dynamic_cast<engine::TextAsset*>(ctx.ResolveAsset(asset->value.GetString(), typeid(engine::TextAsset)));
              return manager.LuaEntry.Get() != nullptr;
            }
            auto key = v.FindMember("catalog");
            if (key == v.MemberEnd() || !key->value.IsString()) return false;
            engine::ContentCatalog& catalog = engine::ContentCatalog::Instance();
            const engine::CatalogEntry* entry = catalog.Find(key->value.GetString());
            std::vector<uint8_t> bytes;
            // An unknown key and an entry whose bytes cannot be read end the same way: one warning
            // that names the key, with LuaEntry left as it was.
            if (entry == nullptr || !catalog.ReadBytes(*entry, bytes)) {
              ctx.Warn(std::string("missing entry script ") + key->value.GetString());
              return false;
            }
            // Resources takes ownership of the new asset, and LuaEntry merely refers to it. The
            // catalog key becomes the asset's name.
            auto* text = engine::Resources::Adopt(std::make_unique<engine::TextAsset>(std::move(bytes)));
            text->SetName(entry->key);
            manager.LuaEntry = text;
            return true;
          }};
}

}  // namespace

// Ties the type and field names used in scene data to the C++ members. A member not listed here
// cannot be set from a scene, and renaming a string breaks scenes that use it. The FieldReader
// specializations above must stay ahead of this function, because C++ requires them to be declared
// before the first use that would instantiate them.
void RegisterLuaHostComponents() {
  using engine::ComponentRegistry;
  using engine::Field;
  ComponentRegistry::Register<LuaManager>("LuaManager", {EntryField()});
  ComponentRegistry::Register<LuaComponent>("LuaComponent", {Field("m_type", &LuaComponent::m_type),
                                                             Field("m_objectReference", &LuaComponent::m_objectReference),
                                                             Field("m_strings", &LuaComponent::m_strings)});
  // m_bIsInitd is readable from the scene: a container stored with it set to true skips
  // RebuildIfNeeded, so its name index is not filled from m_objectReference.
  ComponentRegistry::Register<ReferenceContainer>(
      "ReferenceContainer", {Field("IsNeedSetValueToLua", &ReferenceContainer::IsNeedSetValueToLua),
                             Field("m_objectReference", &ReferenceContainer::m_objectReference),
                             Field("m_bIsInitd", &ReferenceContainer::m_bIsInitd)});
  ComponentRegistry::Register<LuaEventTrigger>("LuaEventTrigger");
  ComponentRegistry::Register<LuaCanvasRaycastFilter>("LuaCanvasRaycastFilter",
                                                      {Field("defaultValid", &LuaCanvasRaycastFilter::defaultValid)});
}
