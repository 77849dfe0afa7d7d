#include "lua/host/lua_manager.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "engine/application.h"
#include "engine/debug.h"
#include "engine/player_prefs.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "engine/tween.h"
#include "engine/world.h"
#include "lua/bridge/lua_loader.h"
#include "lua/host/lua_component.h"
#include "lua/host/lua_event_trigger.h"
#include "platform/files.h"
#include "platform/path_helper.h"
#include "storage/crypt.h"

using engine::Debug;

namespace {

constexpr float kCollectGarbageSeconds = 30;
constexpr const char* kScriptKeyPrefix = "Assets/Scripts/Lua/";
constexpr const char* kScriptSuffix = ".lua.bytes";
// A developer file server answers with one script; anything larger is refused.
constexpr size_t kHttpGetLimit = 16 * 1024 * 1024;
constexpr long kHttpGetTimeoutSeconds = 10;

std::string SlashName(const std::string& module) {
  std::string name = module;
  std::replace(name.begin(), name.end(), '.', '/');
  return name;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

void LogScriptError(const std::string& where, const std::exception& e) { lua::LogScriptException(where, e); }

// The override list: a table with Add/Remove/ContainsKey/Clear as well, so
// scripts may fill it either way.
constexpr const char* kVersionMapMeta = R"(
local methods = {}
function methods.Add(t, k, v) rawset(t, k, v == nil and true or v) end
function methods.Remove(t, k) rawset(t, k, nil) end
function methods.ContainsKey(t, k) return rawget(t, k) ~= nil end
function methods.Clear(t) for k in pairs(t) do rawset(t, k, nil) end end
return { __index = methods }
)";

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (body->size() + n > kHttpGetLimit) return 0;  // aborts the transfer
  body->append(data, n);
  return n;
}

}  // namespace

// ---- creation and start ----

void LuaManager::Awake() {
  if (LuaManager* previous = s_instance.Get(); previous != nullptr && previous != this) {
    if (engine::SceneObject* old = previous->sceneObject()) engine::World::Current().Destroy(old);
    s_instance = nullptr;
  }
  engine::World::Current().MarkSurvivesSceneLoads(sceneObject());
  s_instance = this;
  if (IsTestMode != nullptr && IsTestMode()) USE_REMOTE_CODE = engine::PlayerPrefs::GetInt("use_remote_code", 0) == 1;
}

void LuaManager::Initialize(ScriptMap scripts) {
  Debug::Log("[LuaManager]Initialize");
  m_luaAssetsMap = std::move(scripts);
  state_ = lua::NewScriptState();
  lua_State* L = state_.get();
  if (L == nullptr) return FailEntry("[LuaManager] no interpreter", std::runtime_error("the interpreter could not be opened"));
  try {
    lua::LoadChunk(L, "json = require 'rapidjson'", "chunk").Call();
  } catch (const std::exception& e) {
    return FailEntry("[LuaManager] json module", e);
  }
  ResetCdnConfigFileVersionMap();
  engine::Scene* active = engine::SceneManager::GetActiveScene();
  if (active == nullptr || active->name != "MapEditor") {
    lua::AddScriptLoader(L, [this](const std::string& module) { return LoadScript(module); });
  }
  if (!RunEntry()) return;
  ResolveGlobals();
  initialized_ = true;
  lua_getglobal(L, "Awake");
  lua::LuaFunction awake = lua::LuaFunction::From(lua::LuaRef::FromStack(L, -1));
  lua_pop(L, 1);
  try {
    awake.Call();
  } catch (const std::exception& e) {
    return FailEntry("[LuaManager] Awake failed", e);
  }
  s_gameStarted = true;
}

