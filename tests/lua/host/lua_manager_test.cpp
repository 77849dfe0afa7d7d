// The Lua host: the script loader's order, the per-frame and per-second
// cadence, calls by name, the entry script's failures and the disable step.
#include <fstream>

#include "engine/application.h"
#include "engine/player_prefs.h"
#include "host_fixture.h"
#include "storage/crypt.h"

namespace lua_host_test {
namespace {

// Follows a Lua host from creation to shutdown: what Initialize runs, where require finds its
// modules, what each frame calls, and what happens when scripts fail or the host is disabled.
// MakeHost only wires the entry; the interpreter can be used after Initialize has run the entry
// and called Awake. Tests that need an override, a preference or test mode therefore set it up
// before the step that reads it. This shared entry counts its Awake calls in awoken, so a repeated
// call would be visible.
constexpr const char* kMinimalEntry = "function Awake() awoken = (awoken or 0) + 1 end";

// Puts a script on disk in the form the loader expects of a downloaded override. The text is taken
// by value because CryptBytes changes it in place, and it is written in binary mode so that no
// byte is translated.
void WriteScrambled(const std::filesystem::path& path, std::string text) {
  std::filesystem::create_directories(path.parent_path());
  Crypt::CryptBytes(text);
  std::ofstream(path, std::ios::binary) << text;
}

class LuaManagerTest : public HostTest {};

TEST_F(LuaManagerTest, InitializeRunsTheEntryThenAwakeAndGivesScriptsJson) {
  // The JSON call sits in the entry's body, outside Awake, so json must already be a global when
  // the entry itself runs.
  LuaManager* host = MakeHost(std::string(kMinimalEntry) + " encoded = json.encode({1, 2})");
  EXPECT_FALSE(host->Initialized());
  host->Initialize({});
  EXPECT_TRUE(host->Initialized());
  EXPECT_TRUE(Logged("[LuaManager]Initialize"));
  EXPECT_EQ(Global<int>(host, "awoken"), 1);
  EXPECT_EQ(Global<std::string>(host, "encoded"), "[1,2]");
  EXPECT_EQ(LuaManager::Instance(), host);
  EXPECT_FALSE(LuaManager::EntryFailed());
}

TEST_F(LuaManagerTest, ModulesComeFromAListedOverrideThenTheScriptMap) {
  // Overrides are read from the cdn folder below the writable data folder, which the fixture has
  // pointed at data_.
  const std::string cdn = data_.string() + "/cdn/";
  WriteScrambled(cdn + "a/b/c.lua.bytes", "return 'override'");
  WriteScrambled(cdn + "not/listed.lua.bytes", "return 'override'");
  // A module name maps to a key by turning dots into slashes and adding the prefix and suffix:
  // a.b.c becomes Assets/Scripts/Lua/a/b/c.lua.bytes.
  ScriptMap scripts;
  scripts["Assets/Scripts/Lua/a/b/c.lua.bytes"] = Bytes("return 'map'");
  scripts["Assets/Scripts/Lua/not/listed.lua.bytes"] = Bytes("return 'map'");
  scripts["Assets/Scripts/Lua/listed/missing.lua.bytes"] = Bytes("return 'map'");
  scripts["Assets/Scripts/Lua/later.lua.bytes"] = Bytes("return 'map'");
  // This override exists on disk but is required only after the reset, when nothing is listed any
  // more.
  WriteScrambled(cdn + "later.lua.bytes", "return 'override'");

  LuaManager* host = MakeHost(kMinimalEntry);
  host->Initialize(std::move(scripts));
  // The scripts fill the returned map; both ways of filling work.
  lua::LuaRef versions = host->ResetCdnConfigFileVersionMap();
  // Listed names are relative to the cdn folder and keep the .lua.bytes ending. The second one has
  // no file on disk, so the loader must fall back to the script map.
  versions.SetField("a/b/c.lua.bytes", true);
  versions.SetField("listed/missing.lua.bytes", true);
  struct Case {
    const char* module;
    const char* expected;
  } cases[] = {{"a.b.c", "override"}, {"not.listed", "map"}, {"listed.missing", "map"}};
  for (const Case& c : cases) {
    ASSERT_EQ(Run(host, std::string("result = require '") + c.module + "'"), "") << c.module;
    EXPECT_EQ(Global<std::string>(host, "result"), c.expected) << c.module;
  }

  // After a reset, loaded modules stay and later requires use the map again.
  lua::LuaRef fresh = host->ResetCdnConfigFileVersionMap();
  // require keeps loaded modules, so this returns the earlier result without asking the loader
  // again.
  ASSERT_EQ(Run(host, "result = require 'a.b.c'"), "");
  EXPECT_EQ(Global<std::string>(host, "result"), "override");
  ASSERT_EQ(Run(host, "result = require 'later'"), "");
  EXPECT_EQ(Global<std::string>(host, "result"), "map");
  // A reset hands out a new table. A reference kept from before no longer feeds the loader.
  EXPECT_NE(fresh, versions);
}

TEST_F(LuaManagerTest, VersionMapOffersAddAndContainsKey) {
  LuaManager* host = MakeHost(kMinimalEntry);
  host->Initialize({});
  lua_State* L = host->luaEnv();
  lua::LuaRef map = host->ResetCdnConfigFileVersionMap();
  map.Push(L);
  lua_setglobal(L, "versions");
  // Scripts can treat the map like a dictionary with methods, besides setting fields directly as
  // the C++ side does in the test above.
  ASSERT_EQ(Run(host, "versions:Add('x.lua.bytes', true) has = versions:ContainsKey('x.lua.bytes')"), "");
  EXPECT_TRUE(Global<bool>(host, "has"));
}

TEST_F(LuaManagerTest, AMissingModuleFailsRequireWithTheInterpretersMessage) {
  LuaManager* host = MakeHost(kMinimalEntry);
  host->Initialize({});
  EXPECT_NE(Run(host, "require 'no.such.module'").find("module 'no.such.module' not found"), std::string::npos);
}

TEST_F(LuaManagerTest, TheMapEditorSceneHasOnlyBuiltInModules) {
  ScriptMap scripts;
  scripts["Assets/Scripts/Lua/game.lua.bytes"] = Bytes("return 1");
  // The scene name alone makes the difference here. The module is in the script map and would
  // otherwise load.
  LuaManager* host = MakeHost(kMinimalEntry, "MapEditor");
  host->Initialize(std::move(scripts));
  EXPECT_NE(Run(host, "require 'game'"), "");
  // These modules are built into the interpreter and do not go through the script map, so they
  // remain available.
  EXPECT_EQ(Run(host, "local j = require 'rapidjson' local s = require 'socket.core'"), "");
}

TEST_F(LuaManagerTest, DeveloperSourceIsReadOnlyInTestModeWithTheSwitchOn) {
  std::filesystem::create_directories(data_ / "Lua" / "dev");
  // Developer source is plain text ending in .lua. It is neither scrambled nor given the .bytes
  // suffix.
  std::ofstream(data_ / "Lua" / "dev" / "tool.lua") << "return 'developer'";
  ScriptMap scripts;
  scripts["Assets/Scripts/Lua/dev/tool.lua.bytes"] = Bytes("return 'map'");
  scripts["Assets/Scripts/Lua/dev/other.lua.bytes"] = Bytes("return 'map'");
  // The preferences must be in place before MakeHost, because the switch can already be read on
  // the new component before Initialize.
  engine::PlayerPrefs::SetInt("use_remote_code", 1);
  engine::PlayerPrefs::SetString("use_remote_code_ip", "");

  // Outside test mode the switch is ignored.
  LuaManager* shipped = MakeHost(kMinimalEntry);
  EXPECT_FALSE(shipped->USE_REMOTE_CODE);
  // The map is passed as a copy, since the second host needs the same scripts.
  shipped->Initialize(scripts);
  auto shippedTool = shipped->LoadScript("dev.tool");
  ASSERT_TRUE(shippedTool);
  EXPECT_EQ(std::string(shippedTool->begin(), shippedTool->end()), "return 'map'");

  // Set between the two hosts, so that the first is created outside test mode and the second
  // inside it with the same preferences.
  LuaManager::IsTestMode = [] { return true; };
  LuaManager* test = MakeHost(kMinimalEntry);
  EXPECT_TRUE(test->USE_REMOTE_CODE);
  test->Initialize(scripts);
  auto tool = test->LoadScript("dev.tool");
  ASSERT_TRUE(tool);
  EXPECT_EQ(std::string(tool->begin(), tool->end()), "return 'developer'");
  EXPECT_TRUE(Logged("Load远端代码(zip) ->dev.tool"));
  // Missing on the developer side: logged, then the script map serves.
  auto other = test->LoadScript("dev.other");
  ASSERT_TRUE(other);
  EXPECT_EQ(std::string(other->begin(), other->end()), "return 'map'");
  EXPECT_TRUE(Logged("E:error: Load远端代码(zip) ->dev.other"));
  engine::PlayerPrefs::DeleteKey("use_remote_code");
  engine::PlayerPrefs::DeleteKey("use_remote_code_ip");
}

TEST_F(LuaManagerTest, ANewHostReplacesTheOldOne) {
  LuaManager* first = MakeHost(kMinimalEntry);
  // A Ref turns false when its object is destroyed, whereas the raw pointer first would simply
  // dangle after the frame below.
  engine::Ref<engine::SceneObject> firstObject(first->sceneObject());
  LuaManager* second = MakeHost(kMinimalEntry);
  EXPECT_EQ(LuaManager::Instance(), second);
  Frames(1, 0.016f);
  EXPECT_FALSE(firstObject);
  // The new host's object has been moved out of the scene it was created in, so replacing that
  // scene does not take the host with it.
  EXPECT_EQ(second->sceneObject()->scene(), world_.SurvivingScene());
}

TEST_F(LuaManagerTest, CallbackThatUnregistersItselfStillRunsThatFrame) {
  LuaManager* host = MakeHost(kMinimalEntry);
  host->Initialize({});
  int selfCalls = 0, otherCalls = 0;
  // Only the addresses of these tags matter. The pair of pointers identifies a callback, because
  // two std::function values cannot be compared.
  const int selfTag = 0, otherTag = 0;
  host->RegisterUpdate(
      [&](float) {
        ++selfCalls;
        // The first callback removes both itself and the one after it while the list is being
        // walked. The frame still finishes with the callbacks it began with, and the removals show
        // from the next frame on.
        host->UnregisterUpdate({&selfTag, &selfTag});
        host->UnregisterUpdate({&otherTag, &otherTag});
      },
      {&selfTag, &selfTag});
  host->RegisterUpdate([&](float) { ++otherCalls; }, {&otherTag, &otherTag});
  Frames(1, 0.016f);
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(otherCalls, 1);  // removed during the loop: still called in that frame
  Frames(2, 0.016f);
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(otherCalls, 1);
  EXPECT_EQ(host->UpdateCount(), 0u);
}

TEST_F(LuaManagerTest, PerSecondCallbacksFireOnFramesOneTwoThreeFiveSixSevenNine) {
  LuaManager* host = MakeHost(kMinimalEntry);
  host->Initialize({});
  std::vector<int> fired;
  int frame = 0;
  const int tag = 0;
  host->RegisterUpdate([&](float) { ++frame; }, {&tag, &tag});
  // The recorded frame numbers start at 1, so the update callback that counts frames has to run
  // before the per-second one within a frame.
  host->RegisterUpdatePerSecond([&] { fired.push_back(frame); }, {&tag, &tag});
  // 0.75 s frames: the frame loop caps a frame at a third of a second, so
  // the time scale stretches it.
  engine::Time::SetTimeScale(3);
  Frames(9, 0.25f);
  engine::Time::SetTimeScale(1);
  // Each frame adds 0.25 * 3 = 0.75 s. Frame 4 ends at exactly 3.00 s and frame 8 at 6.00 s, and
  // reaching the mark exactly does not fire. Frames 5 and 9, at 3.75 s and 6.75 s, are past it and
  // do.
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3, 5, 6, 7, 9}));
}

