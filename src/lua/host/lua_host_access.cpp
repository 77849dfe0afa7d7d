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

}  // namespace lua_host
