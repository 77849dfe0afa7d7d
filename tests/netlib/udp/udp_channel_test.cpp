// UDP requests through the engine over loopback sockets: placement on a
// connected channel, reply matching, unsolicited datagrams, deadlines, scoring,
// reconnecting to a new best address, and shutdown with channels open.
#include <gtest/gtest.h>

#include <algorithm>

#include "netlib/udp_channel.h"
#include "udp/support/udp_fixture.h"

namespace NetLibTest {
namespace {

using NetLib::ResultCode;

TEST_F(UdpEngineTest, FirstRequestCreatesChannelAndGoesOutOnTheNextSecond) {
  Start();
  Request(11)->Send();
  // The clock stands still here: each Settle waits for three more check passes, so the request is
  // held back by engine time and not by a slow thread.
  Settle();
  Settle();
  EXPECT_EQ(server.Received(), 0);  // the channel is being made; the request waits
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(AdvanceUntil([&] { return !answers.empty(); }, 2));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Call, ctxs[0].get());
  EXPECT_EQ(answers[0].Rcode, ResultCode::Succeeded);
  EXPECT_EQ(answers[0].ErrorMsg, "");
  EXPECT_EQ(answers[0].Channel, kUrl);
  EXPECT_EQ(answers[0].Bytes, Echo(11, "ping"));
  // 8 id bytes plus the 4 of "ping"; the echo adds the 5 of "|echo", so 17 bytes come down.
  EXPECT_EQ(answers[0].UploadBytes, 12);
  EXPECT_EQ(answers[0].DownloadBytes, static_cast<int32_t>(Echo(11, "ping").size()));
  EXPECT_EQ(server.Received(), 1);
}

TEST_F(UdpEngineTest, SecondReplyWithTheSameIdArrivesUnsolicited) {
  Start();
  server.SetRepliesPerRequest(2);
  ASSERT_NE(RoundTrip(21), nullptr);
  ASSERT_TRUE(WaitAnswers(2));
  const UdpAnswer& reply = answers[0];
  const UdpAnswer& unsolicited = answers[1];
  EXPECT_EQ(reply.Call, ctxs[0].get());
  EXPECT_EQ(reply.Bytes, Echo(21, "ping"));
  EXPECT_EQ(unsolicited.Call, nullptr);
  EXPECT_EQ(unsolicited.Rcode, ResultCode::Succeeded);
  EXPECT_EQ(unsolicited.Channel, kUrl);
  EXPECT_EQ(unsolicited.Bytes, Echo(21, "ping"));
}

// Copies of a reply arriving in one burst with it: the matched reply's
// response is always handed on first, the copies after it, for every request.
TEST_F(UdpEngineTest, DuplicatedRepliesFollowTheMatchedOne) {
  Start();
  ASSERT_NE(RoundTrip(1), nullptr);
  answers.clear();
  server.SetRepliesPerRequest(3);
  constexpr uint64_t kRequests = 20;
  for (uint64_t id = 100; id < 100 + kRequests; ++id) Request(id)->Send();
  ASSERT_TRUE(WaitAnswers(3 * kRequests));
  for (uint64_t id = 100; id < 100 + kRequests; ++id) {
    SCOPED_TRACE(id);
    std::vector<bool> matched;  // in delivery order, the datagrams carrying id
    for (const UdpAnswer& a : answers)
      if (DatagramId(a.Bytes) == id) matched.push_back(a.Call != nullptr);
    EXPECT_EQ(matched, (std::vector<bool>{true, false, false}));
  }
}

// A channel rebuilt after three failures keeps its old socket receiving for
// the requests still running on it: their late replies, sent to the old
// port, are matched.
TEST_F(UdpEngineTest, RebuiltChannelStillReceivesRepliesOnItsOldSocket) {
  Start();
  ASSERT_NE(RoundTrip(1), nullptr);
  const uint16_t oldPort = server.ClientPorts().back();
  server.SetHold(true);  // answers wait until the test lets them go
  NetLib::UdpRequestCtx* late = Request(50, "late", true, 20000);
  late->Send();
  for (uint64_t id = 2; id <= 4; ++id) {  // three timeouts: the channel is rebuilt
    const size_t before = answers.size();
    Request(id, "ping", true, 500)->Send();
    ASSERT_TRUE(AdvanceUntil([&] { return answers.size() > before; }, 4));
    EXPECT_EQ(answers.back().Rcode, ResultCode::Timeout);
  }
  ASSERT_TRUE(AdvanceUntil([&] { return transport.ChannelsMade() == 2; }, 3));
  EXPECT_EQ(server.ClientPorts()[1], oldPort);  // 50 went out on the old socket

  EXPECT_EQ(server.ReleaseHeld(), 4);
  server.SetHold(false);
  auto answerTo = [&](NetLib::UdpRequestCtx* ctx) -> const UdpAnswer* {
    for (const UdpAnswer& a : answers)
      if (a.Call == ctx) return &a;
    return nullptr;
  };
  ASSERT_TRUE(WaitUntil([&] { return Drain(), answerTo(late) != nullptr; }));
  EXPECT_EQ(answerTo(late)->Rcode, ResultCode::Succeeded);
  EXPECT_EQ(answerTo(late)->Bytes, Echo(50, "late"));

  const UdpAnswer* fresh = RoundTrip(6);  // the new socket
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Rcode, ResultCode::Succeeded);
  EXPECT_NE(server.ClientPorts().back(), oldPort);
}