TEST_F(LuaManagerTest, AFullCollectionRunsAfter29SecondsThenEvery30) {
  // Automatic collection is stopped, so a finalizer can only run through the full collection the
  // host starts. Each litter call leaves one unreachable table whose finalizer counts it.
  LuaManager* host = MakeHost(std::string(kMinimalEntry) + R"(
    collectgarbage('stop')
    collected = 0
    function litter() setmetatable({}, { __gc = function() collected = collected + 1 end }) end)");
  host->Initialize({});
  ASSERT_EQ(Run(host, "litter()"), "");
  Frames(115, 0.25f);  // 28.75 s of real time
  EXPECT_EQ(Global<int>(host, "collected"), 0);
  Frames(1, 0.25f);  // 29 s
  EXPECT_EQ(Global<int>(host, "collected"), 1);
  ASSERT_EQ(Run(host, "litter()"), "");
  // Frames 117 to 235 end at 58.75 s. The next one reaches 59 s, which is 30 s after the first
  // collection.
  Frames(119, 0.25f);
  EXPECT_EQ(Global<int>(host, "collected"), 1);
  Frames(1, 0.25f);
  EXPECT_EQ(Global<int>(host, "collected"), 2);
}

TEST_F(LuaManagerTest, PauseFocusAndQuitReachTheScripts) {
  LuaManager* host = MakeHost(std::string(kMinimalEntry) + R"(
    seen = ''
    function LuaOnApplicationPause(p) seen = seen .. 'pause:' .. tostring(p) .. ' ' end
    function LuaOnApplicationFocus(f) seen = seen .. 'focus:' .. tostring(f) .. ' ' end)");
  world_.BroadcastPause(true);  // before Initialize: not forwarded
  host->Initialize({});
  world_.BroadcastFocus(false);
  world_.BroadcastPause(false);
  // Quitting reaches the scripts as a pause with true, which is the last entry expected below.
  world_.BroadcastQuit();
  // The pause sent before Initialize is missing from the front, and the rest arrive in the order
  // they were broadcast.
  EXPECT_EQ(Global<std::string>(host, "seen"), "focus:false pause:false pause:true ");
}

