#include "lua/bridge/lua_error.h"

#include <cassert>
#include <string>

#include "platform/log.h"

namespace lua {

void LogScriptException(const std::string& where, const std::exception& e) {
  const std::string message = "LuaException: " + where + ": " + e.what();
  const auto* script = dynamic_cast<const ScriptError*>(&e);
  // An empty stack would make the log take the native one: a script error
  // without a Lua stack (a chunk that did not compile) says so instead.
  std::string stack = script == nullptr ? std::string() : script->traceback();
  if (script != nullptr && stack.empty()) stack = "(no Lua stack)";
  platform::Logger::Write(platform::LogType::Exception, message, stack);
}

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
