// The Lua host as start-up sees it, without any script-runtime header.
// Thread: main thread. Each call does nothing when there is no host.
#pragma once

#include <string>
#include <vector>

#include "lua/host/script_map.h"

namespace lua_host {

bool HasLuaHost();
// Hands the script map to the current host, which runs the entry script.
void Initialize(ScriptMap scripts);
// Empties the host's per-frame and per-second callback lists (before a restart).
void ClearComponentsUpdate();
// HostCallLuaMethod(scriptName, funcName, argv) with argv a sequence of the
// texts; a script error is logged, never thrown.
void HostCallLuaMethod(const std::string& scriptName, const std::string& funcName, const std::vector<std::string>& args);

}  // namespace lua_host