TEST_F(LuaManagerTest, LuaUpdateGetsTheFrameTimeAndFailuresDoNotStopTheFrame) {
  LuaManager* host = MakeHost(std::string(kMinimalEntry) + R"(
    updates, fixed, late = 0, 0, 0
    function LuaUpdate(dt) updates = updates + 1 lastDt = dt error('update broke') end
    function LuaFixedUpdate() fixed = fixed + 1 end
    function LuaLateUpdate() late = late + 1 end)");
  int callbacks = 0;
  const int tag = 0;
  // Registering before Initialize is accepted. The callback is kept and starts to run once the
  // host is initialized.
  host->RegisterUpdate([&](float) { ++callbacks; }, {&tag, &tag});
  Frames(1, 0.04f);  // before Initialize nothing is called
  EXPECT_EQ(callbacks, 0);
  host->Initialize({});
  Frames(2, 0.04f);
  EXPECT_EQ(Global<int>(host, "updates"), 2);
  EXPECT_NEAR(Global<double>(host, "lastDt"), 0.04, 1e-6);
  // Two frames of 0.04 s make 0.08 s, and four fixed updates in that time come to 0.02 s each.
  EXPECT_EQ(Global<int>(host, "fixed"), 4);
  // The late update and the C++ callback still run in both frames although LuaUpdate raises in
  // each.
  EXPECT_EQ(Global<int>(host, "late"), 2);
  EXPECT_EQ(callbacks, 2);
  EXPECT_EQ(CountLogged("update broke"), 2);
}

