// Calling many script callbacks from host code each frame: LuaFunction::Call
// on 10,000 held functions, against one C function that calls the same
// functions in a plain loop, run in the same process. Also counts the heap
// allocations (C++ and Lua) of one warm frame through LuaFunction.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../bench_results.h"
#include "lua/bridge/lua_bridge.h"
#include "platform/log.h"

#include "allocation_counter.h"

namespace {

constexpr int kCallbacks = 10000;
constexpr float kFrameTime = 0.016f;

long g_luaAllocations = 0;
void* CountingAlloc(void*, void* block, size_t, size_t size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  ++g_luaAllocations;
  return std::realloc(block, size);
}

// A state with kCallbacks distinct closures in the global list `callbacks`.
struct Fixture {
  Fixture() {
    platform::Logger::SetConsoleEnabled(false);
    state = lua::ScriptState(lua_newstate(CountingAlloc, nullptr));
    L = state.get();
    luaL_openlibs(L);
    const std::string code =
        "total = 0 callbacks = {} for i = 1, " + std::to_string(kCallbacks) +
        " do local k = i callbacks[i] = function(dt) total = total + dt * k end end";
    if (!lua::RunChunk(L, code, "setup")) std::abort();
    lua_getglobal(L, "callbacks");
    for (int i = 1; i <= kCallbacks; ++i) {
      lua_rawgeti(L, -1, i);
      functions.push_back(lua::LuaFunction::FromStack(L, -1));
      lua_pushvalue(L, -1);
      refs.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }

  void FrameThroughBridge() {
    for (const auto& f : functions) f.Call(kFrameTime);
  }

  // The baseline: one C function calling every callback in a loop.
  static int PlainLoop(lua_State* L) {
    auto* self = static_cast<Fixture*>(lua_touserdata(L, 1));
    for (int ref : self->refs) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
      lua_pushnumber(L, kFrameTime);
      lua_call(L, 1, 0);
    }
    return 0;
  }
  void FramePlain() {
    lua_pushcfunction(L, PlainLoop);
    lua_pushlightuserdata(L, this);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) std::abort();
  }

  // A second reference point: the same loop protecting each call on its own,
  // as host code must when C++ frames lie between the calls.
  static int ProtectedLoop(lua_State* L) {
    auto* self = static_cast<Fixture*>(lua_touserdata(L, 1));
    for (int ref : self->refs) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
      lua_pushnumber(L, kFrameTime);
      if (lua_pcall(L, 1, 0, 0) != LUA_OK) lua_pop(L, 1);
    }
    return 0;
  }
  void FrameProtected() {
    lua_pushcfunction(L, ProtectedLoop);
    lua_pushlightuserdata(L, this);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) std::abort();
  }

  lua::ScriptState state;
  lua_State* L = nullptr;
  std::vector<lua::LuaFunction> functions;
  std::vector<int> refs;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_CallbacksThroughBridge(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) f.FrameThroughBridge();
  state.SetItemsProcessed(state.iterations() * kCallbacks);
}
void BM_CallbacksPlainLoop(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) f.FramePlain();
  state.SetItemsProcessed(state.iterations() * kCallbacks);
}
void BM_CallbacksProtectedLoop(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) f.FrameProtected();
  state.SetItemsProcessed(state.iterations() * kCallbacks);
}
BENCHMARK(BM_CallbacksThroughBridge)->Repetitions(5);
BENCHMARK(BM_CallbacksPlainLoop)->Repetitions(5);
BENCHMARK(BM_CallbacksProtectedLoop)->Repetitions(5);

class FastestReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      const double nanos = run.GetAdjustedRealTime() / kCallbacks;
      const auto it = nanosPerCall.find(name);
      if (it == nanosPerCall.end() || nanos < it->second) nanosPerCall[name] = nanos;
    }
  }
  std::map<std::string, double> nanosPerCall;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  Fixture& f = Shared();
  f.FrameThroughBridge();  // warm
  const long cppBefore = bench::CppAllocations();
  const long luaBefore = g_luaAllocations;
  f.FrameThroughBridge();
  const long cppAllocations = bench::CppAllocations() - cppBefore;
  const long luaAllocations = g_luaAllocations - luaBefore;

  std::printf("\n");
  const auto ours = reporter.nanosPerCall.find("BM_CallbacksThroughBridge");
  for (const char* baseline : {"BM_CallbacksPlainLoop", "BM_CallbacksProtectedLoop"}) {
    const auto base = reporter.nanosPerCall.find(baseline);
    if (ours == reporter.nanosPerCall.end() || base == reporter.nanosPerCall.end()) continue;
    std::printf("%-28s ours %7.2f ns/call  baseline (%s) %7.2f ns/call  speed %.2fx of baseline\n",
                "callback via LuaFunction", ours->second, baseline, base->second, base->second / ours->second);
    bench_results::RecordCost("callback via LuaFunction", ours->second, baseline, base->second, "ns/call");
  }
  std::printf("%-28s C++ %ld, Lua %ld\n", "allocations, warm frame", cppAllocations, luaAllocations);
  // ours: the host's C++ allocations; the Lua interpreter's own count rides along as the second figure.
  bench_results::Record("allocations, warm frame", static_cast<double>(cppAllocations), "allocs", "Lua allocations",
                        static_cast<double>(luaAllocations), std::nullopt);
  benchmark::Shutdown();
  return 0;
}
