// Script components: a scene object's behaviour written in Lua.
// Thread: main thread only.
// LuaComponent binds one scene object to one Lua table made by the scripts'
// factory (LuaManager::CreateLuaComponentByName), hands the table the objects
// and strings wired in the scene, and forwards the object's lifecycle to the
// table's functions. ReferenceContainer is a named list of references, looked
// up by name or flattened into a component's table. DisposableBehaviour is the
// base whose LuaDispose the Lua host runs before it shuts down.
// Failures: a script error inside a forwarded call is logged and the frame
// goes on; a component without a Lua host simply waits for one.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/object.h"
#include "engine/scene_object.h"
#include "lua/bridge/engine_handles.h"
#include "lua/bridge/lua_function.h"

// A component that holds script links, dropped by LuaDispose (when destroyed,
// and for every such component when the Lua host is disabled).
class DisposableBehaviour : public engine::Component {
 public:
  virtual void LuaDispose() = 0;
  void OnDestroy() override { LuaDispose(); }
};

struct ObjectReference {
  std::string name;
  engine::Ref<engine::Object> value;  // a scene object, a component or an asset

  bool Equals(const ObjectReference& other) const { return value.Get() == other.value.Get(); }
  bool IsNone() const { return name.empty() || value.Get() == nullptr; }
};

class ReferenceContainer : public engine::Component {
 public:
  bool IsNeedSetValueToLua = false;  // flattened into the component that references it
  std::vector<ObjectReference> m_objectReference;
  std::unordered_map<std::string, engine::Ref<engine::Object>> m_ObjRefDic;
  bool m_bIsInitd = false;  // stored with the component; never set at run time

  std::vector<ObjectReference>& ObjReference() { return m_objectReference; }
  // The object wired under the name; null for an empty or unknown name.
  engine::Object* GetObjRefByName(const std::string& strName);
  void ClearReference() { m_objectReference.clear(); }
  void Init() { RebuildIfNeeded(); }
  void Awake() override { RebuildIfNeeded(); }

  // Authoring helpers; they do nothing at run time.
  void AddObjectReference() {}
  void ClearNone() {}
  void PrintAll() {}
  void GenLuaCode() {}

 private:
  void RebuildIfNeeded();
};

class LuaComponent : public DisposableBehaviour {
 public:
  struct String {
    std::string name;
    std::string value;
  };

  std::string m_type;
  std::vector<ObjectReference> m_objectReference;
  std::vector<String> m_strings;
  lua::LuaRef m_table;
  lua::LuaFunction m_onAwake, m_onStart, m_onEnable, m_onDisable, m_onDestroy, m_onUpdate, m_onUpdatePerSecond;
  bool m_bIsInitd = false;

  const std::string& type() const { return m_type; }

  // The Lua table, created first when the host is ready; empty otherwise.
  lua::LuaRef GetLuaTable();
  // Calls table[funName](table) when the table has such a function.
  void Call(const std::string& funName);
  void SetStrings(const std::string& name, const std::string& value);
  // Sets the first reference, else the first string, wired under the name;
  // a reference takes `value` as an engine object, a string as text.
  void SetValueForName(const std::string& name, const lua::LuaRef& value);
  // Creates the table (once) when the Lua host is ready.
  void Init();
  void LuaDispose() override;

  // Authoring helpers: nothing at run time (RemoveString says so in the log).
  void SetType(const std::string&) {}
  void AddObjectReference() {}
  void ClearNone() {}
  void PrintAll() {}
  void GenLuaCode() {}
  void RemoveString(const std::string& name);

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;

  // The per-frame and per-second callbacks registered with the Lua host.
  void OnUpdate(float dt);
  void OnUpdatePerSecond();

 private:
  void PassWiredValues();
  void SetReference(const ObjectReference& reference);
  void KeepFunctions();
  engine::HandlerKey Key() const { return {this, this}; }
};

// Small operations on engine objects for scripts.
class SceneObjectExtension {
 public:
  static bool IsNull(const engine::Object* o);
  // The table of a script component on `o`: the first one for an empty type
  // name, else the first whose type matches; empty when there is none.
  static lua::LuaRef GetLuaTable(engine::SceneObject* o, const std::string& luaTypeName);
  static void RemoveSelf(engine::Object* o);
  static void RemoveChildren(engine::SceneObject* go);

 private:
  static inline std::vector<LuaComponent*> s_tempComponents;
};
