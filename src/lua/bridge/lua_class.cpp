/*
 * Makes bound classes reachable from scripts through the global Host table, both by short name and
 * by dotted path, and tells which metamethod names bindings may set. PublishToHost builds on the
 * two table helpers, which leave the table they find or create on top of the stack.
 */
#include "lua/bridge/lua_class.h"

#include <string>

#include "platform/log.h"

namespace lua::detail {
namespace {

// Pushes Host, creating it as a global when missing.
void PushHostTable(lua_State* L) {
  if (lua_getglobal(L, "Host") == LUA_TTABLE) return;
  lua_pop(L, 1);
  lua_newtable(L);
  // The copy is consumed by lua_setglobal, which leaves the original for the caller.
  lua_pushvalue(L, -1);
  lua_setglobal(L, "Host");
}

// Pushes table[name], creating a plain table there when it is missing.
void PushChildTable(lua_State* L, int table, std::string_view name) {
  lua_pushlstring(L, name.data(), name.size());
  // Raw access bypasses metatables, since a class table on the path may refuse new keys. A value
  // here that is not a table gets replaced.
  if (lua_rawget(L, table) == LUA_TTABLE) return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushlstring(L, name.data(), name.size());
  lua_pushvalue(L, -2);
  lua_rawset(L, table);
}

}  // namespace

// Accepts "__add", but rejects "add", a bare "__" and the reserved names, which include the
// bridge's own keys such as "__getters".
bool IsOverridableMetaMethod(std::string_view name) {
  static constexpr std::string_view kReserved[] = {"__index", "__newindex", "__gc",       "__name",
                                                   "__class", "__methods",  "__getters",  "__setters",
                                                   "__sgetters", "__ssetters", "__statics", "__metatable",
                                                   "__mode",  "__close"};
  if (name.size() < 3 || name.substr(0, 2) != "__") return false;
  for (std::string_view reserved : kReserved) {
    if (name == reserved) return false;
  }
  return true;
}

void LogRefusedMetaMethod(const std::string& className, const char* name) {
  platform::Logger::Write(platform::LogType::Error,
                          "[Lua]" + className + ": " + name + " is not a metamethod bindings may set");
}

// "NetLib.Channel" gives "Channel"; a path without a dot is returned whole.
std::string_view ShortName(std::string_view path) {
  const size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

void PublishToHost(lua_State* L, std::string_view path, int index) {
  // Made absolute because the pushes below would shift a relative index.
  index = lua_absindex(L, index);
  const int top = lua_gettop(L);
  PushHostTable(L);
  const int host = lua_gettop(L);
  const std::string_view shortName = ShortName(path);

  lua_pushlstring(L, shortName.data(), shortName.size());
  const int existing = lua_rawget(L, host);
  // The first class to claim a short name keeps it; a later one with a dotted path is still stored
  // under that path.
  if (existing == LUA_TNIL) {
    lua_pushlstring(L, shortName.data(), shortName.size());
    lua_pushvalue(L, index);
    lua_rawset(L, host);
  } else if (!lua_rawequal(L, -1, index) && shortName != path) {
    platform::Logger::Write(platform::LogType::Warning, "[Lua]Host." + std::string(shortName) +
                                                            " is taken; reach " + std::string(path) +
                                                            " by its full path");
  }
  lua_pop(L, 1);

  // Namespaces: Host.A.B.Name
  int table = host;
  size_t start = 0;
  // For "A.B.Name" the dots at 1 and 3 push tables A and B, leaving table at B and start at 4.
  // Each table stays on the stack, so its index remains valid.
  for (size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.', start)) {
    PushChildTable(L, table, path.substr(start, dot - start));
    table = lua_gettop(L);
    start = dot + 1;
  }
  // Without a dot, table is still Host, where the short name was handled above.
  if (table != host) {
    lua_pushlstring(L, shortName.data(), shortName.size());
    lua_pushvalue(L, index);
    lua_rawset(L, table);
  }
  // Drops Host and the namespace tables together, however deep the path was.
  lua_settop(L, top);
}

}  // namespace lua::detail
