// The finish protocol of a UDP request: whichever of the send completion and
// the reply (or abort) comes first, the request finishes exactly once, and
// never before its send has completed.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "netlib/network_client.h"
#include "netlib/udp_channel.h"
#include "netlib/udp_ctx.h"
#include "netlib/udp_request.h"

namespace NetLibTest {
namespace {

using NetLib::ResultCode;
using NetLib::UdpRequest;

// A request initialised on a channel that is never started, on a client that
// is never started: whatever the request posts stays in the client's inbox.
class UdpFinishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetLib::UdpTarget target{nullptr, *platform::net::IpAddress::Parse("127.0.0.1"), 9};
    channel = new NetLib::UdpChannel(client, "udp://x.example:9", "udp://x.example:9/", nullptr, target, loops);
    ctx.MessageId = 7;
    ctx.Url = "udp://x.example:9";
    Init();
  }
  void TearDown() override {
    Posts();
    req.Clear();
    channel->Release();
  }
  void Init() {
    req.Clear();
    resp.Clear();
    req.Init(client, *channel, ctx, resp, nullptr, nullptr, nullptr);
  }
  // How many times the request has been posted since the last call (a closed
  // channel posts itself too: its reference is dropped here).
  int Posts() {
    int n = 0;
    for (auto* m = client.WaitingMessages.Flush(); m;) {
      auto* next = m->Next;
      if (m == static_cast<Quolari::List::SlistLinker*>(channel))
        channel->Release();
      else if (m == static_cast<Quolari::List::SlistLinker*>(static_cast<NetLib::AsyncExchange*>(&req)))
        ++n;
      else
        ADD_FAILURE() << "unexpected message of class " << m->ClassId();
      m = next;
    }
    return n;
  }
  // The send completion as the steps report it: success, or an error.
  void SendCompletes(bool ok) {
    req.Except = ok ? nullptr : std::make_exception_ptr(std::runtime_error("Message too long"));
    req.OnStepFinish();
  }
  NetLib::BufferBlock* Block() { return new NetLib::BufferBlock(std::make_shared<std::vector<uint8_t>>(16), 16); }

  NetLib::NetworkClient client;
  std::atomic<int32_t> loops{0};
  NetLib::UdpChannel* channel = nullptr;
  NetLib::UdpRequestCtx ctx;
  NetLib::UdpResponseCtx resp;
  UdpRequest req;
};

TEST_F(UdpFinishTest, ReplyDuringTheSendWaitsForTheSendCompletion) {
  NetLib::BufferBlock* reply = Block();
  EXPECT_TRUE(req.FinishRequest(ResultCode::Succeeded, "udp://x.example:9", "", reply));
  EXPECT_EQ(Posts(), 0);  // still sending
  EXPECT_FALSE(req.FinishRequest(ResultCode::Timeout, "udp://x.example:9", "Timeout", nullptr));
  SendCompletes(true);
  EXPECT_EQ(Posts(), 1);
  EXPECT_EQ(resp.Rcode, ResultCode::Succeeded);
  EXPECT_EQ(resp.Datagrams, reply);
  EXPECT_EQ(resp.Channel, "udp://x.example:9");
  EXPECT_EQ(req.Callback.load(), nullptr);
  req.Abort(ResultCode::Abort, "Aborted");
  EXPECT_EQ(Posts(), 0);
  EXPECT_EQ(resp.Rcode, ResultCode::Succeeded);
}

TEST_F(UdpFinishTest, ReplyAfterTheSendFinishesAtOnce) {
  SendCompletes(true);
  EXPECT_EQ(req.Callback.load(), &UdpRequest::MarkCallback);
  EXPECT_EQ(Posts(), 0);
  EXPECT_TRUE(req.FinishRequest(ResultCode::Succeeded, "udp://x.example:9", "", Block()));
  EXPECT_EQ(Posts(), 1);
  EXPECT_FALSE(req.FinishRequest(ResultCode::Succeeded, "udp://x.example:9", "", nullptr));
  EXPECT_EQ(Posts(), 0);
}

TEST_F(UdpFinishTest, FailedSendEndsWithExceptUnlessAnOutcomeWasWaiting) {
  struct Case {
    bool AbortWhileSending;
    ResultCode Expected;
    const char* Msg;
  };
  for (Case c : {Case{false, ResultCode::Except, "Message too long"}, Case{true, ResultCode::Abort, "Aborted"}}) {
    SCOPED_TRACE(c.AbortWhileSending);
    Init();
    if (c.AbortWhileSending) req.Abort(ResultCode::Abort, "Aborted");
    SendCompletes(false);
    EXPECT_EQ(Posts(), 1);
    EXPECT_EQ(resp.Rcode, c.Expected);
    EXPECT_EQ(resp.ErrorMsg, c.Msg);
    EXPECT_EQ(channel->GetState(), NetLib::UdpChannel::StateClosed);  // a failed send closes the channel
    EXPECT_FALSE(req.FinishRequest(ResultCode::Succeeded, "", "", nullptr));
  }
}

// The reply is matched on one thread while the send completes on another.
TEST_F(UdpFinishTest, RacingReplyAndSendCompletionFinishOnce) {
  for (int round = 0; round < 2000; ++round) {
    Init();
    NetLib::BufferBlock* reply = Block();
    bool taken = false;
    std::thread sender([&] { SendCompletes(true); });
    taken = req.FinishRequest(ResultCode::Succeeded, "udp://x.example:9", "", reply);
    sender.join();
    ASSERT_TRUE(taken);
    ASSERT_EQ(Posts(), 1) << "round " << round;
    ASSERT_EQ(resp.Datagrams, reply);
    ASSERT_EQ(req.Callback.load(), nullptr);
  }
}

}  // namespace
}  // namespace NetLibTest
