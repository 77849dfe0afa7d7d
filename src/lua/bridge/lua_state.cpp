#include "lua/bridge/lua_state.h"

#include <algorithm>
#include <vector>

#include "lua/bridge/lua_json.h"
#include "platform/log.h"

extern "C" int luaopen_socket_core(lua_State* L);

namespace lua {
namespace {

const char kAnchorKey = 0;  // its address keys the anchor in the registry

int AnchorGc(lua_State* L) {
  auto* holder = static_cast<std::shared_ptr<StateAnchor>*>(lua_touserdata(L, 1));
  if (holder != nullptr && *holder) {
    (*holder)->alive = false;
    holder->~shared_ptr();
    new (holder) std::shared_ptr<StateAnchor>();
  }
  return 0;
}

std::vector<BindingFunction>& Bindings() {
  static std::vector<BindingFunction> bindings;
  return bindings;
}

// print(...) writes one log line: the arguments as tostring() gives them,
// separated by tabs.
int HostPrint(lua_State* L) {
  const int count = lua_gettop(L);
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (int i = 1; i <= count; ++i) {
    if (i > 1) luaL_addchar(&buffer, '\t');
    luaL_tolstring(L, i, nullptr);
    luaL_addvalue(&buffer);
  }
  luaL_pushresult(&buffer);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  platform::Logger::Write(platform::LogType::Log, std::string_view(text, length));
  return 0;
}

int Panic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  platform::Logger::Write(platform::LogType::Error,
                          std::string("[Lua]unprotected error: ") + (message ? message : "(no message)"));
  return 0;  // Lua aborts the process after this
}

int RunBindings(lua_State* L) {
  lua_getglobal(L, "Host");
  if (!lua_istable(L, -1)) {
    lua_newtable(L);
    lua_setglobal(L, "Host");
  }
  lua_settop(L, 0);
  for (BindingFunction function : Bindings()) {
    function(L);
    lua_settop(L, 0);
  }
  return 0;
}

// The wrappers below hold no C++ objects: errors raised inside them jump
// straight through.

// load(chunk [, chunkname [, mode [, env]]]) and loadfile(filename [, mode
// [, env]]) call the library's own function, kept as upvalue 1, with the
// mode argument (at `modeIndex`) replaced by "t". An absent env stays absent.
int CallWithTextMode(lua_State* L, int modeIndex) {
  if (lua_gettop(L) < modeIndex) lua_settop(L, modeIndex);
  lua_pushstring(L, kTextOnly);
  lua_replace(L, modeIndex);
  const int args = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, args, LUA_MULTRET);
  return lua_gettop(L);
}
int TextOnlyLoad(lua_State* L) { return CallWithTextMode(L, 3); }
int TextOnlyLoadFile(lua_State* L) { return CallWithTextMode(L, 2); }

int DoFileResults(lua_State* L, int, lua_KContext) { return lua_gettop(L) - 1; }

// dofile([filename]): as the library's, loading text only.
int TextOnlyDoFile(lua_State* L) {
  const char* fileName = luaL_optstring(L, 1, nullptr);
  lua_settop(L, 1);
  if (luaL_loadfilex(L, fileName, kTextOnly) != LUA_OK) return lua_error(L);
  lua_callk(L, 0, LUA_MULTRET, 0, DoFileResults);
  return DoFileResults(L, 0, 0);
}

// require's search of package.path, as the library's own searcher does it,
// compiling the file found as text only. Upvalue 1: the package table.
int TextOnlyPathSearcher(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  lua_getfield(L, lua_upvalueindex(1), "searchpath");
  lua_pushvalue(L, 1);
  lua_getfield(L, lua_upvalueindex(1), "path");
  if (lua_type(L, -1) != LUA_TSTRING) return luaL_error(L, "'package.path' must be a string");
  lua_call(L, 2, 2);
  if (lua_isnil(L, -2)) return 1;  // searchpath's message lists the files tried
  lua_pop(L, 1);
  const char* fileName = lua_tostring(L, -1);
  if (luaL_loadfilex(L, fileName, kTextOnly) != LUA_OK) {
    return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, fileName, lua_tostring(L, -1));
  }
  lua_insert(L, -2);  // the chunk, then the file name for the module
  return 2;
}

