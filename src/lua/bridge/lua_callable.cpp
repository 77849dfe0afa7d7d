#include "lua/bridge/lua_callable.h"

#include <cstdio>
#include <cstring>

namespace lua {
namespace {

const char kOverloadSetMeta[] = "lua.bridge.OverloadSet";

struct OverloadSet {
  std::string name;
  std::vector<std::unique_ptr<Callable>> callables;

  const Callable* Choose(lua_State* L) const {
    if (callables.size() == 1) return callables.front().get();
    const Callable* best = nullptr;
    int bestScore = 0;
    for (const auto& callable : callables) {
      const int score = callable->Score(L);
      if (score > bestScore) {
        best = callable.get();
        bestScore = score;
      }
    }
    if (best == nullptr) throw ArgError("no overload of '" + name + "' takes (" + TypeListOf(L) + ")");
    return best;
  }
};

int OverloadSetGc(lua_State* L) {
  auto* set = static_cast<OverloadSet*>(luaL_testudata(L, 1, kOverloadSetMeta));
  if (set != nullptr) set->~OverloadSet();
  return 0;
}

// A fixed buffer carries the message out of the catch block: nothing that
// needs a destructor may live in the frame that raises the Lua error.
struct ErrorText {
  char text[1024];
  void Set(const char* message) { std::snprintf(text, sizeof text, "%s", message); }
};

// "chunk:line:" of the nearest Lua function on the call stack: members reached
// through a property run under the bridge's own __index function, so the
// direct caller is not always the script.
void PushScriptPosition(lua_State* L) {
  lua_Debug ar;
  for (int level = 1; lua_getstack(L, level, &ar) != 0; ++level) {
    lua_getinfo(L, "Sl", &ar);
    if (ar.currentline > 0) {
      lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
      return;
    }
  }
  lua_pushliteral(L, "");
}

int Dispatch(lua_State* L) {
  ErrorText error;
  bool failed = false;
  int results = 0;
  {
    StackCheck check(L);
    auto* set = static_cast<OverloadSet*>(lua_touserdata(L, lua_upvalueindex(1)));
    try {
      results = set->Choose(L)->Call(L);
      check.Expect(results);
    } catch (const ArgError& e) {
      std::string message = e.what();
      // "bad argument #n (...)" reads best with the member's name in it.
      if (message.rfind("bad argument #", 0) == 0) {
        const size_t space = message.find(' ', std::strlen("bad argument #"));
        if (space != std::string::npos) message.insert(space, " to '" + set->name + "'");
      }
      error.Set(message.c_str());
      failed = true;
    } catch (const std::exception& e) {
      error.Set(e.what());
      failed = true;
    } catch (...) {
      error.Set("unknown host exception");
      failed = true;
    }
  }
  if (failed) {
    PushScriptPosition(L);
    lua_pushstring(L, error.text);
    lua_concat(L, 2);
    return lua_error(L);
  }
  return results;
}

OverloadSet* ToOverloadSet(lua_State* L, int index) {
  if (lua_tocfunction(L, index) != Dispatch) return nullptr;
  if (lua_getupvalue(L, index, 1) == nullptr) return nullptr;
  auto* set = static_cast<OverloadSet*>(luaL_testudata(L, -1, kOverloadSetMeta));
  lua_pop(L, 1);
  return set;
}

}  // namespace

std::string TypeListOf(lua_State* L) {
  std::string out;
  for (int i = 1; i <= lua_gettop(L); ++i) {
    if (i > 1) out += ", ";
    ObjectBox* box = ToBox(L, i);
    out += box != nullptr ? box->dynamic->name.c_str() : luaL_typename(L, i);
  }
  return out;
}

void PushCallable(lua_State* L, std::string name, std::unique_ptr<Callable> callable) {
  auto* set = static_cast<OverloadSet*>(lua_newuserdatauv(L, sizeof(OverloadSet), 0));
  new (set) OverloadSet{std::move(name), {}};
  if (luaL_newmetatable(L, kOverloadSetMeta)) {
    lua_pushcfunction(L, OverloadSetGc);
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
  set->callables.push_back(std::move(callable));
  lua_pushcclosure(L, Dispatch, 1);
}

void SetCallable(lua_State* L, int table, const char* key, std::string name, std::unique_ptr<Callable> callable) {
  table = lua_absindex(L, table);
  lua_pushstring(L, key);
  lua_rawget(L, table);
  OverloadSet* existing = ToOverloadSet(L, -1);
  lua_pop(L, 1);
  if (existing != nullptr) {
    existing->callables.push_back(std::move(callable));
    return;
  }
  // Raw: class tables refuse new keys through their metatable.
  lua_pushstring(L, key);
  PushCallable(L, std::move(name), std::move(callable));
  lua_rawset(L, table);
}

}  // namespace lua
