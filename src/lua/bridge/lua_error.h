// Errors of the script bridge and the stack guard used by every binding.
// Thread: the thread that runs the interpreter.
// Bound members report failures by throwing: the bridge catches every C++
// exception at the binding boundary and only then raises the Lua error, so no
// C++ destructor is ever skipped by the interpreter's longjmp.
#pragma once

#include <stdexcept>
#include <string>

#include <lua.hpp>

namespace lua {

// A Lua error seen from C++: raised when a script function called from host
// code fails. `what()` is the script's message; `traceback()` the Lua stack.
class ScriptError : public std::runtime_error {
 public:
  ScriptError(const std::string& message, std::string traceback)
      : std::runtime_error(message), traceback_(std::move(traceback)) {}
  const std::string& traceback() const { return traceback_; }

 private:
  std::string traceback_;
};

// Logs a failed call into Lua as an exception, "LuaException: <where>: <message>",
// whose stack is the Lua traceback of a ScriptError (a host exception keeps
// the native stack). The error monitor counts these lines.
void LogScriptException(const std::string& where, const std::exception& e);

// A value from a script that a bound member cannot take (wrong type, out of
// range, a destroyed object); becomes the Lua error's message.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "bad argument #n (number expected, got string)"
[[noreturn]] void ThrowArgError(lua_State* L, int index, const char* expected);

// Checks, in debug builds, that a binding leaves the stack as it found it plus
// the values it returns. Release builds compile it away. It is trivially
// destructible, so a Lua error may jump over it.
class StackCheck {
 public:
#ifndef NDEBUG
  explicit StackCheck(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
  // Call right before returning `results` values (0 for a balanced scope).
  void Expect(int results) const;

 private:
  lua_State* L_;
  int top_;
#else
  explicit StackCheck(lua_State*) {}
  void Expect(int) const {}
#endif
};

}  // namespace lua

// At the top of a hand-written lua_CFunction: LUA_STACK_CHECK(L); ... return
// LUA_STACK_RETURN(n) checks that exactly n values were pushed.
#define LUA_STACK_CHECK(L) ::lua::StackCheck lua_stack_check_guard_(L)
#define LUA_STACK_RETURN(n) (lua_stack_check_guard_.Expect(n), (n))
