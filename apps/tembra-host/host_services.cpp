#include "host_services.h"

#include "gateway/net_lib_manager.h"
#include "lua/host/lua_host_access.h"

HostServices::HostServices() : ForwardingStartupServices(MakeStandInStartupServices()) {}

void HostServices::NetLibInit() {
  // The gateway sits in the start scene; without it there is nothing to start.
  if (NetLibManager* gateway = NetLibManager::Instance.Get()) {
    gateway->Init();
  } else {
    inner().NetLibInit();
  }
}

bool HostServices::HasLuaHost() { return lua_host::HasLuaHost(); }
void HostServices::LuaInitialize(ScriptMap scripts) { lua_host::Initialize(std::move(scripts)); }
void HostServices::LuaClearComponentsUpdate() { lua_host::ClearComponentsUpdate(); }