bool LuaManager::RunEntry() {
  std::string text;
  std::string chunkName;
  if (!EntryOverridePath.empty()) {
    if (!platform::ReadTextFile(EntryOverridePath, text)) {
      FailEntry("[LuaManager] entry script", std::runtime_error("cannot read the entry script " + EntryOverridePath));
      return false;
    }
    chunkName = std::filesystem::path(EntryOverridePath).filename().string();
  } else if (!ScriptSourceFolder.empty() && platform::ReadTextFile(ScriptSourceFolder + "/entry.lua", text)) {
    chunkName = "entry.lua";
  } else if (engine::TextAsset* entry = LuaEntry.Get()) {
    text = entry->text();
    chunkName = entry->name();
  } else {
    FailEntry("[LuaManager] entry script", std::runtime_error("no entry script (LuaEntry) is set"));
    return false;
  }
  try {
    lua::LoadChunk(state_.get(), text, chunkName).Call();
  } catch (const std::exception& e) {
    FailEntry("[LuaManager] entry script " + chunkName + " failed", e);
    return false;
  }
  return true;
}

// The game goes on without its scripts, as it would on a device: the error
// is logged (and counted by the error monitor) and the frame loop keeps running.
void LuaManager::FailEntry(const std::string& where, const std::exception& e) {
  LogScriptError(where, e);
  s_entryFailed = true;
}

void LuaManager::ResolveGlobals() {
  lua_State* L = state_.get();
  auto global = [L](const char* name) {
    lua_getglobal(L, name);
    lua::LuaFunction f = lua::LuaFunction::From(lua::LuaRef::FromStack(L, -1));
    lua_pop(L, 1);
    return f;
  };
  _luaUpdate = global("LuaUpdate");
  _luaFixedUpdate = global("LuaFixedUpdate");
  _luaLateUpdate = global("LuaLateUpdate");
  _luaDestroy = global("LuaDestroy");
  _luaOnApplicationFocus = global("LuaOnApplicationFocus");
  _luaOnApplicationPause = global("LuaOnApplicationPause");
  _createLuaComponentHandler = global("CreateLuaComponentByName");
}

void LuaManager::ClearGlobals() {
  _luaUpdate = _luaFixedUpdate = _luaLateUpdate = _luaDestroy = {};
  _luaOnApplicationFocus = _luaOnApplicationPause = _createLuaComponentHandler = {};
  _cacheCallLuaFuncDic.clear();
}

// ---- the script loader ----

std::optional<std::vector<uint8_t>> LuaManager::LoadScript(const std::string& module) {
  const std::string slashName = SlashName(module);
  const std::string relativeName = slashName + kScriptSuffix;
  if (!ScriptSourceFolder.empty()) {
    std::vector<uint8_t> bytes;
    if (platform::ReadBinaryFile(ScriptSourceFolder + "/" + slashName + ".lua", bytes)) return bytes;
  }
  if (IsListedOverride(relativeName)) {
    std::vector<uint8_t> bytes;
    if (platform::ReadBinaryFile(PathHelper::GetCdnPath() + relativeName, bytes)) {
      Crypt::CryptBytes(bytes);
      return bytes;
    }
  }
  if (USE_REMOTE_CODE && IsTestMode != nullptr && IsTestMode()) {
    if (auto bytes = LoadDeveloperSource(module, slashName)) return bytes;
  }
  auto it = m_luaAssetsMap.find(kScriptKeyPrefix + relativeName);
  if (it != m_luaAssetsMap.end()) return it->second;
  return std::nullopt;
}

bool LuaManager::IsListedOverride(const std::string& relativeName) const {
  lua_State* L = m_cdnConfigFileVersionMap.state();
  if (L == nullptr) return false;
  m_cdnConfigFileVersionMap.Push(L);
  lua_pushlstring(L, relativeName.data(), relativeName.size());
  lua_rawget(L, -2);
  const bool listed = lua_toboolean(L, -1) != 0;
  lua_pop(L, 2);
  return listed;
}

