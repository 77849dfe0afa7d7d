// Cost of calling through the script bridge, against hand-written Lua C
// functions doing the same work, run in the same process. Each benchmark runs
// a Lua loop of kCalls calls, so the figures are per call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "../bench_results.h"
#include "lua/bridge/lua_bridge.h"
#include "platform/log.h"

namespace {

// Passed to Lua as `n` and used again as the divisor in ReportRuns, so loop length and per-call
// figures can't drift apart.
constexpr int kCalls = 10000;

struct Accumulator {
  int64_t total = 0;
  int64_t Add(int64_t x) { return total += x; }
};

int64_t AddStatic(int64_t a, int64_t b) { return a + b; }

// Lua passes the arguments at stack positions 1 and 2; the returned 1 is the number of results,
// not a value.
int BareAddStatic(lua_State* L) {
  const lua_Integer a = luaL_checkinteger(L, 1);
  const lua_Integer b = luaL_checkinteger(L, 2);
  lua_pushinteger(L, a + b);
  return 1;
}

// Registry name of the metatable. Creation, attachment and the type check must all use it, or
// luaL_checkudata raises a Lua error.
const char kBareAccumulator[] = "bench.Accumulator";
int BareAccumulatorAdd(lua_State* L) {
  auto* acc = static_cast<Accumulator*>(luaL_checkudata(L, 1, kBareAccumulator));
  lua_pushinteger(L, acc->Add(luaL_checkinteger(L, 2)));
  return 1;
}

void RegisterBench(lua_State* L) {
  lua::Class<Accumulator>(L, "Bench.Accumulator")
      .Constructor<>()
      .Method("Add", &Accumulator::Add)
      .Static("AddStatic", &AddStatic);

  // The baseline: the same work as plain C functions and a plain userdata.
  lua_newtable(L);
  lua_pushcfunction(L, BareAddStatic);
  lua_setfield(L, -2, "AddStatic");
  lua_setglobal(L, "Bare");
  luaL_newmetatable(L, kBareAccumulator);
  // This table becomes the metatable's __index, which is how `a:Add` finds the C function. The
  // final pop leaves the stack as it was.
  lua_newtable(L);
  lua_pushcfunction(L, BareAccumulatorAdd);
  lua_setfield(L, -2, "Add");
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
  // Built inside memory that Lua owns and frees. Accumulator has a trivial destructor, so no __gc
  // is needed; a member that owns resources would change that.
  new (lua_newuserdatauv(L, sizeof(Accumulator), 0)) Accumulator();
  luaL_setmetatable(L, kBareAccumulator);
  lua_setglobal(L, "bareAccumulator");
}

// Compiles `body` as a function run once per benchmark iteration.
void RunLoop(benchmark::State& state, const std::string& body) {
  platform::Logger::SetConsoleEnabled(false);
  // Must come before NewScriptState, so that the new state gets the benchmark's classes and
  // globals.
  lua::AddBindings(&RegisterBench);
  lua::ScriptState script = lua::NewScriptState();
  lua_State* L = script.get();
  // The outer chunk runs once and returns a closure holding `n`, which keeps compiling and setup
  // out of the timed loop.
  const std::string code = "local n = ... return function() " + body + " end";
  if (luaL_loadstring(L, code.c_str()) != LUA_OK) return state.SkipWithError(lua_tostring(L, -1));
  lua_pushinteger(L, kCalls);
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) return state.SkipWithError(lua_tostring(L, -1));
  const int loop = lua_gettop(L);
  for (auto _ : state) {
    // lua_pcall consumes the function it calls, so a copy is pushed each time and the original
    // stays at `loop`.
    lua_pushvalue(L, loop);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) return state.SkipWithError(lua_tostring(L, -1));
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_StaticBridge(benchmark::State& state) {
  // The function is fetched into a local first, so the loop times the call and not the table
  // lookups. The method loops do look up Add on every call.
  RunLoop(state, "local f, s = Host.Accumulator.AddStatic, 0 for i = 1, n do s = f(s, i) end");
}
void BM_StaticBare(benchmark::State& state) {
  RunLoop(state, "local f, s = Bare.AddStatic, 0 for i = 1, n do s = f(s, i) end");
}
void BM_MethodBridge(benchmark::State& state) {
  // New runs within the timed body, but its cost is spread over 10,000 calls.
  RunLoop(state, "local a = Host.Accumulator.New() for i = 1, n do a:Add(i) end");
}
void BM_MethodBare(benchmark::State& state) {
  RunLoop(state, "local a = bareAccumulator for i = 1, n do a:Add(i) end");
}
// PrintRatio finds results by these function names, so a renamed benchmark needs its string in
// main changed too.
BENCHMARK(BM_StaticBridge)->Repetitions(5);
BENCHMARK(BM_StaticBare)->Repetitions(5);
BENCHMARK(BM_MethodBridge)->Repetitions(5);
BENCHMARK(BM_MethodBare)->Repetitions(5);

// Keeps each benchmark's time per call, to print the ratios once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Skips failed runs and the mean, median and deviation rows that repetitions add.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // With repetitions, the fastest run is the one least disturbed by the machine.
      const std::string name = run.run_name.function_name;
      // The time is per iteration in the benchmark's unit, nanoseconds by default: 250,000 ns over
      // 10,000 calls is 25 ns.
      const double nanos = run.GetAdjustedRealTime() / kCalls;
      const auto it = nanosPerCall.find(name);
      if (it == nanosPerCall.end() || nanos < it->second) nanosPerCall[name] = nanos;
    }
  }
  std::map<std::string, double> nanosPerCall;
};

// Ours over baseline, so above 1 the bridge is slower: 30 ns against 20 ns prints 1.50x. If either
// side has no result, as under a benchmark filter, nothing is printed.
void PrintRatio(const RatioReporter& reporter, const char* name, const char* ours, const char* baseline) {
  const auto o = reporter.nanosPerCall.find(ours);
  const auto b = reporter.nanosPerCall.find(baseline);
  if (o == reporter.nanosPerCall.end() || b == reporter.nanosPerCall.end()) return;
  std::printf("%-28s ours %7.2f ns/call  baseline (%s) %7.2f ns/call  ratio %.2fx\n", name, o->second, baseline,
              b->second, o->second / b->second);
  bench_results::RecordCost(name, o->second, baseline, b->second, "ns/call");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  PrintRatio(reporter, "bound static method", "BM_StaticBridge", "BM_StaticBare");
  PrintRatio(reporter, "bound instance method", "BM_MethodBridge", "BM_MethodBare");
  benchmark::Shutdown();
  return 0;
}
