// What scripts see of the Lua host: LuaManager, the script components,
// SceneObjectExtension, the data-configuration lists, the raycast filter and
// the pointer-event bridge.
#include <memory>
#include <optional>

#include "engine/world.h"
#include "lua/bridge/lua_bridge.h"
#include "lua/host/engine_lua.h"
#include "lua/host/lua_canvas_raycast_filter.h"
#include "lua/host/lua_component.h"
#include "lua/host/lua_event_trigger.h"
#include "lua/host/lua_manager.h"
#include "lua/host/res_config.h"

namespace {

using engine::Object;
using engine::SceneObject;
using engine::Transform;
using engine::Vec3;

// A host's interpreter as scripts see it (LuaManager.luaEnv). It holds the
// interpreter's anchor, not the interpreter: once the host closes it, the
// members answer none or 0 and DoString raises.
struct LuaEnv {
  std::shared_ptr<lua::StateAnchor> anchor;

  lua_State* Main() const { return anchor && anchor->alive ? anchor->main : nullptr; }
};

bool SameInterpreter(lua_State* L, lua_State* main) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  const bool same = lua_tothread(L, -1) == main;
  lua_pop(L, 1);
  return same;
}

// env:DoString(code [, chunkName]) → every result of the chunk. Text only; an
// error in the chunk is raised to the caller as it is. Written on the C API
// alone, so the interpreter's error jumps skip no C++ destructor.
int LuaEnvDoString(lua_State* L) {
  auto* env = lua::ToObject<LuaEnv>(L, 1);
  if (env == nullptr) return luaL_error(L, "LuaEnv:DoString: call it on an environment (env:DoString(code))");
  size_t length = 0;
  const char* code = luaL_checklstring(L, 2, &length);
  const char* chunkName = luaL_optstring(L, 3, "chunk");
  lua_State* main = env->Main();
  if (main == nullptr) return luaL_error(L, "LuaEnv:DoString: the interpreter is closed");
  if (!SameInterpreter(L, main)) return luaL_error(L, "LuaEnv:DoString: the environment belongs to another interpreter");
  lua_settop(L, 3);
  if (luaL_loadbufferx(L, code, length, chunkName, lua::kTextOnly) != LUA_OK) return lua_error(L);
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - 3;
}

void BindLuaEnv(lua_State* L) {
  lua::Class<LuaEnv>(L, "LuaEnv")
      // The globals table; none once the interpreter is closed.
      .Property("Global", [](const LuaEnv& env) {
        lua_State* main = env.Main();
        if (main == nullptr) return lua::LuaRef();
        lua_pushglobaltable(main);
        lua::LuaRef globals = lua::LuaRef::FromStack(main, -1);
        lua_pop(main, 1);
        return globals;
      })
      // Kilobytes the interpreter has in use.
      .Property("Memory", [](const LuaEnv& env) {
        lua_State* main = env.Main();
        return main == nullptr ? 0 : lua_gc(main, LUA_GCCOUNT);
      })
      .Method("FullGc", [](const LuaEnv& env) {
        if (lua_State* main = env.Main()) lua_gc(main, LUA_GCCOLLECT);
      })
      .RawMethod("DoString", &LuaEnvDoString);
}

