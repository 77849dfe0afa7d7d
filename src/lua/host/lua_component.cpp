/*
 * Ties scene components to Lua tables and relays engine lifecycle calls to the functions found in
 * those tables. LuaComponent::Init gets a table from LuaManager, writes the wired references and
 * strings into it, then caches its callbacks; Awake, Start, OnEnable, OnDisable and the two update
 * handlers call what was cached. OnEnable and OnDisable must pair up, because they add and remove
 * the host registrations under one shared key. The SceneObjectExtension functions find a
 * component's table by type name and destroy objects for scripts.
 */
#include "lua/host/lua_component.h"

#include "engine/asset.h"
#include "engine/debug.h"
#include "engine/world.h"
#include "lua/host/lua_manager.h"

using engine::Debug;

namespace {

void LogCallError(const LuaComponent& c, const char* function, const std::exception& e) {
  lua::LogScriptException(c.m_type + "." + function, e);
}

// Passes m_table as the first argument, so a script function declared with a colon receives it as
// self. A callback the table lacks is an empty LuaFunction and is skipped.
template <class... A>
void CallWithTable(const LuaComponent& c, const lua::LuaFunction& f, const char* name, A&&... args) {
  if (!f) return;
  try {
    f.Call(c.m_table, std::forward<A>(args)...);
  } catch (const std::exception& e) {
    LogCallError(c, name, e);
  }
}

// The component's text form, as the log shows it: "Name (LuaComponent)".
std::string Describe(const LuaComponent& c) {
  const engine::SceneObject* o = c.sceneObject();
  return (o != nullptr ? o->name() : std::string("?")) + " (LuaComponent)";
}

}  // namespace

// ---- ReferenceContainer ----

engine::Object* ReferenceContainer::GetObjRefByName(const std::string& strName) {
  RebuildIfNeeded();
  if (strName.empty()) return nullptr;
  auto it = m_ObjRefDic.find(strName);
  return it == m_ObjRefDic.end() ? nullptr : it->second.Get();
}

// Nothing here sets m_bIsInitd, so the index is rebuilt on each lookup and edits to
// m_objectReference show at the next one. A flattened container leaves its index alone, since its
// entries go straight into a component's table.
void ReferenceContainer::RebuildIfNeeded() {
  if (m_bIsInitd || IsNeedSetValueToLua) return;
  m_ObjRefDic.clear();
  // The last of several entries with one name wins: {a, X} followed by {a, Y} makes "a" find Y.
  for (const ObjectReference& r : m_objectReference) m_ObjRefDic[r.name] = r.value;
}

// ---- LuaComponent: the table ----

void LuaComponent::Init() {
  // Every early return leaves m_bIsInitd false, so a later call from GetLuaTable or an update
  // handler tries again.
  if (m_bIsInitd || sceneObject() == nullptr || sceneObject()->IsDestroying()) return;
  if (m_type.empty()) {
    Debug::LogError(engine::Format("[Others]lua type is not specified on {0}", Describe(*this)));
    return;
  }
  LuaManager* host = LuaManager::Instance();
  if (host == nullptr || !host->Initialized()) return;
  m_table = host->CreateLuaComponentByName(sceneObject(), m_type);
  if (!m_table) return;
  // Marked first: a reference cycle between two components must not recurse.
  m_bIsInitd = true;
  PassWiredValues();
  KeepFunctions();
}

lua::LuaRef LuaComponent::GetLuaTable() {
  Init();
  return m_table;
}

// Flattening goes one level deep: a flagged container wired as "ui" and holding "title" and "icon"
// sets table.title and table.icon, and no table.ui. Strings are written after references, so a
// string replaces a reference of the same name.
void LuaComponent::PassWiredValues() {
  for (const ObjectReference& r : m_objectReference) {
    auto* container = dynamic_cast<ReferenceContainer*>(r.value.Get());
    if (container != nullptr && container->IsNeedSetValueToLua) {
      for (const ObjectReference& inner : container->m_objectReference) SetReference(inner);
    } else {
      SetReference(r);
    }
  }
  // One try covers the whole loop: if the second of three strings throws, the third is not set.
  // References are guarded one by one instead.
  try {
    for (const String& s : m_strings) m_table.SetField(s.name.c_str(), s.value);
  } catch (const std::exception& e) {
    LogCallError(*this, "strings", e);
  }
}