TEST_F(UdpEngineTest, PushedDatagramsAreDeliveredInOrderAndEmptyOnesPostNothing) {
  Start();
  // The round trip comes first because the server can push only to a peer it has heard from, and
  // its answer takes index 0 below.
  ASSERT_NE(RoundTrip(1), nullptr);
  const std::vector<uint8_t> none;
  ASSERT_TRUE(server.Push(MakeDatagram(0, "first")));
  ASSERT_TRUE(server.Push(none));
  ASSERT_TRUE(server.Push(MakeDatagram(999, "second")));  // an id nobody waits for
  ASSERT_TRUE(WaitAnswers(3));
  // Gives an answer wrongly posted for the empty datagram time to show up before the exact count
  // is checked.
  Settle();
  Drain();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[1].Bytes, MakeDatagram(0, "first"));
  EXPECT_EQ(answers[2].Bytes, MakeDatagram(999, "second"));
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(answers[i].Call, nullptr);
    EXPECT_EQ(answers[i].Channel, kUrl);
  }
}

// A datagram longer than the 1200-byte receive block could only be read cut
// short, and its start could pass for a whole datagram: it is dropped and the
// channel keeps receiving. One that exactly fills the block arrives whole.
TEST_F(UdpEngineTest, DatagramLongerThanTheReceiveBlockIsDropped) {
  Start();
  ASSERT_NE(RoundTrip(1), nullptr);
  struct Case {
    size_t Size;
    bool Delivered;
  };
  uint64_t marker = 100;
  for (Case c : {Case{1200, true}, Case{1201, false}, Case{1500, false}, Case{60000, false}}) {
    SCOPED_TRACE(c.Size);
    answers.clear();
    // The 8 id bytes count towards the size, so the 1201-byte case carries 1193 fill bytes.
    const std::vector<uint8_t> datagram = MakeDatagram(0, std::string(c.Size - 8, 'x'));
    ASSERT_EQ(datagram.size(), c.Size);
    const std::vector<uint8_t> after = MakeDatagram(++marker, "after");
    ASSERT_TRUE(server.Push(datagram));
    // Sent right behind the long datagram, so its arrival shows that the channel has already dealt
    // with that one and is still receiving. The check needs no fixed wait for something that
    // should not come.
    ASSERT_TRUE(server.Push(after));
    ASSERT_TRUE(WaitAnswers(c.Delivered ? 2 : 1));
    Settle();
    Drain();
    ASSERT_EQ(answers.size(), c.Delivered ? 2u : 1u);
    if (c.Delivered) {
      EXPECT_EQ(answers[0].Bytes, datagram);
    }
    EXPECT_EQ(answers.back().Bytes, after);
    EXPECT_EQ(answers.back().Call, nullptr);
  }
  // Requests must still be matched after the drops, not just pushed datagrams. The pointer leads
  // into answers, so it holds only until a later Drain appends to that vector.
  const UdpAnswer* next = RoundTrip(2);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->Rcode, ResultCode::Succeeded);
}

TEST_F(UdpEngineTest, LongDatagramCarryingARunningRequestsIdDoesNotAnswerIt) {
  Start();
  ASSERT_NE(RoundTrip(1), nullptr);
  answers.clear();
  // While silent the server still counts and records, but only a Push can answer the request.
  server.SetSilent(true);
  NetLib::UdpRequestCtx* waiting = Request(51);
  waiting->Send();
  // One datagram from the round trip and one from this request: id 51 has gone out before anything
  // that carries it is pushed.
  ASSERT_TRUE(WaitUntil([&] { return server.Received() == 2; }));
  const std::vector<uint8_t> reply = MakeDatagram(51, "reply");
  // 1508 bytes in all, over the 1200-byte block, yet the first 8 would match the waiting request
  // if the cut-off start were taken for a reply.
  ASSERT_TRUE(server.Push(MakeDatagram(51, std::string(1500, 'x'))));
  ASSERT_TRUE(server.Push(reply));
  ASSERT_TRUE(WaitAnswers(1));
  Settle();
  Drain();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Call, waiting);
  EXPECT_EQ(answers[0].Rcode, ResultCode::Succeeded);
  EXPECT_EQ(answers[0].Bytes, reply);
}

