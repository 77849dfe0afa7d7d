// What scripts see of the diagnostics: CSErrorMonitor.
#include "diagnostics/cs_error_monitor.h"
#include "lua/bridge/lua_bridge.h"
#include "lua/host/engine_handles.h"

namespace {

void BindDiagnostics(lua_State* L) {
  lua::Class<CSErrorMonitor>(L, "CSErrorMonitor")
      .Base<engine::Component>()
      .StaticProperty("Instance", [] { return CSErrorMonitor::Instance.Get(); })
      .StaticProperty("strBIUrl", [] { return CSErrorMonitor::strBIUrl; })
      .Property("serverTimeDelta", &CSErrorMonitor::serverTimeDelta)
      .Property("userId", &CSErrorMonitor::userId)
      .Property("errorWindowOpened", &CSErrorMonitor::errorWindowOpened)
      .Property("TestCacheSendErrorLog", [](const CSErrorMonitor& m) { return m.TestCacheSendErrorLog(); })
      .Method("Init", &CSErrorMonitor::Init)
      .Method("AddLogIgnorePrefix", &CSErrorMonitor::AddLogIgnorePrefix)
      .Method("ResetDatas", &CSErrorMonitor::ResetDatas)
      .Method("SendBIInfo", &CSErrorMonitor::SendBIInfo)
      .Method("TrySendBI", &CSErrorMonitor::TrySendBI)
      .Method("GetServerTime", &CSErrorMonitor::GetServerTime)
      .Static("OpenForceRestartWindow", &CSErrorMonitor::OpenForceRestartWindow);
}

}  // namespace

void RegisterDiagnosticsLua() { lua::AddBindings(&BindDiagnostics); }
