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
#include "platform/paths.h"
#include "platform/settings.h"
#include "service_settings.h"

namespace {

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
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tembra_gateway_lua_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    platform::SetWritableDataFolder(dir_.string());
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
    manager_ = world_.CreateObject("gateway")->AddComponent<NetLibManager>();
    manager_->Init();
    state_ = lua::NewScriptState();
  }
  void TearDown() override {
    state_.Close();
    world_.DestroyAll();
    server_.reset();
    engine::Application::OverrideReachability(-1);
    std::filesystem::remove_all(dir_);
  }

  int ResultCount() {
    lua_State* L = state_.get();
    lua_getglobal(L, "results");
    int n = static_cast<int>(luaL_len(L, -1));
    lua_pop(L, 1);
    return n;
  }

  std::filesystem::path dir_;
  std::unique_ptr<DevServer> server_;
  engine::World world_;
  NetLibManager* manager_ = nullptr;
  lua::ScriptState state_;
};

TEST_F(GatewayFromLua, SignedRequestsFromAScriptReachTheirCallbacks) {
  ASSERT_TRUE(state_);
  std::string error;
  ASSERT_TRUE(lua::RunChunk(state_.get(), kScript, "gateway_test", &error)) << error;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ResultCount() < 2 && std::chrono::steady_clock::now() < until) {
    manager_->Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(ResultCount(), 2);
  const char* check = R"(
    table.sort(results, function(a, b) return a.status < b.status end)
    assert(results[1].code == Host.NetLib.ResultCode.Succeeded, "first: " .. tostring(results[1].code))
    assert(results[1].status == 200)
    assert(json.decode and true)
    assert(results[2].code == Host.NetLib.ResultCode.Not2xx)
    assert(results[2].status == 401)
  )";
  lua::RunChunk(state_.get(), "json = require 'rapidjson'", "chunk");
  EXPECT_TRUE(lua::RunChunk(state_.get(), check, "check", &error)) << error;
  EXPECT_EQ(server_->SignedAccepted(), 1);
  EXPECT_EQ(server_->SignedRejected(), 1);
}

}  // namespace