// Runs the same 1500 ms timeout with and without an expected reply. Both requests end in Timeout,
// but only the one that expects a reply adds a report to the routes, so a one-way message can't
// count against the address.
TEST_F(UdpEngineTest, DeadlineEndsRequestAndOnlyRepliesExpectedAreScored) {
  Start();
  ASSERT_NE(RoundTrip(1), nullptr);
  const size_t reportsBefore = routes.Reports().size();  // the round trip's success
  server.SetSilent(true);
  struct Case {
    bool ExpectsReply;
    size_t NewReports;
  };
  for (Case c : {Case{false, 0}, Case{true, 1}}) {
    SCOPED_TRACE(c.ExpectsReply);
    answers.clear();
    const size_t before = routes.Reports().size();
    Request(31, "ping", c.ExpectsReply, 1500)->Send();
    Settle();
    // The count runs on across the cases: 2 after the first request, 3 after the second. Waiting
    // for it makes sure the datagram has left before the clock moves.
    ASSERT_TRUE(WaitUntil([&] { return server.Received() == 1 + (c.ExpectsReply ? 2 : 1); }));
    Advance(1000);  // 1000 ms after sending: not yet
    Drain();
    EXPECT_TRUE(answers.empty());
    // The next step brings the total to 2000 ms, past the 1500 ms limit.
    ASSERT_TRUE(AdvanceUntil([&] { return !answers.empty(); }, 2));
    EXPECT_EQ(answers[0].Rcode, ResultCode::Timeout);
    EXPECT_EQ(answers[0].ErrorMsg, "Timeout");
    EXPECT_EQ(routes.Reports().size() - before, c.NewReports);
  }
  EXPECT_GE(reportsBefore, 1u);
}

TEST_F(UdpEngineTest, TimeoutIsRetriedWhileRetriesAreLeft) {
  Start();
  ASSERT_NE(RoundTrip(1), nullptr);
  server.SetSilent(true);
  // A 500 ms timeout with one retry: the request goes out twice, and only the second timeout is
  // handed to the test. Were the first one delivered too, the wait would end with just two
  // datagrams at the server.
  Request(41, "ping", true, 500, 1)->Send();
  ASSERT_TRUE(AdvanceUntil([&] { return answers.size() == 2; }, 6));
  EXPECT_EQ(answers[1].Rcode, ResultCode::Timeout);
  EXPECT_EQ(server.Received(), 3);  // the first round trip, then 41 twice
}

TEST_F(UdpEngineTest, ThreeConsecutiveFailuresCloseTheChannelAndANewSocketIsUsed) {
  Start();
  ASSERT_NE(RoundTrip(1), nullptr);
  const uint16_t firstPort = server.ClientPorts().back();
  server.SetSilent(true);
  // One request at a time, each waited for, so the failures are reported in a row. The round
  // trip's success left the count at 0; ids 2, 3 and 4 bring it to 3, where Report returns true.
  for (uint64_t id = 2; id <= 4; ++id) {
    const size_t before = answers.size();
    Request(id, "ping", true, 500)->Send();
    ASSERT_TRUE(AdvanceUntil([&] { return answers.size() > before; }, 4));
    EXPECT_EQ(answers.back().Rcode, ResultCode::Timeout);
  }
  server.SetSilent(false);
  const UdpAnswer* a = RoundTrip(5);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Rcode, ResultCode::Succeeded);
  // The source port the server sees stands for the client's socket, so a different port means that
  // a new one was opened.
  EXPECT_NE(server.ClientPorts().back(), firstPort);
}

// The counterpart of the test above: two timeouts leave the failure count at 2, below the limit of
// 3, so the next request must leave from the same source port.
TEST_F(UdpEngineTest, TwoFailuresKeepTheChannel) {
  Start();
  ASSERT_NE(RoundTrip(1), nullptr);
  const uint16_t firstPort = server.ClientPorts().back();
  server.SetSilent(true);
  for (uint64_t id = 2; id <= 3; ++id) {
    const size_t before = answers.size();
    Request(id, "ping", true, 500)->Send();
    ASSERT_TRUE(AdvanceUntil([&] { return answers.size() > before; }, 4));
  }
  server.SetSilent(false);
  ASSERT_NE(RoundTrip(4), nullptr);
  EXPECT_EQ(server.ClientPorts().back(), firstPort);
}

