// The members of the request and response contexts that hand a transfer to
// scripts — the four transfer callbacks, the body chunks, the completion
// callback kept in UserCtx, the report, waited-for responses, releases — and
// the gateway's receiver of unsolicited datagrams, driven from Lua through
// the network engine against loopback servers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <lua.hpp>

#include "dev_server.h"
#include "engine/application.h"
#include "engine/player_prefs.h"
#include "engine/world.h"
#include "gateway/gateway_lua.h"
#include "gateway/net_lib_manager.h"
#include "gateway/service_channels.h"
#include "lua/bindings/lua_bindings.h"
#include "lua/bridge/lua_state.h"
#include "lua/script_runner.h"
#include "netlib/network_client.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "service_settings.h"
#include "support/loopback_http_server.h"

namespace {

using tembra::test::LoopbackHttpServer;
using tembra::test::PatternBody;

class TransferCallbacksFromLua : public ::testing::Test, protected lua_test::ScriptRunner {
 protected:
  using lua_test::ScriptRunner::Run;  // not gtest's Test::Run

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tembra_transfer_lua_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    platform::SetWritableDataFolder(dir_.string());
    // The first POST to /flaky outlasts the request's deadline; later ones echo the body.
    http_.Raw().Post("/flaky", [this](const httplib::Request& req, httplib::Response& res) {
      if (flakyCalls_++ == 0) http_.StallFor(2500);
      res.set_content(req.body, "text/plain");
    });
    http_.Raw().Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      ++silentCalls_;
      res.set_content("quiet", "text/plain");
    });
    http_.Raw().Post("/refused", [this](const httplib::Request&, httplib::Response& res) {
      ++refusedCalls_;
      res.set_content("sent after all", "text/plain");
    });
    http_.Start();
    DevServerOptions o;
    o.udpPort = 0;
    udp_ = std::make_unique<DevServer>(o);
    udp_->Start();
    platform::Settings::Install(platform::Settings::FromJson(LoopbackServiceSettings(http_.Port(), udp_->UdpPort())));
    engine::PlayerPrefs::Reload();
    ServiceChannels::Install(nullptr);
    engine::Application::OverrideReachability(2);
    RegisterHostLuaBindings();
    RegisterGatewayLua();
    engine_ = std::make_unique<NetLib::NetworkClient>();  // a fresh engine per test
    manager_ = world_.CreateObject("gateway")->AddComponent<NetLibManager>();
    manager_->Init();
    ASSERT_TRUE(OpenScripts());
    ASSERT_EQ(Run("m = Host.NetLibManager.Instance"), "");
  }
  void TearDown() override {
    CloseScripts();
    world_.DestroyAll();
    udp_.reset();
    engine::Application::OverrideReachability(-1);
    std::filesystem::remove_all(dir_);
  }

  // Runs the gateway's step until the Lua expression is true (10 s at most).
  bool StepUntil(const std::string& condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      manager_->Step();
      if (Run("stepDone = (" + condition + ") and true or false") == "" && Global<bool>("stepDone")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::filesystem::path dir_;
  LoopbackHttpServer http_;
  std::atomic<int> flakyCalls_{0};
  std::atomic<int> refusedCalls_{0};
  std::atomic<int> silentCalls_{0};
  std::unique_ptr<DevServer> udp_;
  std::unique_ptr<NetLib::NetworkClient> engine_;  // outlives the world's gateway
  engine::World world_;
  NetLibManager* manager_ = nullptr;
};

// Each downloaded block reaches the script's WriteCallback, then nil, instead
// of Bodys; BeginCallback comes first with the request, FinishCallback before
// the completion callback. None of them runs outside the main thread's step.
TEST_F(TransferCallbacksFromLua, DownloadCallbacksRunInOrderInTheStep) {
  ASSERT_EQ(Run(R"(
    events, received = {}, {}
    local req = m:CreateHttpRequest("http://bl.svc/bytes/2500", "GET", 5000)
    local function begin(r) events[#events + 1] = r == req and "begin" or "begin:other" end
    local function write(b)
      if b then
        events[#events + 1] = "block:" .. b.Bytes
        received[#received + 1] = b.Data:sub(1, b.Bytes)
      else
        events[#events + 1] = "end"
      end
    end
    local function finish(resp) events[#events + 1] = "finish:" .. resp.Status .. ":" .. #resp.Bodys end
    req.BeginCallback, req.WriteCallback, req.FinishCallback = begin, write, finish
    readBack = req.BeginCallback == begin and req.WriteCallback == write and req.FinishCallback == finish
      and req.ReadCallback == nil
    req:SetCallback(function(resp)
      events[#events + 1] = "done:" .. resp.ContentLength .. ":" .. #resp.Bodys
      body = table.concat(received)
      return true
    end)
    assert(req:Send()))"),
            "");
  EXPECT_TRUE(Global<bool>("readBack"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the transfer runs; no step is taken
  ASSERT_EQ(Run("eventsBeforeStep = #events"), "");
  EXPECT_EQ(Global<int>("eventsBeforeStep"), 0);
  ASSERT_TRUE(StepUntil("body ~= nil"));
  ASSERT_EQ(Run("order = table.concat(events, ' ')"), "");
  EXPECT_EQ(Global<std::string>("order"), "begin block:1200 block:1200 block:100 end finish:200:0 done:2500:0");
  EXPECT_EQ(Global<std::string>("body"), PatternBody(2500));
}

// Queued callbacks are handed over in every step, not only with the
// response: a BeginCallback reaches the script while the body still stalls.
TEST_F(TransferCallbacksFromLua, BeginCallbackArrivesWhileTheTransferRuns) {
  ASSERT_EQ(Run(R"(
    local req = m:CreateHttpRequest("http://bl.svc/stall-body/1500", "GET", 5000)
    req.BeginCallback = function() begun = true end
    req:SetCallback(function(resp) doneStatus = resp.Status return true end)
    assert(req:Send()))"),
            "");
  ASSERT_TRUE(StepUntil("begun"));
  ASSERT_EQ(Run("doneAtBegin = doneStatus ~= nil"), "");
  EXPECT_FALSE(Global<bool>("doneAtBegin"));
  ASSERT_TRUE(StepUntil("doneStatus ~= nil"));
  EXPECT_EQ(Global<int>("doneStatus"), 200);
}

// Bodys gives and takes the body as one Lua string per block.
TEST_F(TransferCallbacksFromLua, BodysAreChunksAsStrings) {
  ASSERT_EQ(Run(R"(
    local get = m:CreateHttpRequest("http://bl.svc/bytes/2500", "GET", 5000)
    get:SetCallback(function(resp)
      local sizes = {}
      for i, chunk in ipairs(resp.Bodys) do sizes[i] = #chunk end
      downloadSizes, downloaded = table.concat(sizes, ","), table.concat(resp.Bodys)
      return true
    end)
    assert(get:Send())
    local post = m:CreateHttpRequest("http://bl.svc/echo", "POST", 5000)
    post.Bodys = {"ab", "", "cde"}
    assert(post.ContentLength == 5 and #post.Bodys == 3 and post.Bodys[3] == "cde" and post:GetBody() == "abcde")
    post.Bodys = nil
    assert(post.ContentLength == 0 and #post.Bodys == 0)
    post.Bodys = {"hello ", "world"}
    post:SetCallback(function(resp)
      echoed, echoedLength = resp:GetBody(), resp:GetHeader("X-Received-Length")
      return true
    end)
    assert(post:Send()))"),
            "");
  ASSERT_TRUE(StepUntil("downloaded ~= nil and echoed ~= nil"));
  EXPECT_EQ(Global<std::string>("downloadSizes"), "1200,1200,100");
  EXPECT_EQ(Global<std::string>("downloaded"), PatternBody(2500));
  EXPECT_EQ(Global<std::string>("echoed"), "hello world");
  EXPECT_EQ(Global<std::string>("echoedLength"), "11");
}

// A script's ReadCallback is asked for the body while Send runs, until it
// returns nil; the engine then sends those blocks chunked.
TEST_F(TransferCallbacksFromLua, ReadCallbackSuppliesAChunkedBody) {
  ASSERT_EQ(Run(R"(
    local parts = {"hello ", Host.BufferBlock("world!!", 5)}
    reads = 0
    local req = m:CreateHttpRequest("http://bl.svc/echo", "POST", 5000)
    local function read() reads = reads + 1 return parts[reads] end
    req.ReadCallback = read
    readBack = req.ReadCallback == read
    req:SetCallback(function(resp)
      echoed, encoding = resp:GetBody(), resp:GetHeader("X-Transfer-Encoding")
      return true
    end)
    assert(req:Send())
    readsAtSend = reads)"),
            "");
  EXPECT_TRUE(Global<bool>("readBack"));
  EXPECT_EQ(Global<int>("readsAtSend"), 3);
  ASSERT_TRUE(StepUntil("echoed ~= nil"));
  EXPECT_EQ(Global<std::string>("echoed"), "hello world");
  EXPECT_EQ(Global<std::string>("encoding"), "chunked");
  EXPECT_EQ(Global<int>("reads"), 3);
}

// A transfer that times out is retried with the whole body again; the script
// sees a BeginCallback per transfer and one FinishCallback for the response.
TEST_F(TransferCallbacksFromLua, RetriedTransferSendsTheBodyFromItsFirstBlock) {
  ASSERT_EQ(Run(R"(
    local parts, i = {"abc", "defg"}, 0
    begins, finishes = 0, 0
    local req = m:CreateHttpRequest("http://bl.svc/flaky", "POST", 700)
    req.MaxRetry = 1
    req.ReadCallback = function() i = i + 1 return parts[i] end
    req.BeginCallback = function() begins = begins + 1 end
    req.FinishCallback = function() finishes = finishes + 1 end
    req:SetCallback(function(resp) code, body = resp.Rcode, resp:GetBody() return true end)
    assert(req:Send()))"),
            "");
  ASSERT_TRUE(StepUntil("code ~= nil"));
  ASSERT_EQ(Run("succeeded = code == Host.NetLib.ResultCode.Succeeded"), "");
  EXPECT_TRUE(Global<bool>("succeeded")) << Global<int>("code");
  EXPECT_EQ(Global<std::string>("body"), "abcdefg");
  EXPECT_EQ(Global<int>("begins"), 2);
  EXPECT_EQ(Global<int>("finishes"), 1);
  EXPECT_EQ(flakyCalls_.load(), 2);
}

// Wrong values for the callbacks and a failing ReadCallback are errors of the
// call that meets them; nothing is sent.
TEST_F(TransferCallbacksFromLua, BadCallbacksAreRefusedWithTheirReason) {
  struct Case {
    const char* code;
    const char* error;
  };
  const Case cases[] = {
      {"req.ReadCallback = function() return 42 end assert(req:Send())", "must return a BufferBlock, a string or nil"},
      {"req.ReadCallback = function() error('no body today') end req:Send()", "no body today"},
      {"req.ReadCallback = function() error('no body today') end req:WaitResponse()", "no body today"},
      {"req.BeginCallback = 5", "bad argument"},
      {"req.UserCtx = {}", "bad argument"},
      {"req.Bodys = 'abc'", "bad argument"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run("req = m:CreateHttpRequest('http://bl.svc/refused', 'POST', 5000)"), "");
    std::string error = Run(c.code);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.code << "\n" << error;
    ASSERT_EQ(Run("m:ReleaseHttpRequest(req)"), "");
  }
  // Something sent anyway would have arrived well within this.
  for (int i = 0; i < 100; ++i) {
    manager_->Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(refusedCalls_.load(), 0);
}

// UserCtx is the completion callback SetCallback sets: read back, replaced,
// cleared. The response's report describes the exchange.
TEST_F(TransferCallbacksFromLua, UserCtxIsTheCompletionCallback) {
  ASSERT_EQ(Run(R"(
    calls = {}
    local function first(resp) calls[#calls + 1] = "first" return true end
    local function second(resp)
      local report = resp.Report
      calls[#calls + 1] = "second"
      reportUrl, reportBytes, verdict = report.Url, report.DownloadBytes, report.Rcode
      return true
    end
    local req = m:CreateHttpRequest("http://bl.svc/bytes/16", "GET", 5000)
    req.UserCtx = first
    readFirst = req.UserCtx == first
    req:SetCallback(second)
    readSecond = req.UserCtx == second
    assert(req:Send())
    local silent = m:CreateHttpRequest("http://bl.svc/silent", "GET", 5000)
    silent:SetCallback(first)
    silent.UserCtx = nil
    clearedRead = silent.UserCtx == nil
    assert(silent:Send())
    local unset = m:CreateHttpRequest("http://bl.svc/bytes/8", "GET", 5000)
    unset:SetCallback(first)
    unset:SetCallback(nil)
    unsetRead = unset.UserCtx == nil
    m:ReleaseHttpRequest(unset)
    local u = m:CreateUdpRequest("udp://bl.svc", 100)
    u.UserCtx = first
    udpRead = u.UserCtx == first
    m:ReleaseUdpRequest(u)
    udpPooledClears = u.UserCtx == nil)"),
            "");
  EXPECT_TRUE(Global<bool>("readFirst"));
  EXPECT_TRUE(Global<bool>("readSecond"));
  EXPECT_TRUE(Global<bool>("clearedRead"));
  EXPECT_TRUE(Global<bool>("unsetRead"));
  EXPECT_TRUE(Global<bool>("udpRead"));
  EXPECT_TRUE(Global<bool>("udpPooledClears"));
  ASSERT_TRUE(StepUntil("#calls >= 1"));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (silentCalls_.load() < 1 && std::chrono::steady_clock::now() < until) {
    manager_->Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 0; i < 50; ++i) {  // the second response, if any, would be delivered by now
    manager_->Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(Run("order = table.concat(calls, ' ')"), "");
  EXPECT_EQ(Global<std::string>("order"), "second");
  EXPECT_EQ(Global<std::string>("reportUrl"), "http://bl.svc/bytes/16");
  EXPECT_EQ(Global<int>("reportBytes"), 16);
  EXPECT_EQ(Global<int>("verdict"), static_cast<int>(NetLib::ResultCode::Unknown));
}

// A waited-for response belongs to the script: its FinishCallback runs before
// Wait returns, the completion callback never sees it, and the script's
// Release hands it back once.
TEST_F(TransferCallbacksFromLua, WaitResponseHandsTheResponseToTheScript) {
  ASSERT_EQ(Run(R"(
    completion = false
    local req = m:CreateHttpRequest("http://bl.svc/bytes/3000", "GET", 5000)
    req.FinishCallback = function(resp) finished = resp.Status end
    req:SetCallback(function() completion = true return true end)
    local w = req:WaitResponse()
    w:Wait()
    finishedAtReturn = finished
    local resp = w.RespCtx
    status, length = resp.Status, #resp:GetBody()
    sameRequest = w.ReqCtx == req and resp.ReqCtx == req
    downloaded = resp.Report.DownloadBytes
    resp:Release()
    releasedGone = w.RespCtx == nil
    resp:Release()
    m:ReleaseHttpRequest(req)
    local slow = m:CreateHttpRequest("http://bl.svc/stall/400", "GET", 5000)
    local s = slow:WaitResponse()
    early = s:WaitFor(10)
    earlyResp = s.RespCtx == nil
    late = s:WaitFor(5000)
    lateStatus = s.RespCtx.Status
    s.RespCtx:Release()
    m:ReleaseHttpRequest(slow)
    local ok, err = pcall(s.WaitFor, s, -1)
    negativeError = not ok and err or '')"),
            "");
  EXPECT_EQ(Global<int>("finishedAtReturn"), 200);
  EXPECT_EQ(Global<int>("status"), 200);
  EXPECT_EQ(Global<int>("length"), 3000);
  EXPECT_TRUE(Global<bool>("sameRequest"));
  EXPECT_EQ(Global<int>("downloaded"), 3000);
  EXPECT_TRUE(Global<bool>("releasedGone"));
  EXPECT_FALSE(Global<bool>("early"));
  EXPECT_TRUE(Global<bool>("earlyResp"));
  EXPECT_TRUE(Global<bool>("late"));
  EXPECT_EQ(Global<int>("lateStatus"), 200);
  EXPECT_NE(Global<std::string>("negativeError").find("0 or more milliseconds"), std::string::npos);
  for (int i = 0; i < 20; ++i) manager_->Step();
  EXPECT_FALSE(Global<bool>("completion"));
  // The engine still takes and answers requests after the releases.
  ASSERT_EQ(Run(R"(
    local req = m:CreateHttpRequest("http://bl.svc/bytes/4", "GET", 5000)
    req:SetCallback(function(resp) after = resp.Status return true end)
    assert(req:Send()))"),
            "");
  ASSERT_TRUE(StepUntil("after ~= nil"));
  EXPECT_EQ(Global<int>("after"), 200);
}

// A script that releases a delivered response inside its callback leaves the
// release to the gateway, which does it once: the engine goes on answering.
TEST_F(TransferCallbacksFromLua, ReleasingADeliveredResponseInItsCallbackIsHarmless) {
  ASSERT_EQ(Run(R"(
    answers = 0
    for i = 1, 3 do
      local req = m:CreateHttpRequest("http://bl.svc/bytes/32", "GET", 5000)
      req:SetCallback(function(resp)
        resp:Release()
        resp:Release()
        answers = answers + 1
        return true
      end)
      assert(req:Send())
    end)"),
            "");
  ASSERT_TRUE(StepUntil("answers == 3"));
  // Responses pooled more than once would be shared by requests running together.
  ASSERT_EQ(Run(R"(
    bodies, count = {}, 0
    for size = 1000, 1007 do
      local req = m:CreateHttpRequest("http://bl.svc/bytes/" .. size, "GET", 5000)
      req:SetCallback(function(resp) bodies[size] = resp:GetBody() count = count + 1 return true end)
      assert(req:Send())
    end)"),
            "");
  ASSERT_TRUE(StepUntil("count == 8"));
  for (int size = 1000; size <= 1007; ++size) {
    ASSERT_EQ(Run("body = bodies[" + std::to_string(size) + "]"), "");
    EXPECT_EQ(Global<std::string>("body"), PatternBody(static_cast<size_t>(size))) << size;
  }
}

// A datagram that answers no request goes to the script's handler, set as a
// field or through SetUdpDatagramsHandler; with none set it is dropped.
TEST_F(TransferCallbacksFromLua, UnsolicitedDatagramsReachTheScriptsHandler) {
  ASSERT_EQ(Run(R"(
    pushes, timeouts = {}, 0
    handler = function(resp)
      local d = resp.Datagrams
      pushes[#pushes + 1] = {unsolicited = resp.ReqCtx == nil, data = d.Data:sub(1, d.Bytes), channel = resp.Channel}
    end
    m.UdpDatagramsHandler = handler
    readBack = m.UdpDatagramsHandler == handler
    -- An id of 0 in the first 8 bytes names no request, so the echo is unsolicited.
    function sendPush()
      local u = m:CreateUdpRequest("udp://bl.svc", 300)
      u:SetData(string.rep("\0", 8) .. "push")
      u:SetCallback(function(resp) timeouts = timeouts + 1 return true end)
      assert(u:Send())
    end
    sendPush())"),
            "");
  EXPECT_TRUE(Global<bool>("readBack"));
  ASSERT_TRUE(StepUntil("#pushes == 1 and timeouts == 1"));
  ASSERT_EQ(Run(R"(
    first = pushes[1]
    unsolicited, data, channel = first.unsolicited, first.data, first.channel
    m.UdpDatagramsHandler = nil
    cleared = m.UdpDatagramsHandler == nil
    sendPush())"),
            "");
  EXPECT_TRUE(Global<bool>("unsolicited"));
  EXPECT_EQ(Global<std::string>("data"), std::string(8, '\0') + "echo:push");
  EXPECT_NE(Global<std::string>("channel").find("udp://"), std::string::npos) << Global<std::string>("channel");
  EXPECT_TRUE(Global<bool>("cleared"));
  ASSERT_TRUE(StepUntil("timeouts == 2"));
  ASSERT_EQ(Run("count = #pushes m:SetUdpDatagramsHandler(handler) viaMethod = m.UdpDatagramsHandler == handler"), "");
  EXPECT_EQ(Global<int>("count"), 1);
  EXPECT_TRUE(Global<bool>("viaMethod"));
  ASSERT_EQ(Run("sendPush()"), "");
  ASSERT_TRUE(StepUntil("#pushes == 2 and timeouts == 3"));
}

}  // namespace
