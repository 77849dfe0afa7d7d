// A script sends a signed request through the gateway's bindings, the network
// engine and the loopback development server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <lua.hpp>

#include "dev_server.h"
#include "engine/application.h"
#include "engine/player_prefs.h"
#include "gateway/gateway_lua.h"
#include "gateway/net_lib_manager.h"
#include "gateway/service_channels.h"
#include "lua/bindings/lua_bindings.h"
#include "lua/bridge/lua_state.h"
#include "netlib/network_client.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "service_settings.h"
#include "support/counting_tcp_server.h"

namespace {

// The chunk only sends; the answers arrive later, when Step runs the callbacks, so `results` has
// to be a global that both they and ResultCount can reach. Headers and body are complete before
// HttpSignature is called, because the signature covers them. With a writer block size of 8, the
// 12-byte body `{"coins":12}` does not fit in one block, so signing and sending both work on a
// chained body.
constexpr const char* kScript = R"(
  local m = Host.NetLibManager.Instance
  assert(m, "no gateway")
  local function send(secret)
    local req = m:CreateHttpRequest("http://bl.svc/api/signed?from=lua", "POST", 5000)
    req:SetHeader("Content-Type", "application/json")
    local w = m:CreateHttpWriter(req, 8)
    w:write('{"coins":12}')
    m:ReleaseHttpWriter(w)
    req:SetCallback(function(resp)
      results[#results + 1] = {code = resp.Rcode, status = resp.Status, body = resp:GetBody()}
      return true
    end)
    Host.NetLibManager.HttpSignature(req, "X-Sign", 1700000000, secret, 77, "")
    assert(req:Send())
  end
  results = {}
  send("account-secret")
  send("wrong")
)";

class GatewayFromLua : public ::testing::Test {
 protected:
  // The server starts before the settings are installed because its port is written into the
  // service table. The data folder is set before PlayerPrefs reloads, so the test does not pick up
  // stored values from elsewhere. Init comes last among the gateway steps, once settings,
  // channels, reachability and the engine are in place.
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("tembra_gateway_lua_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    platform::SetWritableDataFolder(dir_.string());
    // Secret and key id must equal the ones the script signs with, "account-secret" and 77; the
    // script's second secret, "wrong", then fails on the server.
    DevServerOptions o;
    o.secret = "account-secret";
    o.keyId = 77;
    server_ = std::make_unique<DevServer>(o);
    server_->Start();
    platform::Settings::Install(platform::Settings::FromJson(LoopbackServiceSettings(server_->HttpPort())));
    engine::PlayerPrefs::Reload();
    ServiceChannels::Install(nullptr);
    engine::Application::OverrideReachability(2);
    RegisterHostLuaBindings();
    RegisterGatewayLua();
    engine_ = std::make_unique<NetLib::NetworkClient>();  // a fresh engine per test
    manager_ = world_.CreateObject("gateway")->AddComponent<NetLibManager>();
    manager_->Init();
    state_ = lua::NewScriptState();
  }
  // The world goes while engine_ still exists, since the gateway uses that engine; engine_ itself
  // is freed only with the fixture. The reachability override is static and would otherwise carry
  // over into the next test.
  void TearDown() override {
    state_.Close();
    world_.DestroyAll();
    server_.reset();
    engine::Application::OverrideReachability(-1);
    std::filesystem::remove_all(dir_);
  }

  // Needs the chunk to have run first: luaL_len raises a Lua error when `results` is nil. The pop
  // undoes the push, so polling this in a loop does not grow the Lua stack.
  int ResultCount() {
    lua_State* L = state_.get();
    lua_getglobal(L, "results");
    int n = static_cast<int>(luaL_len(L, -1));
    lua_pop(L, 1);
    return n;
  }

  std::filesystem::path dir_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<NetLib::NetworkClient> engine_;  // outlives the world's gateway
  engine::World world_;
  NetLibManager* manager_ = nullptr;
  lua::ScriptState state_;
};

TEST_F(GatewayFromLua, SignedRequestsFromAScriptReachTheirCallbacks) {
  ASSERT_TRUE(state_);
  std::string error;
  ASSERT_TRUE(lua::RunChunk(state_.get(), kScript, "gateway_test", &error)) << error;
  // Callbacks run only inside Step, on this thread, so the test has to pump the gateway itself.
  // The steady clock limits the wait to ten seconds, so a lost answer ends in a failed assertion
  // instead of a hang.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ResultCount() < 2 && std::chrono::steady_clock::now() < until) {
    manager_->Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Stops here when an answer is missing, since the check below indexes both entries.
  ASSERT_EQ(ResultCount(), 2);
  // The two answers may arrive in either order, so they are sorted by status: 200 first, then 401.
  // The refused request still reaches its callback with its status, under the code Not2xx.
  const char* check = R"(
    table.sort(results, function(a, b) return a.status < b.status end)
    assert(results[1].code == Host.NetLib.ResultCode.Succeeded, "first: " .. tostring(results[1].code))
    assert(results[1].status == 200)
    assert(json.decode and true)
    assert(results[2].code == Host.NetLib.ResultCode.Not2xx)
    assert(results[2].status == 401)
  )";
  // Sets the global `json` that the check reads. If the module failed to load, indexing `json`
  // there would raise an error and fail the check.
  lua::RunChunk(state_.get(), "json = require 'rapidjson'", "chunk");
  EXPECT_TRUE(lua::RunChunk(state_.get(), check, "check", &error)) << error;
  EXPECT_EQ(server_->SignedAccepted(), 1);
  EXPECT_EQ(server_->SignedRejected(), 1);
}