TEST_F(UdpEngineTest, NewBestAddressReconnectsAfterTheNextDatagramOrRebuildsTheChannel) {
  Start();
  for (bool datagramArrives : {true, false}) {
    SCOPED_TRACE(datagramArrives);
    const std::string url = datagramArrives ? "udp://a.example:7000" : "udp://b.example:7000";
    // Each case has its own servers and url. As the url is the channel key, the second case can't
    // reuse the channel of the first.
    UdpEchoServer first, second;
    routes.Route(url, first.Port());
    answers.clear();
    Request(1, "ping", true, 0, 0, url)->Send();
    ASSERT_TRUE(AdvanceUntil([&] { return answers.size() == 1; }, 4));
    const int made = transport.ChannelsMade();

    // The channel is still connected to the first server; only the route changes. The engine
    // learns of it when the next request looks for a channel.
    routes.Route(url, second.Port());
    Request(2, "ping", true, 0, 0, url)->Send();  // asks for the reconnect and waits
    Settle();
    if (datagramArrives) {
      // This datagram comes from the old address and lets the receiving channel move on to the
      // reconnect. In the other case nothing arrives, and the channel has to be replaced once
      // engine time has passed.
      ASSERT_TRUE(first.Push(MakeDatagram(0, "wake")));
    }
    ASSERT_TRUE(AdvanceUntil([&] { return second.Received() > 0; }, 4));
    // With the wake-up datagram there are three answers: request 1, the pushed datagram and
    // request 2. Without it there are two.
    ASSERT_TRUE(WaitUntil([&] { return Drain(), answers.size() >= (datagramArrives ? 3u : 2u); }));
    EXPECT_EQ(answers.back().Call, ctxs.back().get());
    EXPECT_EQ(answers.back().Rcode, ResultCode::Succeeded);
    EXPECT_EQ(answers.back().Bytes, Echo(2, "ping"));
    // Request 2 must never reach the old address, not even while the reconnect is pending.
    EXPECT_EQ(first.Received(), 1);
    // A reconnect keeps the channel; an overdue one is closed and rebuilt.
    EXPECT_EQ(transport.ChannelsMade(), datagramArrives ? made : made + 1);
  }
}

TEST_F(UdpEngineTest, RouteErrorFailsAtOnceAndAnIpv6AddressEndsUnavailable) {
  Start();
  routes.Unroute(kUrl, "Host not found");
  Request(51)->Send();
  // Waits without moving the clock, which shows that a resolution error is not held until the next
  // second.
  ASSERT_TRUE(WaitAnswers(1));
  EXPECT_EQ(answers[0].Rcode, ResultCode::Except);
  EXPECT_EQ(answers[0].ErrorMsg, "Host not found");

  // The channels are IPv4: connecting to ::1 fails, the channel is closed and
  // rebuilt, and the request never finds a connected one.
  routes.Route(kUrl, server.Port(), "::1");
  // Route also cleared the stored error, so this request gets past the resolution check and fails
  // on the connection instead.
  auto* ctx = Request(52, "ping", true, 0, -6);
  ctx->Send();
  ASSERT_TRUE(AdvanceUntil([&] { return answers.size() == 2; }, 5));
  EXPECT_EQ(answers[1].Rcode, ResultCode::Unavailable);
  EXPECT_EQ(answers[1].ErrorMsg, "Network is not available");
  EXPECT_EQ(server.Received(), 0);
}

TEST_F(UdpEngineTest, ManyRequestsInFlightEachFinishOnce) {
  Start();
  // Brings the channel up first, so the burst below can go out and be answered without any engine
  // time passing.
  ASSERT_NE(RoundTrip(1), nullptr);
  answers.clear();
  constexpr uint64_t kCount = 200;
  for (uint64_t id = 100; id < 100 + kCount; ++id) Request(id, "load")->Send();
  ASSERT_TRUE(WaitAnswers(kCount));
  // A request that finished twice would post its extra answer in this interval and break the exact
  // count.
  Settle();
  Drain();
  ASSERT_EQ(answers.size(), kCount);
  std::vector<int> seen(kCount, 0);
  for (const UdpAnswer& a : answers) {
    ASSERT_NE(a.Call, nullptr);
    EXPECT_EQ(a.Rcode, ResultCode::Succeeded);
    // The expected bytes are built from the id of the answer's own request, so a reply given to
    // the wrong one fails here even if the total is right.
    EXPECT_EQ(a.Bytes, Echo(a.Call->MessageId, "load"));
    ++seen[a.Call->MessageId - 100];
  }
  for (int n : seen) EXPECT_EQ(n, 1);
}