void BindLuaManager(lua_State* L) {
  BindLuaEnv(L);
  lua::Class<LuaManager>(L, "LuaManager")
      .Base<engine::Component>()
      .StaticProperty("Instance", &LuaManager::Instance)
      .Property("Initialized", &LuaManager::Initialized)
      .Property("luaEnv", [](const LuaManager& m) -> std::optional<LuaEnv> {
        if (lua_State* L = m.luaEnv()) return LuaEnv{lua::AnchorOf(L)};
        return std::nullopt;
      })
      .Property("LuaEntry", [](const LuaManager& m) { return m.LuaEntry.Get(); })
      .Property("USE_REMOTE_CODE", &LuaManager::USE_REMOTE_CODE)
      // A host opens its interpreter once; the one running this script cannot
      // replace it underneath itself (a restart makes a new host instead).
      .Method("Initialize", [](LuaManager& m, ScriptMap scripts) {
        if (m.luaEnv() != nullptr) throw lua::ArgError("LuaManager:Initialize: this host has already opened its interpreter");
        m.Initialize(std::move(scripts));
      })
      .Method("CreateLuaComponentByName", &LuaManager::CreateLuaComponentByName)
      .Method("ResetCdnConfigFileVersionMap", &LuaManager::ResetCdnConfigFileVersionMap)
      .Method("HostCallLuaMethod", &LuaManager::HostCallLuaMethod)
      .Static("HttpGet", &LuaManager::HttpGet)
      .Method("RegisterUpdate", [](LuaManager& m, const lua::LuaFunction& f) {
        if (!f) throw lua::ArgError("RegisterUpdate expects a function");
        m.RegisterUpdate(f);
      })
      .Method("UnregisterUpdate", [](LuaManager& m, const lua::LuaFunction& f) { m.UnregisterUpdate(f.Key()); })
      .Method("RegisterUpdatePerSecond", [](LuaManager& m, const lua::LuaFunction& f) {
        if (!f) throw lua::ArgError("RegisterUpdatePerSecond expects a function");
        m.RegisterUpdatePerSecond(f);
      })
      .Method("UnregisterUpdatePerSecond", [](LuaManager& m, const lua::LuaFunction& f) { m.UnregisterUpdatePerSecond(f.Key()); })
      .Method("ClearComponentsUpdate", &LuaManager::ClearComponentsUpdate)
      .Method("GetMemory", &LuaManager::GetMemory);
}

