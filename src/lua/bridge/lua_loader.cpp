/*
 * Lets the host supply Lua modules by hooking a C searcher into `require`. The host's callback is
 * moved into a userdata held as the searcher's upvalue, so Lua's collector decides when it is
 * destroyed. Ask confines C++ objects and exceptions and reports an outcome code; Searcher then
 * turns that code into results or a Lua error.
 */
#include "lua/bridge/lua_loader.h"

#include <cstdio>
#include <exception>
#include <new>
#include <utility>

#include "lua/bridge/lua_state.h"

namespace lua {
namespace {

const char kLoaderMeta[] = "lua.bridge.ScriptLoader";

int LoaderGc(lua_State* L) {
  // Returns null for any other kind of userdata, so the destructor runs only on a real loader.
  auto* loader = static_cast<ScriptLoader*>(luaL_testudata(L, 1, kLoaderMeta));
  if (loader != nullptr) loader->~ScriptLoader();
  return 0;
}

enum class Found { No, Loaded, LoadFailed, LoaderFailed };

// Asks the loader and, when it answers, compiles the chunk onto the stack
// (or leaves the compiler's message). C++ objects live only in here.
Found Ask(lua_State* L, const ScriptLoader& loader, const char* module, char* failure, size_t failureSize) {
  // Everything with a destructor is gone before Searcher calls luaL_error, which may jump past C++
  // cleanup. That is why the message leaves through a plain buffer, cut to fit.
  try {
    std::optional<std::vector<uint8_t>> bytes = loader(module);
    if (!bytes) return Found::No;
    const std::string chunkName = std::string("@") + module;
    const int status = luaL_loadbufferx(L, reinterpret_cast<const char*>(bytes->data()), bytes->size(),
                                        chunkName.c_str(), kTextOnly);
    return status == LUA_OK ? Found::Loaded : Found::LoadFailed;
  } catch (const std::exception& e) {
    std::snprintf(failure, failureSize, "%s", e.what());
  } catch (...) {
    std::snprintf(failure, failureSize, "unknown host exception");
  }
  return Found::LoaderFailed;
}

// package.searchers entry: (name) -> chunk, name | message
int Searcher(lua_State* L) {
  const char* module = luaL_checkstring(L, 1);
  auto* loader = static_cast<ScriptLoader*>(lua_touserdata(L, lua_upvalueindex(1)));
  char failure[512] = "";
  switch (Ask(L, *loader, module, failure, sizeof failure)) {
    case Found::Loaded:
      // `require` passes this second result on to the chunk as an extra argument.
      lua_pushvalue(L, 1);
      return 2;
    case Found::No:
      // Returning a string lets the search go on; `require` adds it to its message if no searcher
      // succeeds. The errors below end the search.
      lua_pushfstring(L, "no host script '%s'", module);
      return 1;
    case Found::LoadFailed:
      return luaL_error(L, "error loading module '%s' from host scripts:\n\t%s", module, lua_tostring(L, -1));
    case Found::LoaderFailed:
      break;
  }
  return luaL_error(L, "error loading module '%s' from host scripts:\n\t%s", module, failure);
}

}  // namespace

void AddScriptLoader(lua_State* L, ScriptLoader loader) {
  const int top = lua_gettop(L);
  lua_getglobal(L, "package");
  if (!lua_istable(L, -1)) {
    lua_settop(L, top);
    return;
  }
  lua_getfield(L, -1, "searchers");
  if (!lua_istable(L, -1)) {
    lua_settop(L, top);
    return;
  }
  const int searchers = lua_gettop(L);
  auto* slot = static_cast<ScriptLoader*>(lua_newuserdatauv(L, sizeof(ScriptLoader), 0));
  // The loader is constructed before the metatable is attached, so the finalizer cannot meet raw
  // memory.
  new (slot) ScriptLoader(std::move(loader));
  if (luaL_newmetatable(L, kLoaderMeta)) {
    // __gc must be present before lua_setmetatable, or Lua does not mark the userdata for
    // finalization.
    lua_pushcfunction(L, LoaderGc);
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
  lua_pushcclosure(L, Searcher, 1);
  // Shift every searcher after the preload one up by one, then insert at 2.
  const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, searchers));
  // Runs from the top down so that no entry is overwritten before it moves: with four searchers, 4
  // goes to 5, 3 to 4 and 2 to 3, which frees slot 2.
  for (lua_Integer i = count; i >= 2; --i) {
    lua_rawgeti(L, searchers, i);
    lua_rawseti(L, searchers, i + 1);
  }
  lua_rawseti(L, searchers, 2);
  lua_settop(L, top);
}

}  // namespace lua
