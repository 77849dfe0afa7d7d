// The script bridge in one include, for binding files (*_lua.cpp).
// Thread: the thread that runs the interpreter.
// See lua_class.h for registering classes, enumerations and events,
// lua_types.h for the value conversions, lua_function.h for holding script
// functions, and lua_state.h for opening states.
#pragma once

#include "lua/bridge/host_event.h"
#include "lua/bridge/lua_callable.h"
#include "lua/bridge/lua_class.h"
#include "lua/bridge/lua_error.h"
#include "lua/bridge/lua_function.h"
#include "lua/bridge/lua_json.h"
#include "lua/bridge/lua_object.h"
#include "lua/bridge/lua_state.h"
#include "lua/bridge/lua_types.h"
