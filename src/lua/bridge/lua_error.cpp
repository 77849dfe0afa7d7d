#include "lua/bridge/lua_error.h"

#include <cassert>
#include <string>

namespace lua {

void ThrowArgError(lua_State* L, int index, const char* expected) {
  const char* actual = lua_isnone(L, index) ? "no value" : luaL_typename(L, index);
  throw ArgError("bad argument #" + std::to_string(index) + " (" + expected + " expected, got " + actual + ")");
}

#ifndef NDEBUG
void StackCheck::Expect(int results) const {
  assert(lua_gettop(L_) == top_ + results && "binding left the Lua stack unbalanced");
  (void)results;
}
#endif

}  // namespace lua
