// LuaManager: the scene component that owns the interpreter running the game.
// Thread: main thread only (the frame loop, scripts and start-up all run there).
// It keeps the script map handed over by start-up, resolves `require` through
// its loader (downloaded override, developer source in test mode, script map),
// forwards the frame loop's events to the entry script's globals and calls the
// per-frame and per-second callbacks that script components register.
// Failures: a script error in the entry chunk or in `Awake` is logged with its
// Lua traceback, sets EntryFailed() and the frame loop goes on; a script error
// in a later callback is logged the same way (as an exception, which the error
// monitor recognises) and the frame goes on.
// The interpreter closes when the component is destroyed; Lua values held
// elsewhere read as gone after that.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/asset.h"
#include "engine/event.h"
#include "engine/scene_object.h"
#include "lua/bridge/engine_handles.h"
#include "lua/bridge/lua_function.h"
#include "lua/bridge/lua_state.h"
#include "lua/host/script_map.h"

class LuaManager : public engine::Component {
 public:
  using UpdateAction = std::function<void(float)>;
  using SecondAction = std::function<void()>;

  // The current host, or null.
  static LuaManager* Instance() { return s_instance.Get(); }

  // The entry script, plain Lua text (wired in the initial scene).
  engine::Ref<engine::TextAsset> LuaEntry;
  ScriptMap m_luaAssetsMap;
  float m_fDt = 1;
  float m_collectGarbageTimer = 1;
  bool USE_REMOTE_CODE = false;

  // Test builds only; start-up points it at its test-mode switch. Left unset,
  // the developer source stays off.
  static inline bool (*IsTestMode)() = nullptr;
  // When set (tembra-host --entry FILE), this file replaces LuaEntry.
  static inline std::string EntryOverridePath;
  // When set (tembra-host --scripts DIR), scripts are read from this source
  // folder first: module a.b.c from DIR/a/b/c.lua, and the entry script from
  // DIR/entry.lua when that file exists (before LuaEntry, after --entry).
  static inline std::string ScriptSourceFolder;
  // True once an entry script or its Awake failed in this process.
  static bool EntryFailed() { return s_entryFailed; }
  // True once an entry script and its Awake ran without error in this process.
  static bool GameStarted() { return s_gameStarted; }
  // Forgets both outcomes, for tests that run several hosts in one process.
  static void ResetOutcome() { s_entryFailed = s_gameStarted = false; }

  bool Initialized() const { return initialized_; }
  lua_State* luaEnv() const { return state_.get(); }

  void Initialize(ScriptMap scripts);
  // A full collection now: host objects that scripts no longer hold are let
  // go by their finalizers.
  void CollectGarbage();

  // The global CreateLuaComponentByName(sceneObject, typeName); empty when
  // there is no factory or it fails (logged).
  lua::LuaRef CreateLuaComponentByName(engine::SceneObject* sceneObject, const std::string& typeName);
  // Empties the list of downloaded scripts that may override the script map
  // and returns it (a Lua table: relative file name -> true) for scripts to fill.
  lua::LuaRef ResetCdnConfigFileVersionMap();
  // Calls the global HostCallLuaMethod(scriptName, funcName, argv).
  void HostCallLuaMethod(const std::string& scriptName, const std::string& funcName, const lua::LuaRef& argv);

  // A blocking GET of a text (certificates checked, 10 s and 16 MiB at most);
  // empty on any failure or non-success status (logged). Used only by the
  // developer source of test builds.
  static std::string HttpGet(const std::string& url);