TEST_F(UdpEngineTest, ShutdownWithOpenChannelsEndsTheirLoops) {
  Start();
  ASSERT_NE(RoundTrip(1), nullptr);
  server.SetSilent(true);
  Request(2)->Send();  // running when the client stops
  Settle();
  // One loop for the single channel that both requests share.
  EXPECT_EQ(transport.LiveLoops(), 1);
  client->Shutdown();
  // Checked as soon as Shutdown returns, with no wait: the loops must have ended by then. The
  // aborted request's answer can still be drained afterwards.
  EXPECT_EQ(transport.LiveLoops(), 0);
  Drain();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].Rcode, ResultCode::Abort);
  EXPECT_EQ(answers[1].ErrorMsg, "Release netlib");
}

}  // namespace
}  // namespace NetLibTest

namespace NetLibTest {
namespace {

// The client's own UDP transport routes through its DnsCache: an address
// literal resolves at once, and the request goes out once the channel is up.
TEST(UdpBuiltInTransport, RoutesThroughTheDnsCache) {
  FakeClock clock;
  clock.Install();
  UdpEchoServer server;
  {
    // The inner scope destroys the client before the fake clock is uninstalled and before the
    // server goes away.
    NetLib::NetworkClient client;
    client.SetWaitSliceMs(2);
    client.SetParseMessageId([](NetLib::BufferBlock* b) { return b ? DatagramId(b->Valid()) : 0; });
    const std::string url = "udp://127.0.0.1:" + std::to_string(server.Port());
    client.LoadUriConfig(url, nullptr);
    client.Startup();
    NetLib::UdpRequestCtx ctx;
    ctx.MessageId = 5;
    ctx.Url = url;
    // Non-null, as in the fixture's Request, where it marks a request that expects a reply.
    ctx.UserCtx = &ctx;
    ctx.SetData(std::make_shared<std::vector<uint8_t>>(MakeDatagram(5, "hello")));
    ctx.Send();
    std::vector<std::pair<NetLib::ResultCode, std::vector<uint8_t>>> got;
    const bool answered = WaitUntil([&] {
      // The wait drives the engine itself: each poll adds 100 ms of engine time, so ten polls make
      // up the second a new channel may need.
      clock.Advance(100);
      client.HandleUdpResponse([&](NetLib::UdpResponseCtx* r) {
        std::vector<uint8_t> bytes;
        if (r->Datagrams) bytes.assign(r->Datagrams->Valid().begin(), r->Datagrams->Valid().end());
        got.emplace_back(r->Rcode, std::move(bytes));
        r->Release();
      });
      return !got.empty();
    });
    ASSERT_TRUE(answered);
    EXPECT_EQ(got[0].first, NetLib::ResultCode::Succeeded);
    EXPECT_EQ(DatagramId(got[0].second), 5u);
    client.Shutdown();
  }
  FakeClock::Uninstall();
}

}  // namespace
}  // namespace NetLibTest

namespace NetLibTest {
namespace {

// The receiver may judge a delivered reply bad; releasing it counts that verdict.
TEST_F(UdpEngineTest, ReceiverVerdictIsCountedOnRelease) {
  Start();
  ASSERT_NE(RoundTrip(1), nullptr);
  const size_t before = routes.Reports().size();
  Request(2)->Send();
  bool released = false;
  ASSERT_TRUE(WaitUntil([&] {
    // Handled here and not through Drain, which would release the response before a verdict could
    // be set.
    client->HandleUdpResponse([&](NetLib::UdpResponseCtx* r) {
      if (r->ReqCtx) {
        // Has to be set before Release, which passes the verdict on to the routes.
        r->Report.Rcode = NetLib::ResultCode::Except;  // content did not parse
        released = true;
      }
      r->Release();
    });
    return released;
  }));
  // Two more reports are due: the success of the request itself, then the receiver's verdict. They
  // are waited for because Report runs on the network thread.
  ASSERT_TRUE(WaitUntil([&] { return routes.Reports().size() == before + 2; }));
  const auto reports = routes.Reports();
  EXPECT_EQ(reports[before].Rcode, NetLib::ResultCode::Succeeded);  // the request's own outcome
  EXPECT_EQ(reports[before + 1].Rcode, NetLib::ResultCode::Except);
  EXPECT_EQ(reports[before + 1].Msg, "");
}

}  // namespace
}  // namespace NetLibTest
