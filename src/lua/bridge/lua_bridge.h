// The script bridge in one include, for binding files (*_lua.cpp).
// Thread: the thread that runs the interpreter.
//
// A subsystem keeps its classes free of Lua and declares what scripts see in
// a binding file beside them:
//
//   // netlib/netlib_lua.cpp
//   #include "lua/bridge/lua_bridge.h"
//   #include "netlib/channel.h"
//   namespace {
//   void BindNetLib(lua_State* L) {
//     lua::Class<Channel>(L, "NetLib.Channel").Method("Send", &Channel::Send);
//     lua::Enum<ResultCode>(L, "NetLib.ResultCode").Value("Ok", ResultCode::Ok);
//   }
//   }  // namespace
//   void RegisterNetLibLua() { lua::AddBindings(&BindNetLib); }   // called once at start-up
//
// Every state opened afterwards with lua::NewScriptState() has them in Host.
// See lua_class.h for the builders, lua_types.h for the value conversions
// (and StackValue for raw access), lua_object.h for how objects are held
// (PointerHandle / WeakHandleTraits plug in weak handles), lua_function.h for
// holding script functions, host_event.h for events.
#pragma once

#include "lua/bridge/host_event.h"
#include "lua/bridge/lua_callable.h"
#include "lua/bridge/lua_class.h"
#include "lua/bridge/lua_error.h"
#include "lua/bridge/lua_function.h"
#include "lua/bridge/lua_json.h"
#include "lua/bridge/lua_loader.h"
#include "lua/bridge/lua_object.h"
#include "lua/bridge/lua_state.h"
#include "lua/bridge/lua_types.h"