void WrapGlobal(lua_State* L, const char* name, lua_CFunction wrapper) {
  lua_getglobal(L, name);
  lua_pushcclosure(L, wrapper, 1);
  lua_setglobal(L, name);
}

int Traceback(lua_State* L) {
  const char* message = lua_tostring(L, 1);
  if (message == nullptr) message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  luaL_traceback(L, L, message, 1);
  return 1;
}

}  // namespace

std::shared_ptr<StateAnchor> AnchorOf(lua_State* L) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kAnchorKey) == LUA_TUSERDATA) {
    auto anchor = *static_cast<std::shared_ptr<StateAnchor>*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return anchor;
  }
  lua_pop(L, 1);
  auto anchor = std::make_shared<StateAnchor>();
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  anchor->main = lua_tothread(L, -1);
  lua_pop(L, 1);
  void* memory = lua_newuserdatauv(L, sizeof(std::shared_ptr<StateAnchor>), 0);
  new (memory) std::shared_ptr<StateAnchor>(anchor);
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, AnchorGc);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kAnchorKey);
  return anchor;
}

void AddBindings(BindingFunction function) {
  auto& bindings = Bindings();
  if (std::find(bindings.begin(), bindings.end(), function) == bindings.end()) bindings.push_back(function);
}

ScriptState& ScriptState::operator=(ScriptState&& other) noexcept {
  if (this != &other) {
    Close();
    L_ = other.L_;
    other.L_ = nullptr;
  }
  return *this;
}

void ScriptState::Close() {
  if (L_ != nullptr) lua_close(L_);
  L_ = nullptr;
}

void InstallHostPrint(lua_State* L) {
  lua_pushcfunction(L, HostPrint);
  lua_setglobal(L, "print");
}

void InstallPreloads(lua_State* L) {
  luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
  lua_pushcfunction(L, OpenJsonModule);
  lua_setfield(L, -2, "rapidjson");
  lua_pushcfunction(L, luaopen_socket_core);
  lua_setfield(L, -2, "socket.core");
  lua_pop(L, 1);
}

void InstallTextOnlyLoading(lua_State* L) {
  WrapGlobal(L, "load", TextOnlyLoad);
  WrapGlobal(L, "loadfile", TextOnlyLoadFile);
  lua_pushcfunction(L, TextOnlyDoFile);
  lua_setglobal(L, "dofile");
  // The standard searchers are preload, package.path, package.cpath and the
  // all-in-one cpath loader: the second is the one that compiles Lua files.
  lua_getglobal(L, "package");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "searchers");
    if (lua_istable(L, -1)) {
      lua_pushvalue(L, -2);
      lua_pushcclosure(L, TextOnlyPathSearcher, 1);
      lua_rawseti(L, -2, 2);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

bool OpenHost(lua_State* L) {
  lua_pushcfunction(L, Traceback);
  lua_pushcfunction(L, RunBindings);
  const bool ok = lua_pcall(L, 0, 0, -2) == LUA_OK;
  if (!ok) {
    platform::Logger::Write(platform::LogType::Error, std::string("[Lua]registering host classes failed: ") +
                                                          lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return ok;
}

ScriptState NewScriptState() {
  lua_State* L = luaL_newstate();
  if (L == nullptr) {
    platform::Logger::Write(platform::LogType::Error, "[Lua]cannot create a Lua state");
    return {};
  }
  ScriptState state(L);
  lua_atpanic(L, Panic);
  AnchorOf(L);  // first, so its finalizer runs after every other one at close
  luaL_openlibs(L);
  InstallTextOnlyLoading(L);
  InstallHostPrint(L);
  InstallPreloads(L);
  if (!OpenHost(L)) return {};
  return state;
}

bool RunChunk(lua_State* L, const std::string& code, const std::string& chunkName, std::string* error) {
  const int top = lua_gettop(L);
  lua_pushcfunction(L, Traceback);
  int status = luaL_loadbufferx(L, code.data(), code.size(), chunkName.c_str(), kTextOnly);
  if (status == LUA_OK) status = lua_pcall(L, 0, 0, top + 1);
  if (status != LUA_OK) {
    if (error != nullptr) {
      const char* message = lua_tostring(L, -1);
      *error = message ? message : "(error object is not a string)";
    }
  }
  lua_settop(L, top);
  return status == LUA_OK;
}

}  // namespace lua
