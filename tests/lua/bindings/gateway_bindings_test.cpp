// The gateway's classes as scripts see them, where no network is needed.
#include "../host/host_fixture.h"
#include "gateway/gateway_lua.h"
#include "gateway/net_lib_manager.h"
#include "lua/bindings/lua_bindings.h"

namespace lua_host_test {
namespace {

// Makes gateway calls from Lua with nil, absent or wrong-typed arguments and compares the raised
// messages with a table. The bindings are registered first, then a component is added to the world
// and a host is initialised, so that the snippets can fetch the instance and call methods on it.
// The cases share one interpreter, whose stack must be empty at the end.
class GatewayBindingsTest : public HostTest {};

// The gateway's constructors and release calls given none raise a Lua error
// that names the argument, instead of handing a null context to the host.
TEST_F(GatewayBindingsTest, CallsGivenNoneRaiseAnErrorNamingTheArgument) {
  RegisterHostLuaBindings();
  RegisterGatewayLua();
  world_.CreateObject("gateway")->AddComponent<NetLibManager>();
  LuaManager* host = MakeHost("function Awake() end");
  host->Initialize({});
  struct Case {
    const char* call;
    const char* error;
  };
  // A colon call passes m as argument 1, so the first written argument is number 2;
  // ReportErrorResponse is called with a dot and counts from 1. The longer messages also tell nil,
  // no value and userdata of another class apart.
  const Case cases[] = {
      {"m:CreateHttpWriter(nil, 16)", "bad argument #2 to 'NetLibManager.CreateHttpWriter' (NetLib.HttpRequestCtx expected, got nil)"},
      {"m:CreateHttpReader(nil)", "bad argument #2 to 'NetLibManager.CreateHttpReader' (NetLib.HttpResponseCtx expected, got nil)"},
      {"m:CreateUdpWriter(nil)", "bad argument #2 to 'NetLibManager.CreateUdpWriter' (NetLib.UdpRequestCtx expected, got nil)"},
      {"m:CreateUdpReader(nil)", "bad argument #2 to 'NetLibManager.CreateUdpReader' (NetLib.UdpResponseCtx expected, got nil)"},
      {"m:CreateHttpWriter()", "bad argument #2 to 'NetLibManager.CreateHttpWriter' (NetLib.HttpRequestCtx expected, got no value)"},
      {"m:CreateHttpWriter(Host.BufferBlock(4), 16)",
       "bad argument #2 to 'NetLibManager.CreateHttpWriter' (NetLib.HttpRequestCtx expected, got userdata)"},
      {"m:ReleaseHttpReader(nil)", "bad argument #2 to 'NetLibManager.ReleaseHttpReader'"},
      {"m:ReleaseHttpWriter(nil)", "bad argument #2 to 'NetLibManager.ReleaseHttpWriter'"},
      {"m:ReleaseUdpReader(nil)", "bad argument #2 to 'NetLibManager.ReleaseUdpReader'"},
      {"m:ReleaseUdpWriter(nil)", "bad argument #2 to 'NetLibManager.ReleaseUdpWriter'"},
      {"m:ReleaseHttpRequest(nil)", "bad argument #2 to 'NetLibManager.ReleaseHttpRequest'"},
      {"m:ReleaseUdpRequest(nil)", "bad argument #2 to 'NetLibManager.ReleaseUdpRequest'"},
      {"m:DiscardHttpRequest(nil)", "bad argument #2 to 'NetLibManager.DiscardHttpRequest'"},
      {"Host.NetLibManager.ReportErrorResponse(nil)", "bad argument #1 to 'NetLibManager.ReportErrorResponse'"},
  };
  for (const Case& c : cases) {
    const std::string error = Run(host, std::string("local m = Host.NetLibManager.Instance assert(m) ") + c.call);
    // find matches anywhere, so text before the message does not matter. If the instance were nil,
    // assert(m) would fail first and its message would not match.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.call << "\n" << error;
  }
  EXPECT_EQ(lua_gettop(host->luaEnv()), 0);
}

}  // namespace
}  // namespace lua_host_test
