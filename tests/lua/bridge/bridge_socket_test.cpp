// The preloaded "socket.core" works end to end on loopback.
#include "bridge_fixture.h"

namespace {

using lua_test::BridgeTest;

// Runs both ends of a TCP exchange in one Lua chunk: the system completes the connect on the
// listening socket before accept is called, so one thread is enough. Port 0 requests any free
// port, and timeouts limit the blocking calls.
TEST_F(BridgeTest, SocketCoreTalksOverLoopback) {
  EXPECT_EQ(Run(R"(
    local socket = require "socket.core"
    local server = assert(socket.tcp())
    assert(server:bind("127.0.0.1", 0))
    assert(server:listen(1))
    server:settimeout(2)
    local _, port = server:getsockname()
    local client = assert(socket.tcp())
    client:settimeout(2)
    assert(client:connect("127.0.0.1", port))
    local peer = assert(server:accept())
    peer:settimeout(2)
    assert(client:send("ping\n"))
    assert(peer:receive("*l") == "ping")
    client:close()
    peer:close()
    server:close()
    -- The Lua half of the library finds its core in the preload.
    assert(require("socket").gettime() > 0)
  )"), "");
}

}  // namespace
