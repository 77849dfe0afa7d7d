// Host-provided modules for `require`.
// Thread: the thread that runs the interpreter.
// AddScriptLoader puts a searcher into package.searchers right after the
// preload searcher, so `require "a.b.c"` asks the host before Lua's own path
// search. The loader gets the module name and returns the chunk's bytes, or
// nothing to let the search go on. The loader is owned by the state and
// destroyed with it. A loader that throws, or a chunk that does not compile
// (a precompiled chunk included: host scripts are text), makes `require`
// fail with that message; nothing crashes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <lua.hpp>

namespace lua {

using ScriptLoader = std::function<std::optional<std::vector<uint8_t>>(const std::string& module)>;

// Adds a loader; loaders added later are asked first. Chunks are named
// "@" + module name, which is what error messages and tracebacks show.
void AddScriptLoader(lua_State* L, ScriptLoader loader);

}  // namespace lua