std::optional<std::vector<uint8_t>> LuaManager::LoadDeveloperSource(const std::string& module, const std::string& slashName) {
  const std::string address = engine::PlayerPrefs::GetString("use_remote_code_ip", "");
  if (address.empty()) {
    std::string text;
    if (platform::ReadTextFile(PathHelper::GetWritablePath() + "Lua/" + slashName + ".lua", text)) {
      Debug::Log("Load远端代码(zip) ->" + module);
      return Bytes(text);
    }
    Debug::LogError("error: Load远端代码(zip) ->" + module);
    return std::nullopt;
  }
  std::string text = HttpGet("https://" + address + ":8000/" + slashName + ".lua");
  if (!text.empty()) {
    Debug::Log("Load远端代码(url) ->" + address);
    return Bytes(text);
  }
  Debug::LogError("error: Load远端代码(url) ->" + address);
  return std::nullopt;
}

lua::LuaRef LuaManager::ResetCdnConfigFileVersionMap() {
  lua_State* L = state_.get();
  if (L == nullptr) return {};
  lua_newtable(L);
  const bool made = luaL_loadbufferx(L, kVersionMapMeta, std::strlen(kVersionMapMeta), "=versionmap", lua::kTextOnly) == LUA_OK &&
                    lua_pcall(L, 0, 1, 0) == LUA_OK;
  if (made) {
    lua_setmetatable(L, -2);
  } else {
    lua_pop(L, 1);
  }
  m_cdnConfigFileVersionMap = lua::LuaRef::FromStack(L, -1);
  lua_pop(L, 1);
  return m_cdnConfigFileVersionMap;
}

std::string LuaManager::HttpGet(const std::string& url) {
  std::string body;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return body;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/html;charset=UTF-8");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kHttpGetTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The platform's standard certificate check stays on: a failed check is an empty answer.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    Debug::LogError(std::string("[LuaManager]HttpGet failed: ") + curl_easy_strerror(code));
    return {};
  }
  // An error page is not a script: anything but a success status is an empty answer.
  if (status < 200 || status >= 300) {
    Debug::LogError("[LuaManager]HttpGet failed: status " + std::to_string(status));
    return {};
  }
  return body;
}

// ---- calls into Lua ----

lua::LuaRef LuaManager::CreateLuaComponentByName(engine::SceneObject* sceneObject, const std::string& typeName) {
  if (!_createLuaComponentHandler) return {};
  try {
    return _createLuaComponentHandler.Call<lua::LuaRef>(sceneObject, typeName);
  } catch (const std::exception& e) {
    LogScriptError("CreateLuaComponentByName(" + typeName + ")", e);
    return {};
  }
}

void LuaManager::HostCallLuaMethod(const std::string& scriptName, const std::string& funcName, const lua::LuaRef& argv) {
  lua_State* L = state_.get();
  if (L == nullptr) return;
  const std::string key = scriptName + funcName;
  auto it = _cacheCallLuaFuncDic.find(key);
  if (it == _cacheCallLuaFuncDic.end()) {
    lua_getglobal(L, "HostCallLuaMethod");
    it = _cacheCallLuaFuncDic.emplace(key, lua::LuaFunction::From(lua::LuaRef::FromStack(L, -1))).first;
    lua_pop(L, 1);
  }
  CallGlobal(it->second, "HostCallLuaMethod", scriptName, funcName, argv);
}

template <class... A>
void LuaManager::CallGlobal(const lua::LuaFunction& function, const char* name, A&&... args) {
  if (!function) return;
  try {
    function.Call(std::forward<A>(args)...);
  } catch (const std::exception& e) {
    LogScriptError(name, e);
  }
}

void LuaManager::CollectGarbage() {
  if (lua_State* L = state_.get()) lua_gc(L, LUA_GCCOLLECT);
}

// ---- per-frame work ----

void LuaManager::Update() {
  if (!initialized_) return;
  const float dt = engine::Time::deltaTime();
  CallGlobal(_luaUpdate, "LuaUpdate", dt);
  RunSnapshot(_tempUpdateActions, m_rgUpdateActions, dt, "update callback");
  m_fDt += dt;
  if (m_fDt > 1) {
    m_fDt -= 1;
    RunSnapshot(_tempUpdatePerSecondActions, m_rgUpdatePerSecondActions, dt, "per-second callback");
    // Host objects that Lua no longer holds are released by the collector's
    // own finalizers; the bridge keeps no table of its own to sweep here.
  }
  m_collectGarbageTimer += engine::Time::unscaledDeltaTime();
  if (m_collectGarbageTimer >= kCollectGarbageSeconds) {
    if (lua_State* L = state_.get()) lua_gc(L, LUA_GCCOLLECT);
    m_collectGarbageTimer = 0;
  }
}