// Binds the component types. DisposableBehaviour comes ahead of LuaComponent and
// LuaCanvasRaycastFilter, which name it as their base and take LuaDispose from it.
void BindComponents(lua_State* L) {
  // The bound member is virtual, so a script's call reaches the override: on a LuaComponent it
  // runs the table's OnDestroy and drops the table, on a raycast filter it clears the callback.
  lua::Class<DisposableBehaviour>(L, "DisposableBehaviour").Base<engine::Component>().Method("LuaDispose", &DisposableBehaviour::LuaDispose);
  // type goes through a const getter, so scripts can read the type name but not change it. The
  // engine-driven methods such as Awake and OnEnable are not bound; scripts get Init and
  // GetLuaTable to create the table early.
  lua::Class<LuaComponent>(L, "LuaComponent")
      .Base<DisposableBehaviour>()
      .Property("type", &LuaComponent::type)
      .Method("GetLuaTable", &LuaComponent::GetLuaTable)
      .Method("Call", &LuaComponent::Call)
      .Method("SetStrings", &LuaComponent::SetStrings)
      .Method("SetValueForName", &LuaComponent::SetValueForName)
      .Method("Init", &LuaComponent::Init);
  // The value property hides the engine::Ref: reading gives the object itself, and assigning nil
  // clears the reference. Equals compares values and ignores names, so entries "a" and "b" wired
  // to one object are equal.
  lua::Class<ObjectReference>(L, "ObjectReference")
      .Property("name", &ObjectReference::name)
      .Property("value", [](const ObjectReference& r) { return r.value.Get(); }, [](ObjectReference& r, lua::Nullable<Object> o) { r.value = o.get(); })
      .Method("Equals", &ObjectReference::Equals)
      .Method("IsNone", &ObjectReference::IsNone);
  // Reading ObjReference yields a copy of the list. A script that edits it has to assign the list
  // back to the property for the container to change; GetObjRefByName then sees the new entries at
  // its next rebuild.
  lua::Class<ReferenceContainer>(L, "ReferenceContainer")
      .Base<engine::Component>()
      .Property("ObjReference", [](const ReferenceContainer& c) { return c.m_objectReference; },
                [](ReferenceContainer& c, std::vector<ObjectReference> refs) { c.m_objectReference = std::move(refs); })
      .Property("IsNeedSetValueToLua", &ReferenceContainer::IsNeedSetValueToLua)
      .Method("GetObjRefByName", &ReferenceContainer::GetObjRefByName)
      .Method("ClearReference", &ReferenceContainer::ClearReference)
      .Method("Init", &ReferenceContainer::Init);
  lua::Class<LuaCanvasRaycastFilter>(L, "LuaCanvasRaycastFilter")
      .Base<DisposableBehaviour>()
      .Property("defaultValid", &LuaCanvasRaycastFilter::defaultValid)
      .Property("OnLuaIsRaycastLocationValid", &LuaCanvasRaycastFilter::OnLuaIsRaycastLocationValid)
      // Screen-space canvases have no event camera.
      .Method("IsRaycastLocationValid", [](const LuaCanvasRaycastFilter& f, engine::Vec2 point, lua::Nullable<engine::Component> camera) {
        // Nullable lets a script pass nil for the camera, which arrives as a null pointer.
        return f.IsRaycastLocationValid(point, camera);
      });
  // The handlers are bound along with the callbacks, so a script can feed events in by hand. They
  // obey the same ownership rule: after OnPointerDown with pointerId 3, an OnDrag with pointerId 1
  // raises nothing. m_bPressed and m_pointerId are the live state behind that rule, not a copy of
  // it.
  lua::Class<LuaEventTrigger>(L, "LuaEventTrigger")
      .Base<engine::PointerEventReceiver>()
      .Property("m_bPressed", &LuaEventTrigger::m_bPressed)
      .Property("m_pointerId", &LuaEventTrigger::m_pointerId)
      .Property("OnLuaBeginDrag", &LuaEventTrigger::OnLuaBeginDrag)
      .Property("OnLuaDrag", &LuaEventTrigger::OnLuaDrag)
      .Property("OnLuaEndDrag", &LuaEventTrigger::OnLuaEndDrag)
      .Property("OnLuaPointerClick", &LuaEventTrigger::OnLuaPointerClick)
      .Property("OnLuaPointerDown", &LuaEventTrigger::OnLuaPointerDown)
      .Property("OnLuaPointerExit", &LuaEventTrigger::OnLuaPointerExit)
      .Property("OnLuaPointerUp", &LuaEventTrigger::OnLuaPointerUp)
      .Property("OnLuaScroll", &LuaEventTrigger::OnLuaScroll)
      .Method("ClearLuaEvent", &LuaEventTrigger::ClearLuaEvent)
      .Method("OnPointerDown", &LuaEventTrigger::OnPointerDown)
      .Method("OnPointerUp", &LuaEventTrigger::OnPointerUp)
      .Method("OnPointerClick", &LuaEventTrigger::OnPointerClick)
      .Method("OnBeginDrag", &LuaEventTrigger::OnBeginDrag)
      .Method("OnDrag", &LuaEventTrigger::OnDrag)
      .Method("OnEndDrag", &LuaEventTrigger::OnEndDrag)
      .Method("OnPointerExit", &LuaEventTrigger::OnPointerExit)
      .Method("OnScroll", &LuaEventTrigger::OnScroll)
      .Method("OnCancel", &LuaEventTrigger::OnCancel);
}