void LuaComponent::SetReference(const ObjectReference& reference) {
  try {
    // A wired script component is handed over as its table, created on demand, so the order in
    // which components awake does not matter. When A and B refer to each other, B receives A's
    // table while A is still being filled.
    if (auto* other = dynamic_cast<LuaComponent*>(reference.value.Get())) {
      m_table.SetField(reference.name.c_str(), other->GetLuaTable());
    } else {
      m_table.SetField(reference.name.c_str(), reference.value.Get());
    }
  } catch (const std::exception& e) {
    LogCallError(*this, reference.name.c_str(), e);
  }
}

// The lookup happens once, so a lifecycle function replaced in the table later is not picked up,
// whereas Call looks its function up each time.
void LuaComponent::KeepFunctions() {
  auto function = [this](const char* name) {
    try {
      return lua::LuaFunction::From(m_table.Field(name));
    } catch (const std::exception& e) {
      LogCallError(*this, name, e);
      return lua::LuaFunction();
    }
  };
  m_onAwake = function("Awake");
  m_onStart = function("Start");
  m_onEnable = function("OnEnable");
  m_onDisable = function("OnDisable");
  m_onUpdate = function("Update");
  m_onUpdatePerSecond = function("UpdatePerSecond");
  m_onDestroy = function("OnDestroy");
}

// OnDestroy runs first because it needs the table as its argument. A second call finds m_onDestroy
// empty and does nothing, which matters as both the host's shutdown and the component's
// destruction lead here. m_bIsInitd is not reset, so Init will not build a new table for a
// disposed component.
void LuaComponent::LuaDispose() {
  CallWithTable(*this, m_onDestroy, "OnDestroy");
  m_table = {};
  m_onAwake = m_onStart = m_onEnable = m_onDisable = m_onDestroy = m_onUpdate = m_onUpdatePerSecond = {};
}

// ---- LuaComponent: lifecycle ----

void LuaComponent::Awake() {
  Init();
  CallWithTable(*this, m_onAwake, "Awake");
}

void LuaComponent::Start() { CallWithTable(*this, m_onStart, "Start"); }

void LuaComponent::OnEnable() {
  CallWithTable(*this, m_onEnable, "OnEnable");
  LuaManager* host = LuaManager::Instance();
  if (host == nullptr) return;
  // The lambdas hold a bare this, so the registration must not outlive the component; OnDisable
  // removes it through the same Key(). A table without the function costs no call per frame or
  // second.
  if (m_onUpdatePerSecond) host->RegisterUpdatePerSecond([this] { OnUpdatePerSecond(); }, Key());
  if (m_onUpdate) host->RegisterUpdate([this](float dt) { OnUpdate(dt); }, Key());
}

void LuaComponent::OnDisable() {
  CallWithTable(*this, m_onDisable, "OnDisable");
  if (LuaManager* host = LuaManager::Instance()) {
    host->UnregisterUpdatePerSecond(Key());
    host->UnregisterUpdate(Key());
  }
}

void LuaComponent::OnUpdate(float dt) {
  Init();
  CallWithTable(*this, m_onUpdate, "Update", dt);
}

void LuaComponent::OnUpdatePerSecond() {
  Init();
  CallWithTable(*this, m_onUpdatePerSecond, "UpdatePerSecond");
}

// ---- LuaComponent: calls and wired values at run time ----

