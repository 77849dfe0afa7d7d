// A fresh interpreter per test with the host's standard set-up, plus helpers
// to run Lua and read back what it returned.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "lua/bridge/lua_bridge.h"
#include "platform/log.h"

namespace lua_test {

class BridgeTest : public ::testing::Test {
 protected:
  // Registers `bindings` for every state (once) and opens a state.
  explicit BridgeTest(lua::BindingFunction bindings = nullptr) {
    platform::Logger::SetConsoleEnabled(false);
    if (bindings != nullptr) lua::AddBindings(bindings);
    state_ = lua::NewScriptState();
  }

  lua_State* L() const { return state_.get(); }

  // Runs a chunk; returns "" on success, else the error message.
  std::string Run(const std::string& code) {
    std::string error;
    return lua::RunChunk(L(), code, "test", &error) ? std::string() : error;
  }

  // Evaluates `return <expression>` and reads the first result as T.
  template <class T>
  T Eval(const std::string& expression) {
    const int top = lua_gettop(L());
    const std::string code = "return " + expression;
    if (luaL_loadbuffer(L(), code.data(), code.size(), "eval") != LUA_OK || lua_pcall(L(), 0, 1, 0) != LUA_OK) {
      ADD_FAILURE() << "evaluating " << expression << ": " << lua_tostring(L(), -1);
      lua_settop(L(), top);
      return T{};
    }
    T value = lua::Get<T>(L(), -1);
    lua_settop(L(), top);
    return value;
  }

  lua::ScriptState state_;
};

}  // namespace lua_test