TEST_F(LuaManagerTest, HostCallLuaMethodResolvesTheGlobalOncePerPair) {
  LuaManager* host = MakeHost(std::string(kMinimalEntry) + R"(
    calls = {}
    function HostCallLuaMethod(script, func, argv) calls[#calls + 1] = script .. '.' .. func .. ':' .. argv[1] end)");
  host->Initialize({});
  lua_State* L = host->luaEnv();
  ASSERT_EQ(Run(host, "args = {'x'}"), "");
  lua_getglobal(L, "args");
  // The reference keeps the table alive on its own, so the stack slot can be popped right away.
  lua::LuaRef args = lua::LuaRef::FromStack(L, -1);
  lua_pop(L, 1);
  host->HostCallLuaMethod("shop", "Open", args);
  // A replaced global is not seen by a pair already resolved, but by a new one.
  ASSERT_EQ(Run(host, "function HostCallLuaMethod(s, f, a) calls[#calls + 1] = 'new ' .. s .. '.' .. f end"), "");
  host->HostCallLuaMethod("shop", "Open", args);
  host->HostCallLuaMethod("shop", "Close", args);
  ASSERT_EQ(Run(host, "joined = table.concat(calls, '|')"), "");
  // The second Open call still uses the function resolved for that pair. Close is a new pair, so
  // it looks the global up again and finds the replacement, which does not print the argument.
  EXPECT_EQ(Global<std::string>(host, "joined"), "shop.Open:x|shop.Open:x|new shop.Close");
}

// The error is logged with the script's own traceback (never the host's
// native frames) and the game goes on: nothing asks the process to quit.
TEST_F(LuaManagerTest, EntryOrAwakeFailureIsLoggedWithItsLuaTracebackAndTheGameGoesOn) {
  // Each case stops at a different stage: compiling the entry, running it, and calling Awake. A
  // syntax error has no Lua stack, because nothing was running yet.
  struct Case {
    const char* entry;
    const char* message;
    const char* stack;
  } cases[] = {
      {"this is not lua", "LuaException: [LuaManager] entry script entry failed: [string \"entry\"]:1: syntax error",
       "(no Lua stack)"},
      {"local function load_shop() error('entry broke') end\nload_shop()",
       "LuaException: [LuaManager] entry script entry failed: [string \"entry\"]:1: entry broke", "in local 'load_shop'"},
      {"function Awake() error('awake broke') end", "LuaException: [LuaManager] Awake failed: [string \"entry\"]:1: awake broke",
       "in function 'Awake'"},
  };
  for (const Case& c : cases) {
    // The outcome flags are static, so without a reset a later case could pass on the failure of
    // the one before it.
    LuaManager::ResetOutcome();
    LuaManager* host = MakeHost(std::string(c.entry) + "\nfunction LuaUpdate() end");
    host->Initialize({});
    EXPECT_TRUE(LuaManager::EntryFailed()) << c.entry;
    EXPECT_FALSE(LuaManager::GameStarted()) << c.entry;
    EXPECT_FALSE(engine::Application::QuitRequested()) << c.entry;
    ASSERT_TRUE(Logged(c.message)) << c.entry;
    const std::string stack = StackOf(c.message);
    EXPECT_NE(stack.find(c.stack), std::string::npos) << c.entry << "\n" << stack;
    EXPECT_EQ(stack.find("[0x"), std::string::npos) << "native frames: " << stack;
    // Frames must still run with a host whose start failed.
    Frames(2, 0.016f);
  }
  LuaManager::ResetOutcome();
  // A later host can start normally after the failures, once the outcome has been reset.
  LuaManager* good = MakeHost(kMinimalEntry);
  good->Initialize({});
  EXPECT_TRUE(LuaManager::GameStarted());
  EXPECT_FALSE(LuaManager::EntryFailed());
}

// What lua_dump writes for `chunk`: a real precompiled chunk.
std::string Precompiled(const char* chunk) {
  lua_State* L = luaL_newstate();
  std::string bytes;
  // The chunk is only compiled here, never run. If it does not compile, the result stays empty.
  if (luaL_loadstring(L, chunk) == LUA_OK) {
    lua_dump(L, [](lua_State*, const void* p, size_t n, void* out) {
      static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
      // Returning 0 tells lua_dump to go on; any other value would stop it. It may call this
      // writer several times, hence the append.
      return 0;
    }, &bytes, 0);
  }
  lua_close(L);
  return bytes;
}

// Scripts are text: a precompiled chunk is refused as the entry, as a module
// of the script map and as a downloaded override, whatever it contains.
TEST_F(LuaManagerTest, PrecompiledEntriesAndModulesAreRefused) {
  const std::string binary = Precompiled("function Awake() ran = true end return 'crafted'");
  // Precompiled Lua chunks start with this signature. The check makes sure the test really works
  // with a binary chunk and not with an empty string.
  ASSERT_EQ(binary.rfind("\x1bLua", 0), 0u);
  LuaManager* crafted = MakeHost(binary);
  crafted->Initialize({});
  EXPECT_TRUE(LuaManager::EntryFailed());
  EXPECT_TRUE(Logged("attempt to load a binary chunk"));
  EXPECT_FALSE(crafted->Initialized());

  LuaManager::ResetOutcome();
  // The override is scrambled like a real one, so it is the loading of the chunk that fails and
  // not the reading of the file.
  WriteScrambled(data_.string() + "/cdn/game/patched.lua.bytes", binary);
  ScriptMap scripts;
  scripts["Assets/Scripts/Lua/game/packed.lua.bytes"] = Bytes(binary);
  // The script map holds a valid text version of the same module. The refused override must raise
  // an error and not quietly fall back to this one.
  scripts["Assets/Scripts/Lua/game/patched.lua.bytes"] = Bytes("return 'text'");
  LuaManager* host = MakeHost(kMinimalEntry);
  host->Initialize(scripts);
  ASSERT_TRUE(host->Initialized());
  host->ResetCdnConfigFileVersionMap().SetField("game/patched.lua.bytes", true);
  for (const char* module : {"game.packed", "game.patched"}) {
    // pcall turns the refusal into a value the chunk can examine. The search is a plain one (the
    // last argument is true), so no character of the text acts as a pattern.
    EXPECT_EQ(Run(host, std::string("local ok, err = pcall(require, '") + module + "')\n"
                        "assert(not ok and err:find('attempt to load a binary chunk', 1, true), tostring(err))"),
              "")
        << module;
  }
  EXPECT_EQ(Run(host, "assert(ran == nil)"), "");
}

TEST_F(LuaManagerTest, EntryOverrideFileReplacesTheWiredEntry) {
  const std::string path = (data_ / "headless.lua").string();
  std::ofstream(path) << "function Awake() fromFile = true end";
  // The path is static and read when the host starts, so it has to be set before Initialize.
  LuaManager::EntryOverridePath = path;
  // The wired entry sets the same global to false, so true can only come from the file.
  LuaManager* host = MakeHost("function Awake() fromFile = false end");
  host->Initialize({});
  EXPECT_TRUE(Global<bool>(host, "fromFile"));
  LuaManager::EntryOverridePath.clear();
}

TEST_F(LuaManagerTest, GetMemoryCountsTheInterpretersBytes) {
  LuaManager* host = MakeHost(kMinimalEntry);
  // Before Initialize there is no interpreter to measure, and the answer is 0 rather than an
  // error.
  EXPECT_EQ(host->GetMemory(), 0);
  host->Initialize({});
  const int before = host->GetMemory();
  EXPECT_GT(before, 0);
  // The figure is in bytes but moves in whole kilobytes, so small allocations may not show.
  EXPECT_EQ(before % 1024, 0);
  // The strings stay reachable through keep, so a collection cannot take them back. The growth
  // asked for, 102400 bytes, is only about 5 bytes per entry.
  ASSERT_EQ(Run(host, "keep = {} for i = 1, 20000 do keep[i] = tostring(i) end"), "");
  EXPECT_GT(host->GetMemory(), before + 100 * 1024);
}

TEST_F(LuaManagerTest, DisablingRunsLuaDestroyAndStopsEveryCall) {
  LuaManager* host = MakeHost(std::string(kMinimalEntry) + R"(
    updates, destroyed = 0, 0
    function LuaUpdate() updates = updates + 1 end
    function LuaDestroy() destroyed = destroyed + 1 end)");
  host->Initialize({});
  Frames(1, 0.016f);
  // LuaDestroy runs within this call, without waiting for a frame. The interpreter stays open
  // afterwards, so its globals can still be read.
  host->SetEnabled(false);
  EXPECT_FALSE(host->Initialized());
  EXPECT_EQ(Global<int>(host, "destroyed"), 1);
  host->SetEnabled(true);
  Frames(2, 0.016f);
  // Enabling the component again does not start the scripts again. The count stays at the one
  // update from before the host was disabled.
  EXPECT_EQ(Global<int>(host, "updates"), 1);
}

}  // namespace
}  // namespace lua_host_test
