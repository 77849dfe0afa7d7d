// One interpreter for a test fixture, with the helpers its tests use to run a
// chunk and read back the globals it set. Mixed into fixtures that have their
// own base (a services or storage fixture).
#pragma once

#include <string>

#include "lua/bridge/lua_bridge.h"

namespace lua_test {

class ScriptRunner {
 protected:
  // Opens a fresh interpreter with the bindings registered so far.
  bool OpenScripts() {
    state_ = lua::NewScriptState();
    return static_cast<bool>(state_);
  }
  void CloseScripts() { state_ = lua::ScriptState(); }

  // Runs a chunk; "" on success, else the error.
  std::string Run(const std::string& code) {
    std::string error;
    return lua::RunChunk(state_.get(), code, "test", &error) ? std::string() : error;
  }
  template <class T>
  T Global(const char* name) {
    lua_getglobal(state_.get(), name);
    T value = lua::Get<T>(state_.get(), -1);
    lua_pop(state_.get(), 1);
    return value;
  }
  bool IsNil(const char* name) {
    lua_getglobal(state_.get(), name);
    const bool nil = lua_isnil(state_.get(), -1);
    lua_pop(state_.get(), 1);
    return nil;
  }

  lua::ScriptState state_;
};

}  // namespace lua_test