  // `key` identifies the callback for Unregister (a script function's key, or
  // the registering object); removal takes the most recently added match.
  // A script function of this host's interpreter is called directly from
  // one protected batch per frame, the fastest path for many callbacks.
  void RegisterUpdate(const lua::LuaFunction& script);
  void RegisterUpdatePerSecond(const lua::LuaFunction& script);
  void RegisterUpdate(UpdateAction action, engine::HandlerKey key);
  void UnregisterUpdate(engine::HandlerKey key);
  void RegisterUpdatePerSecond(SecondAction action, engine::HandlerKey key);
  void UnregisterUpdatePerSecond(engine::HandlerKey key);
  void ClearComponentsUpdate();
  size_t UpdateCount() const { return m_rgUpdateActions.size(); }
  size_t UpdatePerSecondCount() const { return m_rgUpdatePerSecondActions.size(); }

  // Bytes in use by the interpreter; 0 without one.
  int GetMemory() const;

  // What `require` would load for a module, without running it (the loader).
  std::optional<std::vector<uint8_t>> LoadScript(const std::string& module);

  void Awake() override;
  void Update() override;
  void FixedUpdate() override;
  void LateUpdate() override;
  void OnDisable() override;
  void OnDestroy() override;
  void OnApplicationPause(bool paused) override;
  void OnApplicationFocus(bool focused) override;
  void OnApplicationQuit() override;

 private:
  template <class T>
  struct Registered {
    T action;                     // a host callback, or empty for a script function
    engine::HandlerKey key;
    lua::LuaFunction script;      // keeps the script function alive
    int scriptRef = LUA_NOREF;    // its registry slot, pushed by the batch
  };
  // What a snapshot copies: plain values in one contiguous block, so the
  // per-frame loop reads them as fast as a list of registry slots.
  template <class E>
  struct Slot {
    int scriptRef;
    const E* entry;
  };
  template <class E>
  struct Listed {
    Slot<E> slot;
    std::shared_ptr<const E> owner;
  };
  template <class E>
  struct Batch;
  using UpdateEntry = Registered<UpdateAction>;
  using SecondEntry = Registered<SecondAction>;
  template <class E>
  static int RunBatch(lua_State* L);
  template <class E>
  void RunSnapshot(std::vector<Slot<E>>& snapshot, const std::vector<Listed<E>>& list, float dt, const char* what);
  template <class E>
  void Add(std::vector<Listed<E>>& list, std::vector<Slot<E>>& snapshot, E entry);
  template <class E>
  void Remove(std::vector<Listed<E>>& list, engine::HandlerKey key);

  bool RunEntry();
  void ResolveGlobals();
  void ClearGlobals();
  void FailEntry(const std::string& where, const std::exception& e);
  bool IsListedOverride(const std::string& relativeName) const;
  std::optional<std::vector<uint8_t>> LoadDeveloperSource(const std::string& module, const std::string& slashName);
  template <class... A>
  void CallGlobal(const lua::LuaFunction& function, const char* name, A&&... args);

  static inline engine::Ref<LuaManager> s_instance;
  static inline bool s_entryFailed = false;
  static inline bool s_gameStarted = false;

  lua::ScriptState state_;
  bool initialized_ = false;
  lua::LuaRef m_cdnConfigFileVersionMap;
  lua::LuaFunction _luaUpdate, _luaFixedUpdate, _luaLateUpdate, _luaDestroy;
  lua::LuaFunction _luaOnApplicationFocus, _luaOnApplicationPause, _createLuaComponentHandler;
  std::unordered_map<std::string, lua::LuaFunction> _cacheCallLuaFuncDic;
  // The snapshots live as long as the host so that a warm frame allocates
  // nothing; entries removed while a snapshot runs wait in `retired_`.
  std::vector<Listed<UpdateEntry>> m_rgUpdateActions;
  std::vector<Slot<UpdateEntry>> _tempUpdateActions;
  std::vector<Listed<SecondEntry>> m_rgUpdatePerSecondActions;
  std::vector<Slot<SecondEntry>> _tempUpdatePerSecondActions;
  std::vector<std::shared_ptr<const void>> retired_;
  int running_ = 0;
};

// Registers LuaManager and the script components with the component registry.
void RegisterLuaHostComponents();