// Body blocks, datagrams and the request extensions as scripts reach them:
// what a context owns reaches a script as a copy, and a script's block is
// copied when a context takes it, so neither side frees the other's bytes.
TEST_F(GatewayFromLua, BlocksBodiesAndDatagramsFromScripts) {
  ASSERT_TRUE(state_);
  struct Case {
    const char* code;
    const char* error;  // empty: the chunk must succeed
  };
  // Writes are all or nothing: with 3 of 4 bytes used, "xy" is refused whole and Bytes stays 3.
  // Body lengths add up the counts given, not the string sizes: 2 of "abc", 3 of "12345" and "x"
  // make 6, and the writer's "hi" makes 8. Writing "Z" to the block after AppendBody leaves the
  // body at "ab123x", which shows the copy.
  const Case cases[] = {
      {R"(local b = Host.NetLib.BufferBlock(4)
          assert(b:Avail() == 4 and b.Bytes == 0 and b.Data == "\0\0\0\0")
          assert(b:Write("ab") and b:Write(67) and b.Bytes == 3 and b.Data == "abC\0")
          assert(not b:Write("xy") and b.Bytes == 3, "all or nothing")
          assert(b:Write(68) and not b:Write(69) and b:Avail() == 0)
          local c = Host.BufferBlock("hello", 3)
          assert(c.Bytes == 3 and c:Avail() == 2 and c.Next == nil)
          assert(Host.NetLibExtend.GetData(c, 5) == "hel\0\0", "padded with zeros"))",
       ""},
      {R"(local m = Host.NetLibManager.Instance
          local r = m:CreateHttpRequest("http://bl.svc/a", "POST", 100)
          local block = Host.BufferBlock("abc", 2)
          r:AppendBody(block)
          block:Write("Z")
          r:AppendBody("12345", 3)
          r:AppendBody("x")
          assert(r.ContentLength == 6, r.ContentLength)
          assert(r:GetBody() == "ab123x" and Host.NetLibExtend.GetBody(r) == "ab123x", r:GetBody())
          r:SetHeader("Accept", "text/plain")
          assert(r.Headers.Accept == "text/plain")
          local w = m:CreateHttpWriter(r, 4)
          assert(w.ReqCtx == r and w.BufferSize == 4 and w.Cursor.Bytes == 0)
          w:write("hi")
          assert(w.Cursor.Data == "hi\0\0" and r.ContentLength == 8)
          m:ReleaseHttpWriter(w)
          m:ReleaseHttpRequest(r))",
       ""},
      {R"(local m = Host.NetLibManager.Instance
          local u = m:CreateUdpRequest("udp://bl.svc", 100)
          u:SetData("abcdef", 4)
          local d = u.Datagrams
          assert(d.Bytes == 4 and d.Data == "abcdef")
          d:Write("zz")
          assert(u.Datagrams.Bytes == 4, "the script's copy is its own")
          local w = m:CreateUdpWriter(u)
          assert(w.TotalWrite == 0 and w:write("gh") and w.TotalWrite == 2 and u.Datagrams.Bytes == 6)
          m:ReleaseUdpWriter(w)
          Host.NetLibExtend.SetCallback(u, function(resp) return true end)
          m:ReleaseUdpRequest(u))",
       ""},
      {"Host.BufferBlock(4):Write(256)", "one byte value"},
      {"local b = Host.BufferBlock(4) b.Bytes = 5", "between 0 and the block's capacity"},
      {"Host.BufferBlock(-1)", "the size must be between 0 and"},
      {"Host.BufferBlock(0x7fffffff)", "the size must be between 0 and"},
      {"Host.BufferBlock('ab', 3)", "between 0 and the size of the data"},
      {"Host.NetLibManager.Instance:CreateHttpRequest('http://bl.svc/a', 'GET', 1):AppendBody('ab', 3)",
       "between 0 and the size"},
      {"Host.NetLibManager.Instance:CreateUdpRequest('udp://bl.svc', 1):SetData('ab', -1)", "between 0 and the size"},
      {"Host.NetLibExtend.GetData(Host.BufferBlock(1), -1)", "length must be between 0"},
  };
  for (const Case& c : cases) {
    // A fresh string for each case, so a message from an earlier chunk cannot satisfy a later one.
    std::string error;
    const bool ran = lua::RunChunk(state_.get(), c.code, "blocks", &error);
    if (*c.error == '\0') {
      EXPECT_TRUE(ran) << c.code << "\n" << error;
    } else {
      EXPECT_FALSE(ran) << c.code;
      // Only part of the message is compared, so the text around it, such as the chunk position
      // Lua puts in front, does not matter.
      EXPECT_NE(error.find(c.error), std::string::npos) << c.code << "\n" << error;
    }
  }
}

}  // namespace

