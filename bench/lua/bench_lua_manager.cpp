// Per-frame callbacks through the Lua host: 10,000 script functions
// registered with Host.LuaManager.Instance:RegisterUpdate and called by
// LuaManager::Update, against one C function that calls the same 10,000
// functions in a plain loop, run in the same process. Also counts the heap
// allocations (C++ and Lua) of one warm frame through the host.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../bench_results.h"
#include "engine/asset.h"
#include "engine/world.h"
#include "lua/host/engine_lua.h"
#include "lua/host/lua_manager.h"
#include "platform/log.h"

#include "allocation_counter.h"

namespace {

// The same count sizes the script list, checks the registration and divides every timing, so it
// can change without putting the figures out of step.
constexpr int kCallbacks = 10000;
constexpr float kFrameTime = 0.016f;

long g_luaAllocations = 0;
// The state's own allocator and its data, read before CountingAlloc replaces it. Blocks made
// during setup must be resized and freed by the allocator that made them.
lua_Alloc g_innerAlloc = nullptr;
void* g_innerData = nullptr;
// Counts every allocation or growth the interpreter asks for.
void* CountingAlloc(void* ud, void* block, size_t oldSize, size_t size) {
  // For a new block Lua may pass a type tag in oldSize instead of a size, hence the separate null
  // test. Growing from 16 to 32 bytes counts; shrinking back does not.
  if (size > oldSize || block == nullptr) ++g_luaAllocations;
  return g_innerAlloc(ud, block, oldSize, size);
}

// Each closure captures its own k, which makes 10,000 distinct functions. With dt = 0.016 the
// third one adds 0.048 to total. Registration waits for Awake, so defining the list alone
// registers nothing.
const std::string kEntry = "total = 0 callbacks = {} for i = 1, " + std::to_string(kCallbacks) +
                           " do local k = i callbacks[i] = function(dt) total = total + dt * k end end\n"
                           "function Awake() for i = 1, #callbacks do Host.LuaManager.Instance:RegisterUpdate(callbacks[i]) end end";

struct Fixture {
  Fixture() {
    platform::Logger::SetConsoleEnabled(false);
    RegisterEngineLua();
    RegisterLuaHostLua();
    engine::SceneObject* o = world.CreateObject("LuaManager");
    host = o->AddComponent<LuaManager>();
    auto* entry = engine::Resources::Adopt(std::make_unique<engine::TextAsset>(std::vector<uint8_t>(kEntry.begin(), kEntry.end())));
    entry->SetName("bench_entry");
    host->LuaEntry = entry;
    host->Initialize({});
    L = host->luaEnv();
    // Timings are divided by kCallbacks, so a script that failed or registered fewer functions
    // would look too fast. Stop here instead.
    if (L == nullptr || host->UpdateCount() != kCallbacks) std::abort();
    g_innerAlloc = lua_getallocf(L, &g_innerData);
    lua_setallocf(L, CountingAlloc, g_innerData);
    lua_getglobal(L, "callbacks");
    for (int i = 1; i <= kCallbacks; ++i) {
      // Pushes one function, which luaL_ref pops again, so the table is back on top for the next
      // turn. These are the same function objects that Awake registered.
      lua_rawgeti(L, -1, i);
      refs.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
    }
    lua_pop(L, 1);
    // Garbage collection and the per-second tick stay out of the timed frames.
    host->m_collectGarbageTimer = -1e9f;
    // Floats near a billion are 64 apart, so adding a frame time of 0.016 to such a value leaves
    // it unchanged.
    host->m_fDt = -1e9f;
  }

  // What the frame loop does for the host each frame (no LuaUpdate global here).
  void FrameThroughHost() { host->Update(); }

  // Runs as a C function inside Lua, with the fixture as its light userdata argument. Each
  // lua_call consumes the function and its number and returns nothing, so the stack stays level.
  // An error leaves the loop at once and lands in FramePlain's lua_pcall.
  static int PlainLoop(lua_State* L) {
    auto* self = static_cast<Fixture*>(lua_touserdata(L, 1));
    for (int ref : self->refs) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
      lua_pushnumber(L, kFrameTime);
      lua_call(L, 1, 0);
    }
    return 0;
  }
  // One protected call covers the whole frame, so the baseline pays for error protection once, not
  // 10,000 times.
  void FramePlain() {
    lua_pushcfunction(L, PlainLoop);
    lua_pushlightuserdata(L, this);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) std::abort();
  }

  engine::World world;
  LuaManager* host = nullptr;
  lua_State* L = nullptr;
  std::vector<int> refs;
};