void LuaComponent::Call(const std::string& funName) {
  // Does not run Init: a call made before the table exists is dropped silently.
  if (!m_table) return;
  try {
    lua::LuaFunction f = lua::LuaFunction::From(m_table.Field(funName.c_str()));
    if (f) f.Call(m_table);
  } catch (const std::exception& e) {
    LogCallError(*this, funName.c_str(), e);
  }
}

// Changes the stored entry as well as the live table, so a value set before Init still reaches the
// table when it is made. A name found in neither list is ignored, while SetStrings adds it.
void LuaComponent::SetValueForName(const std::string& name, const lua::LuaRef& value) {
  try {
    for (ObjectReference& r : m_objectReference) {
      if (r.name != name) continue;
      engine::Object* object = nullptr;
      // An empty LuaRef has no state, so object stays null and the reference is cleared.
      if (lua_State* L = value.state()) {
        value.Push(L);
        object = lua::ToObject<engine::Object>(L, -1);
        lua_pop(L, 1);
      }
      r.value = object;
      if (m_table) m_table.SetField(name.c_str(), object);
      return;
    }
    for (String& s : m_strings) {
      if (s.name != name) continue;
      std::string text;
      if (lua_State* L = value.state()) {
        value.Push(L);
        size_t length = 0;
        // lua_tolstring turns a number into text, so 5 gives "5", and returns null for nil or a
        // table, leaving text empty. The copy is made before the pop because the pointer is good
        // just while the value is on the stack.
        if (const char* p = lua_tolstring(L, -1, &length)) text.assign(p, length);
        lua_pop(L, 1);
      }
      s.value = text;
      if (m_table) m_table.SetField(name.c_str(), text);
      return;
    }
  } catch (const std::exception& e) {
    LogCallError(*this, name.c_str(), e);
  }
}

void LuaComponent::SetStrings(const std::string& name, const std::string& value) {
  for (String& s : m_strings) {
    if (s.name != name) continue;
    s.value = value;
    try {
      if (m_table) m_table.SetField(name.c_str(), value);
    } catch (const std::exception& e) {
      LogCallError(*this, name.c_str(), e);
    }
    return;
  }
  m_strings.push_back({name, value});
}

void LuaComponent::RemoveString(const std::string&) { Debug::LogError("It is editor-only method"); }

// ---- SceneObjectExtension ----

bool SceneObjectExtension::IsNull(const engine::Object* o) { return o == nullptr || o->IsDestroying(); }

lua::LuaRef SceneObjectExtension::GetLuaTable(engine::SceneObject* o, const std::string& luaTypeName) {
  if (o == nullptr) return {};
  if (luaTypeName.empty()) {
    LuaComponent* first = o->GetComponent<LuaComponent>();
    return first != nullptr ? first->GetLuaTable() : lua::LuaRef();
  }
  s_tempComponents = o->GetComponents<LuaComponent>();
  lua::LuaRef found;
  for (LuaComponent* c : s_tempComponents) {
    if (c->m_type == luaTypeName) {
      // Creating a table can run script code that re-enters this function and refills the shared
      // s_tempComponents. The loop must therefore stop right after this call and not touch its
      // iterator again.
      found = c->GetLuaTable();
      break;
    }
  }
  s_tempComponents.clear();
  return found;
}

void SceneObjectExtension::RemoveSelf(engine::Object* o) {
  if (o == nullptr) return;
  // Assets are released through Resources, while scene objects and components go through the
  // current World.
  if (auto* asset = dynamic_cast<engine::Asset*>(o)) return engine::Resources::Destroy(asset);
  engine::World::Current().Destroy(o);
}

void SceneObjectExtension::RemoveChildren(engine::SceneObject* go) {
  if (go == nullptr) return;
  engine::Transform& t = go->transform();
  while (t.childCount() > 0) {
    engine::Transform* child = t.GetChild(0);
    // Detaching is what takes the child out of childCount, so the loop ends even if Destroy does
    // its work later.
    child->SetParent(nullptr, false);
    engine::World::Current().Destroy(child->sceneObject());
  }
}
