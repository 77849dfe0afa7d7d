// What every new state offers: print to the host log, the preloaded modules,
// Host, and the Event type on its own.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge_fixture.h"

namespace {

using lua_test::BridgeTest;

TEST_F(BridgeTest, PrintGoesToTheHostLog) {
  // The subscriber writes into this local by reference, so it has to be unsubscribed before the
  // test returns. The check on Run is an EXPECT for the same reason: a failing script must not
  // skip the Unsubscribe call.
  std::vector<std::pair<std::string, platform::LogType>> lines;
  const int id = platform::Logger::Subscribe(
      [&](std::string_view message, std::string_view, platform::LogType type) { lines.emplace_back(message, type); });
  EXPECT_EQ(Run("print('hello', 1, 2.5, nil, true, setmetatable({}, {__tostring = function() return 'T' end}))"), "");
  platform::Logger::Unsubscribe(id);
  // Six arguments make one log entry, joined by tabs. The integer keeps no decimal point, and the
  // table goes through its __tostring metamethod.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, "hello\t1\t2.5\tnil\ttrue\tT");
  EXPECT_EQ(lines[0].second, platform::LogType::Log);
}

TEST_F(BridgeTest, PreloadedModulesAndHostAreThere) {
  // Run returns the error text of the chunk, so an empty string means that every assert inside it
  // held.
  EXPECT_EQ(Run(R"(
    assert(type(Host) == "table")
    local json = require "rapidjson"
    assert(json.encode({1, 2}) == "[1,2]")
    local core = require "socket.core"
    assert(type(core.gettime()) == "number")
    assert(type(core.tcp) == "function")
    assert(package.preload["socket.core"] ~= nil)
  )"), "");
}

TEST_F(BridgeTest, ChunkErrorsCarryMessageAndTraceback) {
  const std::string error = Run("local function inner() error('boom') end\ninner()");
  EXPECT_NE(error.find("[string \"test\"]:1: boom"), std::string::npos) << error;
  EXPECT_NE(error.find("stack traceback"), std::string::npos) << error;
  EXPECT_NE(Run("this is not lua").find("syntax error"), std::string::npos);
  // Neither the runtime error nor the syntax error may leave a value behind on the Lua stack.
  EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(BridgeTest, HostLoaderServesRequireBeforeThePathSearch) {
  // Records each name the loader is asked for. The loader holds it by reference, so nothing may
  // call require after this test body ends.
  std::vector<std::string> asked;
  // The loader has three outcomes: bytes are compiled as the module, nullopt lets require go on
  // and report the name as not found, and an exception becomes a Lua error carrying its message.
  lua::AddScriptLoader(L(), [&](const std::string& module) -> std::optional<std::vector<uint8_t>> {
    asked.push_back(module);
    std::string code;
    // The chunk receives the module name as its first vararg, which is how rules.name comes out as
    // "game.rules".
    if (module == "game.rules") code = "return { name = ..., answer = 42 }";
    if (module == "game.broken") code = "return {";
    if (module == "game.throws") throw std::runtime_error("catalog unavailable");
    if (code.empty()) return std::nullopt;
    return std::vector<uint8_t>(code.begin(), code.end());
  });
  EXPECT_EQ(Run(R"(
    local rules = require "game.rules"
    assert(rules.answer == 42 and rules.name == "game.rules")
    assert(require "game.rules" == rules)   -- loaded once
    local ok, err = pcall(require, "game.missing")
    assert(not ok and err:find("no host script 'game.missing'", 1, true), err)
    ok, err = pcall(require, "game.broken")
    assert(not ok and err:find("error loading module 'game.broken' from host scripts", 1, true), err)
    assert(err:find("game.broken:1:", 1, true), err)   -- the chunk is named after the module
    ok, err = pcall(require, "game.throws")
    assert(not ok and err:find("catalog unavailable", 1, true), err)
    assert(require("rapidjson").null ~= nil)   -- preloads still come first
  )"), "");
  // The script requires game.rules twice, but the second call is answered from the loaded modules
  // without asking the loader. A preloaded module never gets as far as the loader.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "game.rules"), 1);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "rapidjson"), 0);
}

// A real precompiled chunk (what string.dump / lua_dump write) must never be
// compiled, whichever way a script or the host hands it over; text still loads.
class TextOnlyLoadingTest : public BridgeTest {
 protected:
  // Leaves three globals for the tests: binary, dir and a package.path that searches only the
  // temporary directory. The directory must exist before the chunk runs, because the chunk writes
  // bin.lua and text.lua into it.
  TextOnlyLoadingTest() {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("tembra_text_only_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    EXPECT_EQ(Run("binary = string.dump(function() return 42 end)\n"
                  "dir = '" + dir_.string() + "/'\n"
                  "local function write(name, text) local f = assert(io.open(dir .. name, 'wb')) f:write(text) f:close() end\n"
                  "write('bin.lua', binary) write('text.lua', 'return 7')\n"
                  "package.path = dir .. '?.lua'"),
              "");
    lua_getglobal(L(), "binary");
    // The text is copied into the string before the pop, since the pointer from lua_tostring is
    // only good while the value stays on the stack.
    binary_ = lua_tostring(L(), -1);
    lua_pop(L(), 1);
  }
  ~TextOnlyLoadingTest() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::string binary_;
};

TEST_F(TextOnlyLoadingTest, ScriptsCannotLoadPrecompiledChunks) {
  // A match at position 0 means the dump starts with the signature of precompiled chunks. Without
  // this the refusals below would prove nothing.
  ASSERT_EQ(binary_.rfind("\x1bLua", 0), 0u);
  // Each snippet yields a failure value and a message: nil from load and loadfile, false from
  // pcall. Several ask for binary mode outright, and one feeds the chunk through a reader
  // function.
  const char* refused[] = {
      "return load(binary)",
      "return load(binary, 'x', 'b')",
      "return load(binary, 'x', 'bt', {})",
      "local parts = {binary} return load(function() return table.remove(parts) end, 'x', 'b')",
      "return loadfile(dir .. 'bin.lua')",
      "return loadfile(dir .. 'bin.lua', 'b')",
      "return pcall(dofile, dir .. 'bin.lua')",
      "return pcall(require, 'bin')",
  };
  for (const char* code : refused) {
    // A function or true as the first result means that the chunk was accepted, so the wrapper
    // raises an error, which makes Run return a non-empty string.
    EXPECT_EQ(Run("local ok, err = (function() " + std::string(code) + " end)()\n"
                  "if type(ok) == 'function' or ok == true then error('loaded: ' .. tostring(ok)) end\n"
                  "assert(tostring(err):find('attempt to load a binary chunk', 1, true), err)"),
              "")
        << code;
  }
  // Text keeps loading, an env argument is kept, and an absent one stays absent.
  EXPECT_EQ(Run(R"(
    assert(load('return 1')() == 1)
    assert(load('return x', 'c', 'b', { x = 5 })() == 5)
    assert(load('return x')() == nil)
    assert(loadfile(dir .. 'text.lua')() == 7)
    assert(loadfile(dir .. 'text.lua', 'b', {})() == 7)
    assert(dofile(dir .. 'text.lua') == 7)
    assert(require('text') == 7)
    local ok, err = pcall(require, 'nowhere')
    assert(not ok and err:find('no file', 1, true), err)
  )"), "");
}

TEST_F(TextOnlyLoadingTest, TheHostRefusesPrecompiledChunksAndModules) {
  std::string error;
  EXPECT_FALSE(lua::RunChunk(L(), binary_, "entry", &error));
  EXPECT_NE(error.find("attempt to load a binary chunk"), std::string::npos) << error;
  // Bytes supplied by a host loader go through the same refusal as files and strings do, and the
  // message reaches the script through require.
  lua::AddScriptLoader(L(), [this](const std::string& module) -> std::optional<std::vector<uint8_t>> {
    if (module != "game.crafted") return std::nullopt;
    return std::vector<uint8_t>(binary_.begin(), binary_.end());
  });
  EXPECT_EQ(Run(R"(
    local ok, err = pcall(require, 'game.crafted')
    assert(not ok and err:find('attempt to load a binary chunk', 1, true), err)
  )"), "");
  EXPECT_EQ(lua_gettop(L()), 0);
}

TEST(HostEventTest, HandlersChangingTheEventWhileItRuns) {
  host::Event<int> event;
  std::vector<std::string> calls;
  // Declared ahead of the first handler, which captures it by reference: the real id is known only
  // once the second Add returns, yet before Invoke runs.
  host::Event<int>::HandlerId second = 0;
  event.Add([&](int v) {
    calls.push_back("first" + std::to_string(v));
    event.Remove(second);                                          // skipped from now on
    event.Add([&](int w) { calls.push_back("late" + std::to_string(w)); });  // next time
  });
  second = event.Add([&](int) { calls.push_back("second"); });
  // The first handler removes the second before its turn and adds a late one, which has to wait
  // for the next Invoke.
  event.Invoke(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"first1"}));
  calls.clear();
  event.Invoke(2);
  // The second pass runs the late handler added in the first pass, but not the one added during
  // this pass, so "late2" appears once.
  EXPECT_EQ(calls, (std::vector<std::string>{"first2", "late2"}));
  EXPECT_EQ(event.Count(), 3u);  // first, and the two it added
}

TEST(HostEventTest, RemoveByKeyTakesTheLastMatchAndClearDuringInvoke) {
  host::Event<> event;
  int a = 0;
  const host::HandlerKey key{&a, &a};
  std::string order;
  event.Add([&] { order += "1"; }, key);
  event.Add([&] { order += "2"; }, key);
  // Both handlers share the key. Removing it once drops the one added last, so only "1" is left to
  // run.
  EXPECT_TRUE(event.Remove(key));
  event.Invoke();
  EXPECT_EQ(order, "1");
  EXPECT_FALSE(event.Remove(host::HandlerKey{}));
  // Clear runs inside the handler, which still has to finish and append "c". The handler after it
  // is skipped, giving "1c".
  event.Add([&] { event.Clear(); order += "c"; });
  event.Add([&] { order += "never"; });
  order.clear();
  event.Invoke();
  EXPECT_EQ(order, "1c");
  EXPECT_TRUE(event.Empty());
  // An empty handler is not stored and gets the id 0.
  EXPECT_EQ(event.Add(nullptr), 0u);
}

TEST(HostEventTest, AThrowingHandlerStopsTheInvokeAndLeavesTheEventUsable) {
  host::Event<> event;
  int calls = 0;
  host::Event<>::HandlerId self = 0;
  // The id is captured by reference because it does not exist until Add has returned. The handler
  // removes itself before it throws, and that removal must survive the exception.
  self = event.Add([&] {
    event.Remove(self);
    throw std::runtime_error("handler failed");
  });
  event.Add([&] { ++calls; });
  EXPECT_THROW(event.Invoke(), std::runtime_error);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(event.Count(), 1u);
  // Only the counting handler is left. Its run shows that the exception did not leave the event
  // stuck in the middle of an Invoke.
  event.Invoke();
  EXPECT_EQ(calls, 1);
}

}  // namespace