// Built on the first call and then shared by both benchmarks and main. The benchmarks fetch it
// before their timed loop, which keeps setup out of the results.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_CallbacksThroughLuaManager(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) f.FrameThroughHost();
  state.SetItemsProcessed(state.iterations() * kCallbacks);
}
void BM_CallbacksPlainLoop(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) f.FramePlain();
  state.SetItemsProcessed(state.iterations() * kCallbacks);
}
BENCHMARK(BM_CallbacksThroughLuaManager)->Repetitions(5);
BENCHMARK(BM_CallbacksPlainLoop)->Repetitions(5);

class FastestReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Repetitions also yield aggregate rows such as the standard deviation, which could be
      // smaller than a real time and win the minimum.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      // One iteration is a whole frame: 250,000 ns becomes 25 ns per call.
      const double nanos = run.GetAdjustedRealTime() / kCallbacks;
      const auto it = nanosPerCall.find(name);
      if (it == nanosPerCall.end() || nanos < it->second) nanosPerCall[name] = nanos;
    }
  }
  std::map<std::string, double> nanosPerCall;
};

// Frames of both kinds taken in turns, best of each: steadier on a busy
// machine than two separate runs.
std::pair<double, double> InterleavedNanosPerCall(Fixture& f, int rounds) {
  using Clock = std::chrono::steady_clock;
  double host = 1e18, plain = 1e18;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    f.FrameThroughHost();
    // t1 ends the host's frame and starts the plain one, so the two are timed back to back.
    auto t1 = Clock::now();
    f.FramePlain();
    auto t2 = Clock::now();
    host = std::min(host, std::chrono::duration<double, std::nano>(t1 - t0).count() / kCallbacks);
    plain = std::min(plain, std::chrono::duration<double, std::nano>(t2 - t1).count() / kCallbacks);
  }
  return {host, plain};
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  Fixture& f = Shared();
  f.FrameThroughHost();  // warm
  // Both counters only grow, so differences are taken. This happens before the reporting below,
  // whose strings could add C++ allocations of their own.
  const long cppBefore = bench::CppAllocations();
  const long luaBefore = g_luaAllocations;
  f.FrameThroughHost();
  const long cppAllocations = bench::CppAllocations() - cppBefore;
  const long luaAllocations = g_luaAllocations - luaBefore;

  std::printf("\n");
  const auto ours = reporter.nanosPerCall.find("BM_CallbacksThroughLuaManager");
  const auto base = reporter.nanosPerCall.find("BM_CallbacksPlainLoop");
  // A benchmark filter on the command line can leave either result out, and then there is nothing
  // to compare.
  if (ours != reporter.nanosPerCall.end() && base != reporter.nanosPerCall.end()) {
    // Speed is baseline over ours: 20 ns against 25 ns prints 0.80x, meaning the host is slower.
    std::printf("%-30s ours %7.2f ns/call  baseline (BM_CallbacksPlainLoop) %7.2f ns/call  speed %.2fx of baseline\n",
                "callback via LuaManager", ours->second, base->second, base->second / ours->second);
    bench_results::RecordCost("callback via LuaManager", ours->second, "BM_CallbacksPlainLoop", base->second, "ns/call");
  }
  const auto [host, plain] = InterleavedNanosPerCall(f, 200);
  std::printf("%-30s ours %7.2f ns/call  baseline (plain loop, taken in turns) %7.2f ns/call  speed %.2fx of baseline\n",
              "callback via LuaManager", host, plain, plain / host);
  bench_results::RecordCost("callback via LuaManager", host, "plain loop, taken in turns", plain, "ns/call");
  std::printf("%-30s C++ %ld, Lua %ld\n", "allocations, warm frame", cppAllocations, luaAllocations);
  // ours: the host's C++ allocations; the Lua interpreter's own count rides along as the second figure.
  bench_results::Record("allocations, warm frame", static_cast<double>(cppAllocations), "allocs", "Lua allocations",
                        static_cast<double>(luaAllocations), std::nullopt);
  benchmark::Shutdown();
  return 0;
}
