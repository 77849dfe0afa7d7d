/*
 * Forwards start-up's requests to the current LuaManager, which is looked up on each call and not
 * kept. Text arguments are turned into a Lua table before they are handed on.
 */
#include "lua/host/lua_host_access.h"

#include "engine/debug.h"
#include "lua/host/lua_manager.h"

namespace lua_host {

bool HasLuaHost() { return LuaManager::Instance() != nullptr; }

void Initialize(ScriptMap scripts) {
  if (LuaManager* host = LuaManager::Instance()) {
    host->Initialize(std::move(scripts));
  } else {
    engine::Debug::LogError("[LuaManager] no Lua host in the initial scene; the scripts are not run");
  }
}

void ClearComponentsUpdate() {
  if (LuaManager* host = LuaManager::Instance()) host->ClearComponentsUpdate();
}

void HostCallLuaMethod(const std::string& scriptName, const std::string& funcName, const std::vector<std::string>& args) {
  LuaManager* host = LuaManager::Instance();
  lua_State* L = host ? host->luaEnv() : nullptr;
  if (L == nullptr) return;
  lua_createtable(L, static_cast<int>(args.size()), 0);
  // Lua sequences start at 1, so {"a", "b"} becomes [1]="a", [2]="b". Index -2 is the table, below
  // the string that lua_rawseti pops.
  for (size_t i = 0; i < args.size(); ++i) {
    lua_pushlstring(L, args[i].data(), args[i].size());
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
  // The reference is taken before the pop, while the table is still on the stack.
  lua::LuaRef argv = lua::LuaRef::FromStack(L, -1);
  lua_pop(L, 1);
  host->HostCallLuaMethod(scriptName, funcName, argv);
}

}  // namespace lua_host
