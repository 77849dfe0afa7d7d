// The per-state tables behind a registered class.
// Thread: the thread that runs the interpreter.
// Every class has, per state, one metatable for its objects (in the registry,
// keyed by its ClassInfo) and one class table (Host.Name) for its static
// members. The metatable keeps the member tables the binding builder fills:
//   __methods   name -> function(self, ...)      instance methods
//   __getters   name -> function(self) -> value  readable properties
//   __setters   name -> function(self, value)    writable properties
//   __sgetters  name -> function() -> value      static properties
//   __ssetters  name -> function(value)          writable static properties
//   __statics   the class table
// Lookups fall back to the bases' tables; a missing member reads as nil and
// writing one raises a Lua error.
#pragma once

#include <lua.hpp>

#include "lua/bridge/lua_object.h"

namespace lua::detail {

// Creates the metatable of cls in this state, stores it in the registry and
// leaves it on the stack.
void NewClassMetatable(lua_State* L, const ClassInfo* cls);

// Pushes one of the member tables named above (creating the metatable first
// when needed).
void PushMemberTable(lua_State* L, const ClassInfo* cls, const char* which);

// Pushes the class table of cls in this state.
void PushClassTable(lua_State* L, const ClassInfo* cls);

// The class of a class table (Host.Name), or null for any other value.
const ClassInfo* ClassOfTable(lua_State* L, int index);

}  // namespace lua::detail