// One snapshot run: script functions are called from a single protected C
// function in a plain loop; a script error ends that protected call, is
// logged, and the loop resumes after the failing entry. The C function's
// frame holds only plain values, so the interpreter's error jump skips no
// C++ destructor.
template <class E>
struct LuaManager::Batch {
  const Slot<E>* slots;
  size_t count;
  size_t next;
  float dt;
};

namespace {

// Host callbacks never let an exception reach the interpreter.
void CallHost(const std::function<void(float)>& action, float dt) noexcept {
  try {
    action(dt);
  } catch (const std::exception& e) {
    LogScriptError("update callback", e);
  }
}
void CallHost(const std::function<void()>& action, float) noexcept {
  try {
    action();
  } catch (const std::exception& e) {
    LogScriptError("per-second callback", e);
  }
}

}  // namespace

template <class E>
int LuaManager::RunBatch(lua_State* L) {
  auto* batch = static_cast<Batch<E>*>(lua_touserdata(L, 1));
  constexpr bool kWithTime = std::is_same_v<E, UpdateEntry>;
  while (batch->next < batch->count) {
    const Slot<E>& slot = batch->slots[batch->next++];
    if (slot.scriptRef == LUA_NOREF) {
      CallHost(slot.entry->action, batch->dt);
      continue;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, slot.scriptRef);
    if constexpr (kWithTime) {
      lua_pushnumber(L, batch->dt);
      lua_call(L, 1, 0);
    } else {
      lua_call(L, 0, 0);
    }
  }
  return 0;
}

template <class E>
void LuaManager::RunSnapshot(std::vector<Slot<E>>& snapshot, const std::vector<Listed<E>>& list, float dt,
                             const char* what) {
  lua_State* L = state_.get();
  if (L == nullptr) return;
  // The snapshot's capacity follows the list's at registration: no allocation here.
  snapshot.clear();
  for (const Listed<E>& listed : list) snapshot.push_back(listed.slot);
  ++running_;
  Batch<E> batch{snapshot.data(), snapshot.size(), 0, dt};
  while (batch.next < batch.count) {
    const int top = lua_gettop(L);
    lua::detail::PushTracebackHandler(L);
    lua_pushcfunction(L, &RunBatch<E>);
    lua_pushlightuserdata(L, &batch);
    const int status = lua_pcall(L, 1, 0, top + 1);
    if (status != LUA_OK) {
      try {
        lua::detail::ThrowCallError(L, status);
      } catch (const std::exception& e) {
        LogScriptError(what, e);
      }
    }
    lua_settop(L, top);
  }
  snapshot.clear();
  if (--running_ == 0) retired_.clear();
}

void LuaManager::FixedUpdate() {
  if (initialized_) CallGlobal(_luaFixedUpdate, "LuaFixedUpdate");
}
void LuaManager::LateUpdate() {
  if (initialized_) CallGlobal(_luaLateUpdate, "LuaLateUpdate");
}
void LuaManager::OnApplicationPause(bool paused) {
  if (initialized_) CallGlobal(_luaOnApplicationPause, "LuaOnApplicationPause", paused);
}
void LuaManager::OnApplicationFocus(bool focused) {
  if (initialized_) CallGlobal(_luaOnApplicationFocus, "LuaOnApplicationFocus", focused);
}
void LuaManager::OnApplicationQuit() {
  if (initialized_) CallGlobal(_luaOnApplicationPause, "LuaOnApplicationPause", true);
}

// ---- registrations ----