// Static helpers that take the object as their first argument, as in
// SceneObjectExtension.SetPos(go, 1, 2, 3). Coordinates travel as separate numbers, so a script
// needs no vector object to call them.
void BindExtension(lua_State* L) {
  lua::Class<SceneObjectExtension>(L, "SceneObjectExtension")
      // Any value: none, nil and destroyed objects are null.
      .Static("IsNull", [](lua::StackValue v) {
        // This test must come first, because it deals with the absent and nil values that hold no
        // object to convert.
        if (lua::IsNullObject(v.L, v.index)) return true;
        Object* o = lua::ToObject<Object>(v.L, v.index);
        // An object already marked for destruction counts as null even though its pointer is still
        // valid. A value that converts to no engine object is not null.
        return o != nullptr && o->IsDestroying();
      })
      .Static("GetLuaTable", &SceneObjectExtension::GetLuaTable)
      .Static("RemoveSelf", [](lua::Nullable<Object> o) { SceneObjectExtension::RemoveSelf(o); })
      .Static("RemoveChildren", &SceneObjectExtension::RemoveChildren)
      // Object arguments below are live objects: the bridge refuses none.
      .Static("EncodeToPNGData", [](engine::Texture2D* t) { return t->EncodeToPNG(); })
      .Static("SetPos", [](SceneObject* go, float x, float y, float z) { go->transform().SetPosition({x, y, z}); })
      .Static("GetPos", [](SceneObject* go) {
        // Reads the same position that SetPos writes, so the three numbers can be passed straight
        // back to SetPos.
        Vec3 p = go->transform().position();
        return std::make_tuple(p.x, p.y, p.z);
      })
      .Static("SetPosition", [](Transform* t, float x, float y, float z) { t->SetPosition({x, y, z}); })
      .Static("SetTransform", [](Transform* t, Transform* target, bool scale) {
        t->SetPosition(target->position());
        t->SetRotation(target->rotation());
        // Scale is copied as the local value, unlike the position and rotation above. With local
        // scale 1 under parents scaled 2 and 1, the two objects still differ in size by a factor
        // of two.
        if (scale) t->SetLocalScale(target->localScale());
      })
      .Static("SetLocalScale", [](Transform* t, float x, float y, float z) { t->SetLocalScale({x, y, z}); })
      .Static("SetLocalRotation", [](Transform* t, float x, float y, float z) { t->SetLocalEulerAngles({x, y, z}); });
}

// Binds the configuration lists. The methods with empty bodies exist so that scripts which call
// them keep running; without the entries, such a call would fail on a missing method.
void BindConfigs(lua_State* L) {
  lua::Class<ResConfig>(L, "ResConfig")
      .Constructor<>()
      .Property("shortName", &ResConfig::shortName)
      .Property("fileKey", &ResConfig::fileKey)
      .Property("assetReference", &ResConfig::assetReference)
      .Method("UpdateFileKey", [](ResConfig&) {})
      .Method("UpdateAssetReference", [](ResConfig&) {});
  lua::Class<ResConfigList>(L, "ResConfigList")
      .SharedConstructor<>()
      .Property("resConfigList", &ResConfigList::resConfigList)
      // A copy: the script keeps it even if the list is replaced.
      .Method("GetConfig", [](const ResConfigList& list, const std::string& name) -> std::optional<ResConfig> {
        // The pointer refers to the list's own entry, so it is copied at once and not kept. An
        // unknown name gives an empty optional.
        const ResConfig* c = list.GetConfig(name);
        return c ? std::optional<ResConfig>(*c) : std::nullopt;
      })
      .Method("GenShortNameToLuaFile", [](ResConfigList&) {})
      .Method("UpdateAndDeleteNull", [](ResConfigList&) {})
      .Method("UpdateFileKeys", [](ResConfigList&) {})
      .Method("UpdateAssetReferences", [](ResConfigList&) {});
}

// Runs the four groups against one interpreter state. A new Bind function has no effect until it
// is called from here.
void BindLuaHost(lua_State* L) {
  BindLuaManager(L);
  BindComponents(L);
  BindExtension(L);
  BindConfigs(L);
}

}  // namespace

// Takes no lua_State and binds nothing itself: it hands BindLuaHost to the bridge, which supplies
// the state when it runs the function.
void RegisterLuaHostLua() { lua::AddBindings(&BindLuaHost); }