namespace {

// Requests as scripts build them, against a server that keeps every byte it
// receives (the gateway's pings reach it too): a method or header name that
// is not a token, and a NUL in the URL or in a download path (a Lua string
// carries it intact), end in the script's callback with Except and a message
// saying why, and none of them reaches the wire.
class ScriptRequestsOnTheWire : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tembra_gateway_wire_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    platform::SetWritableDataFolder(dir_.string());
    platform::Settings::Install(platform::Settings::FromJson(LoopbackServiceSettings(wire_.Port())));
    engine::PlayerPrefs::Reload();
    ServiceChannels::Install(nullptr);
    engine::Application::OverrideReachability(2);
    RegisterHostLuaBindings();
    RegisterGatewayLua();
    engine_ = std::make_unique<NetLib::NetworkClient>();
    manager_ = world_.CreateObject("gateway")->AddComponent<NetLibManager>();
    manager_->Init();
    state_ = lua::NewScriptState();
  }
  void TearDown() override {
    state_.Close();
    world_.DestroyAll();
    engine::Application::OverrideReachability(-1);
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  tembra::test::CountingTcpServer wire_;
  std::unique_ptr<NetLib::NetworkClient> engine_;  // outlives the world's gateway
  engine::World world_;
  NetLibManager* manager_ = nullptr;
  lua::ScriptState state_;
};

TEST_F(ScriptRequestsOnTheWire, RefusedRequestsEndInTheirCallbacksAndNeverReachTheServer) {
  ASSERT_TRUE(state_);
  lua_pushlstring(state_.get(), dir_.string().data(), dir_.string().size());
  lua_setglobal(state_.get(), "dir");
  const char* script = R"(
    local m = Host.NetLibManager.Instance
    results, done = {}, 0
    local function send(name, method, url, header, path)
      local req = m:CreateHttpRequest(url, method, 5000)
      if header then req:SetHeader(header, "1") end
      if path then req:SetDownloadFile(path) end
      req:SetCallback(function(resp)
        results[name] = {code = resp.Rcode, msg = resp.ErrorMsg}
        done = done + 1
        return true
      end)
      assert(req:Send())
    end
    send("method", "GET X", "http://bl.svc/refused-method")
    send("header", "GET", "http://bl.svc/refused-header", "X A")
    send("url", "GET", "http://bl.svc/refused-url\0/more")
    send("path", "GET", "http://bl.svc/refused-path", nil, dir .. "/cut\0.bin")
    send("sound", "GET", "http://bl.svc/accepted", nil, dir .. "/sound.bin")
  )";
  std::string error;
  ASSERT_TRUE(lua::RunChunk(state_.get(), script, "wire", &error)) << error;
  auto done = [L = state_.get()] {
    lua_getglobal(L, "done");
    const lua_Integer n = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return n;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (done() < 5 && std::chrono::steady_clock::now() < until) {
    manager_->Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const char* check = R"(
    local Except = Host.NetLib.ResultCode.Except
    local function refused(name, text)
      local r = results[name]
      assert(r.code == Except, name .. ": " .. tostring(r.code))
      assert(r.msg:find(text, 1, true), name .. ": " .. r.msg)
    end
    refused("method", "request method is not an HTTP token")
    refused("header", "header name is not an HTTP token")
    refused("url", "URL holds a NUL character")
    refused("path", "download file path holds a NUL character")
    assert(results.sound.code == Host.NetLib.ResultCode.Succeeded, results.sound.msg)
  )";
  ASSERT_EQ(done(), 5);
  EXPECT_TRUE(lua::RunChunk(state_.get(), check, "check", &error)) << error;
  const std::string received = wire_.Received();
  EXPECT_NE(received.find("GET /accepted HTTP/1.1"), std::string::npos) << received;
  EXPECT_EQ(received.find("refused"), std::string::npos) << received;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "cut"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "sound.bin"));
}

}  // namespace