template <class E>
void LuaManager::Add(std::vector<Listed<E>>& list, std::vector<Slot<E>>& snapshot, E entry) {
  auto owner = std::make_shared<const E>(std::move(entry));
  list.push_back({{owner->scriptRef, owner.get()}, owner});
  // Reserved now, so that copying the list into the snapshot never allocates.
  if (snapshot.capacity() < list.capacity()) snapshot.reserve(list.capacity());
}

template <class E>
void LuaManager::Remove(std::vector<Listed<E>>& list, engine::HandlerKey key) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->slot.entry->key != key) continue;
    // A running snapshot may still call it this frame: keep it alive until then.
    if (running_ > 0) retired_.push_back(it->owner);
    list.erase(std::next(it).base());
    return;
  }
}

void LuaManager::RegisterUpdate(const lua::LuaFunction& script) {
  if (!script || script.state() != state_.get()) return RegisterUpdate(lua::LuaCallback<void, float>{script}, script.Key());
  Add(m_rgUpdateActions, _tempUpdateActions, UpdateEntry{{}, script.Key(), script, script.RegistryRef()});
}

void LuaManager::RegisterUpdatePerSecond(const lua::LuaFunction& script) {
  if (!script || script.state() != state_.get()) return RegisterUpdatePerSecond(lua::LuaCallback<void>{script}, script.Key());
  Add(m_rgUpdatePerSecondActions, _tempUpdatePerSecondActions,
      SecondEntry{{}, script.Key(), script, script.RegistryRef()});
}

void LuaManager::RegisterUpdate(UpdateAction action, engine::HandlerKey key) {
  if (!action) return;
  Add(m_rgUpdateActions, _tempUpdateActions, UpdateEntry{std::move(action), key, {}, LUA_NOREF});
}

void LuaManager::UnregisterUpdate(engine::HandlerKey key) { Remove(m_rgUpdateActions, key); }

void LuaManager::RegisterUpdatePerSecond(SecondAction action, engine::HandlerKey key) {
  if (!action) return;
  Add(m_rgUpdatePerSecondActions, _tempUpdatePerSecondActions, SecondEntry{std::move(action), key, {}, LUA_NOREF});
}

void LuaManager::UnregisterUpdatePerSecond(engine::HandlerKey key) { Remove(m_rgUpdatePerSecondActions, key); }

void LuaManager::ClearComponentsUpdate() {
  if (running_ > 0) {
    for (auto& e : m_rgUpdateActions) retired_.push_back(e.owner);
    for (auto& e : m_rgUpdatePerSecondActions) retired_.push_back(e.owner);
  }
  m_rgUpdateActions.clear();
  m_rgUpdatePerSecondActions.clear();
}

int LuaManager::GetMemory() const {
  lua_State* L = state_.get();
  return L == nullptr ? 0 : lua_gc(L, LUA_GCCOUNT) * 1024;
}

// ---- shutdown ----

void LuaManager::OnDisable() {
  if (!initialized_) return;
  engine::World& world = engine::World::Current();
  // Components that go in the same sweep as this host (a restart replaces
  // the scene and the host at once; a quit takes everything) are disposed
  // too, after their pending OnDisable: every script hears of its end
  // before LuaDestroy, as when its scene is unloaded before the host goes.
  for (DisposableBehaviour* d : world.FindObjectsOfType<DisposableBehaviour>(true, true)) {
    world.DisableBeforeSweep(d);
    d->LuaDispose();
  }
  for (LuaEventTrigger* t : world.FindObjectsOfType<LuaEventTrigger>(true, true)) t->ClearLuaEvent();
  CallGlobal(_luaDestroy, "LuaDestroy");
  engine::Tweens::KillAll();
  ClearGlobals();
  initialized_ = false;
}

void LuaManager::OnDestroy() {
  if (s_instance.Get() == this) s_instance = nullptr;
  ClearComponentsUpdate();
  // The interpreter stays open until the component is freed, after every
  // OnDestroy of this frame: script components destroyed with the scene
  // still get their Lua OnDestroy.
}
