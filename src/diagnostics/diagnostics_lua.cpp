// What scripts see of the diagnostics: CSErrorMonitor, InGameProfiler, PerformanceInfo.
#include <vector>

#include "diagnostics/cs_error_monitor.h"
#include "diagnostics/in_game_profiler.h"
#include "diagnostics/performance_info.h"
#include "lua/bridge/engine_handles.h"
#include "lua/bridge/lua_bridge.h"

namespace {

// Each string is the name a script uses, so renaming a C++ member is harmless to scripts while
// changing a string breaks every script that uses it.
void BindDiagnostics(lua_State* L) {
  // Instance and strBIUrl go through lambdas, so each read sees the current value; strBIUrl is
  // filled at Init and would otherwise be caught too early. The lambda for TestCacheSendErrorLog
  // returns a copy of the text, not a reference into the monitor.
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
  // fps, roundFps and gameTime read the registered profiler and give 0 while there is none.
  // Setting m_fpsCheckInterval on a profiler that is not the registered one therefore leaves the
  // reported fps unchanged.
  lua::Class<InGameProfiler>(L, "InGameProfiler")
      .Base<engine::Component>()
      .Property("m_fpsCheckInterval", &InGameProfiler::m_fpsCheckInterval)
      .StaticProperty("gameTime", &InGameProfiler::gameTime)
      .StaticProperty("monoMemory", &InGameProfiler::monoMemory)
      .StaticProperty("monoMemoryInMB", &InGameProfiler::monoMemoryInMB)
      .StaticProperty("fps", &InGameProfiler::fps)
      .StaticProperty("roundFps", &InGameProfiler::roundFps)
      .StaticProperty("processorType", &InGameProfiler::processorType)
      .StaticProperty("processorCount", &InGameProfiler::processorCount)
      .StaticProperty("processorFrequency", &InGameProfiler::processorFrequency)
      .StaticProperty("systemMem", &InGameProfiler::systemMem)
      .StaticProperty("batteryLevel", &InGameProfiler::batteryLevel)
      .StaticProperty("resolution", [] {
        auto [w, h] = InGameProfiler::resolution();
        // Braces make a two-element list, width first; parentheses would build w copies of h
        // instead.
        return std::vector<int32_t>{w, h};
      })
      .StaticProperty("gpu", &InGameProfiler::gpu)
      .StaticProperty("gpuType", &InGameProfiler::gpuType)
      .StaticProperty("maxTextureSize", &InGameProfiler::maxTextureSize)
      .StaticProperty("astcSupport", &InGameProfiler::astcSupport)
      .Static("Crash", [] { InGameProfiler::Crash(); });
  // Writes to fpsOnly go through SetFpsOnly rather than straight to a field.
  lua::Class<PerformanceInfo>(L, "PerformanceInfo")
      .Base<engine::Component>()
      .Property("fpsOnly", &PerformanceInfo::fpsOnly, &PerformanceInfo::SetFpsOnly)
      // The overlay built under `parent` (nil: the scene's root); nil when it could not be built.
      .Static("Create", [](lua::Nullable<engine::Transform> parent) { return PerformanceInfo::Create(parent); });
}

}  // namespace

// BindDiagnostics has internal linkage, so this call is how it reaches the bridge; nothing is
// bound until the bridge runs it with a Lua state.
void RegisterDiagnosticsLua() { lua::AddBindings(&BindDiagnostics); }
