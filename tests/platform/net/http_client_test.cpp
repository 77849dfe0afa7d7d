// Real loopback exchanges through HttpClient, driven step by step like the
// network engine drives them.
#include "platform/net/http_client.h"
#include "platform/settings.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <span>
#include <thread>
#include <vector>

#include "support/http_exchange.h"
#include "support/loopback_http_server.h"
#include "support/test_ca.h"

namespace {

using platform::net::HttpClient;
using platform::net::HttpClientOptions;
using platform::net::HttpErrorStatus;
using tembra::test::ExchangeRequest;
using tembra::test::HttpExchange;
using tembra::test::LoopbackHttpServer;
using tembra::test::PatternBody;
using tembra::test::RunExchange;

// One loopback server serves the whole suite, while the client is a member and so new for each
// test, with no connections yet. Tests that compare request or connection counts rely on both:
// SetUp resets the server's counters, and no connection of an earlier test can be reused.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackHttpServer();
    server_->Start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->ResetCounters(); }

  static std::string Url(const std::string& path) { return server_->BaseUrl() + path; }
  static ExchangeRequest Get(const std::string& path) {
    ExchangeRequest r;
    r.url = Url(path);
    return r;
  }

  // Gets `transfer`'s response through `cb` (which sets `got`) and waits until
  // `bytes` of its body are at hand; `op` is then the response's operation,
  // for the reads that follow. False, with the failure reported, otherwise.
  static bool ResponseWithBodyAtHand(platform::net::HttpTransfer& transfer, size_t bytes, platform::ManualResetEvent& got,
                                     const platform::net::AsyncCallback& cb, platform::net::AsyncOp*& op) {
    // The reset has to come before the Begin call: the callback may run on the client's thread
    // before Begin returns, and a later reset would wipe out its signal.
    got.Reset();
    op = transfer.BeginGetResponse(cb, nullptr);
    if (!got.Wait(std::chrono::seconds(5))) {
      ADD_FAILURE() << "no response";
      return false;
    }
    EXPECT_EQ(transfer.EndGetResponse(op).Status(), 200);
    // The response completes on its headers, so the body is polled for separately, at most 500
    // times 10 ms, which is 5 seconds. With `bytes` at 0 the loop ends at once.
    for (int i = 0; i < 500 && transfer.Progress().downloadedBytes < static_cast<int64_t>(bytes); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(transfer.Progress().downloadedBytes, static_cast<int64_t>(bytes));
    // HasFailure covers the whole test so far, so a failure reported before this call makes it
    // return false too.
    return !::testing::Test::HasFailure();
  }

  static LoopbackHttpServer* server_;
  HttpClient client_;
};

LoopbackHttpServer* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, BodyArrivesInCallerBlocks) {
  struct Case {
    size_t size;
    std::vector<size_t> blocks;
  };
  // The exchange reads in blocks of 1200 bytes: 2500 bytes come as 1200, 1200 and 100, and an
  // empty body gives no block at all.
  const Case cases[] = {
      {0, {}},
      {1, {1}},
      {1200, {1200}},
      {2500, {1200, 1200, 100}},
  };
  for (const Case& c : cases) {
    auto r = RunExchange(client_, Get("/bytes/" + std::to_string(c.size)));
    SCOPED_TRACE(c.size);
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.description, "OK");
    EXPECT_EQ(r.blocks, c.blocks);
    EXPECT_EQ(r.body, PatternBody(c.size));
  }
}

TEST_F(HttpClientTest, LargeBodyIsWholeAndBufferedDataCompletesInline) {
  // Far more than the client buffers per transfer: reading pauses and resumes the connection.
  auto r = RunExchange(client_, Get("/bytes/3000000"));
  ASSERT_TRUE(r.finished);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.body.size(), 3000000u);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two bodies of three million bytes.
  EXPECT_TRUE(r.body == PatternBody(3000000));
  // Some reads must have been answered from data already buffered, inside the Begin call and
  // without a wait for the connection.
  EXPECT_GT(r.synchronousSteps, 0);
}

TEST_F(HttpClientTest, StatusOutside2xxIsProtocolErrorCarryingTheResponse) {
  auto r = RunExchange(client_, Get("/status/404"));
  ASSERT_TRUE(r.finished);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errorStatus, HttpErrorStatus::ProtocolError);
  EXPECT_EQ(r.error, "The remote server returned an error: (404) Not Found.");
  EXPECT_TRUE(r.errorHasResponse);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.description, "Not Found");
  EXPECT_EQ(r.Header("x-test"), "yes");
  // A refused status hands over status line and headers, but its body is not read. The second half
  // shows that the server does send one for such a path.
  EXPECT_TRUE(r.body.empty());

  // Accepting every status reads the body like any other.
  auto req = Get("/status/503");
  req.acceptAnyStatus = true;
  auto any = RunExchange(client_, req);
  EXPECT_TRUE(any.ok) << any.error;
  EXPECT_EQ(any.status, 503);
  EXPECT_EQ(any.body, "status 503");
}

TEST_F(HttpClientTest, RangeAsksForPartOfTheBody) {
  struct Case {
    int64_t start, end;
    size_t offset, length;
  };
  // Both bounds are inclusive, so 100 to 199 is 100 bytes and 0 to 0 is one byte, not an absent
  // range. An end of -1 leaves the range open: from 100 to the end of 2500 bytes makes 2400.
  const Case cases[] = {{100, 199, 100, 100}, {100, -1, 100, 2400}, {0, 0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end));
    auto req = Get("/bytes/2500");
    req.rangeStart = c.start;
    req.rangeEnd = c.end;
    auto r = RunExchange(client_, req);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, PatternBody(c.length, c.offset));
  }
}

TEST_F(HttpClientTest, CompressedBodiesAreDecoded) {
  for (std::string encoding : {"gzip", "deflate"}) {
    // The server encodes the body whether asked or not, as the Content-Encoding check shows, so
    // decoding must not depend on the request having asked for it.
    for (bool askFor : {false, true}) {
      SCOPED_TRACE(encoding + (askFor ? " asked" : " unasked"));
      auto req = Get("/" + encoding + "/50000");
      if (askFor) req.headers.emplace_back("Accept-Encoding", encoding);
      auto r = RunExchange(client_, req);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.Header("Content-Encoding"), encoding);
      EXPECT_TRUE(r.body == PatternBody(50000));
    }
  }
  // Decoding is always ready, but the header is only sent when the caller sets it.
  auto plain = RunExchange(client_, Get("/headers"));
  EXPECT_EQ(plain.body.find("Accept-Encoding"), std::string::npos) << plain.body;
  auto req = Get("/headers");
  req.headers.emplace_back("Accept-Encoding", "gzip, deflate");
  auto asked = RunExchange(client_, req);
  // The newline in the searched text pins the end of the header line: the caller's value is sent
  // as it is, with nothing appended.
  EXPECT_NE(asked.body.find("Accept-Encoding: gzip, deflate\n"), std::string::npos) << asked.body;
}

TEST_F(HttpClientTest, UploadsReachTheServerWhole) {
  struct Case {
    bool chunked;
    size_t blocks, blockSize;
  };
  // The cases vary how a body is cut as well as its framing: 300 blocks make 360000 bytes in many
  // small steps, while one block hands over 70000 bytes at once.
  const Case cases[] = {{true, 3, 1200}, {false, 3, 1200}, {true, 300, 1200}, {false, 1, 70000}};
  for (const Case& c : cases) {
    SCOPED_TRACE((c.chunked ? "chunked " : "sized ") + std::to_string(c.blocks) + "x" + std::to_string(c.blockSize));
    ExchangeRequest req;
    req.url = Url("/echo");
    req.method = "POST";
    req.chunked = c.chunked;
    std::string expected;
    for (size_t i = 0; i < c.blocks; ++i) {
      // The second argument goes on with the pattern where the previous block ended, offset 1200
      // for the second of the small blocks, so that the blocks together form one continuous body.
      req.body.push_back(PatternBody(c.blockSize, i * c.blockSize));
      expected += req.body.back();
    }
    req.headers.emplace_back("Content-Type", "application/octet-stream");
    auto r = RunExchange(client_, req);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.Header("X-Received-Length"), std::to_string(expected.size()));
    EXPECT_EQ(r.Header("X-Transfer-Encoding"), c.chunked ? "chunked" : "");
    EXPECT_EQ(r.Header("X-Expect"), "");  // never waits for 100-continue
    EXPECT_TRUE(r.body == expected);
  }
}

TEST_F(HttpClientTest, UploadProgressCountsEveryByte) {
  ExchangeRequest req;
  req.url = Url("/echo");
  req.method = "PUT";
  req.body = {PatternBody(5000), PatternBody(700)};
  // The exchange is held here, not run through RunExchange, because its transfer is needed after
  // the end to read the counters.
  HttpExchange exchange(client_, req);
  exchange.Start();
  ASSERT_TRUE(exchange.Wait(std::chrono::seconds(10)));
  ASSERT_TRUE(exchange.Result().ok) << exchange.Result().error;
  auto progress = exchange.Transfer().Progress();
  // The two blocks make 5000 + 700 = 5700 bytes, and the server echoes them, so both directions
  // end on the same count.
  EXPECT_EQ(progress.uploadedBytes, 5700);
  EXPECT_EQ(progress.downloadedBytes, 5700);
}

TEST_F(HttpClientTest, RedirectsAreFollowedUnlessTurnedOff) {
  auto r = RunExchange(client_, Get("/redirect/3"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, PatternBody(16));

  auto req = Get("/redirect/3");
  // With following turned off the first 302 is the final answer. It lies outside 2xx and therefore
  // ends as a ProtocolError, with its Location header still readable.
  req.followRedirects = false;
  auto stopped = RunExchange(client_, req);
  EXPECT_EQ(stopped.errorStatus, HttpErrorStatus::ProtocolError);
  EXPECT_EQ(stopped.status, 302);
  EXPECT_EQ(stopped.Header("Location"), "/redirect/2");
}

TEST_F(HttpClientTest, KeepAliveReusesOneConnection) {
  // The requests run strictly one after another, so the connection is free again each time and ten
  // requests need only one.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(RunExchange(client_, Get("/bytes/10")).ok);
  EXPECT_EQ(server_->RequestCount(), 10);
  EXPECT_EQ(server_->ConnectionCount(), 1);

  server_->ResetCounters();
  auto req = Get("/bytes/10");
  // Each of the three requests has to open a connection of its own, even if the one kept by the
  // loop above is still idle.
  req.keepAlive = false;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(RunExchange(client_, req).ok);
  EXPECT_EQ(server_->ConnectionCount(), 3);
}

TEST_F(HttpClientTest, AtMostEightConnectionsPerServer) {
  std::vector<std::unique_ptr<HttpExchange>> exchanges;
  // All twenty are started before any is waited for. With a limit of eight, eight stall at the
  // server while twelve queue in the client, so they go through in waves of 8, 8 and 4.
  for (int i = 0; i < 20; ++i) {
    exchanges.push_back(std::make_unique<HttpExchange>(client_, Get("/stall/400")));
    exchanges.back()->Start();
  }
  for (auto& e : exchanges) {
    ASSERT_TRUE(e->Wait(std::chrono::seconds(15)));
    EXPECT_TRUE(e->Result().ok) << e->Result().error;
  }
  // Exactly eight is expected, not just at most eight: the limit must also be used in full. Eight
  // connections for twenty requests show that the queued ones took over connections that had
  // become free.
  EXPECT_EQ(server_->MaxConcurrentStalls(), 8);
  EXPECT_EQ(server_->ConnectionCount(), 8);

  // The pool keeps all eight once the burst is over: a second burst reuses them.
  exchanges.clear();
  for (int i = 0; i < 16; ++i) {
    exchanges.push_back(std::make_unique<HttpExchange>(client_, Get("/stall/20")));
    exchanges.back()->Start();
  }
  for (auto& e : exchanges) ASSERT_TRUE(e->Wait(std::chrono::seconds(15)));
  // The counter has not been reset since the first burst, so eight still means that the 16 later
  // requests opened no connection.
  EXPECT_EQ(server_->ConnectionCount(), 8);
}

TEST_F(HttpClientTest, TransfersWaitingForAConnectionStartInOrderOfArrival) {
  HttpClientOptions options;
  // With a single connection transfers have to queue, and the order of the answers is the order in
  // which they were given that connection.
  options.maxConnectionsPerServer = 1;
  HttpClient client(options);
  constexpr int kWaiting = 24;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::mutex mutex;
    std::vector<int> answered;
    platform::ManualResetEvent allAnswered;
    // Declared after the mutex, the list and the event, so the transfers are destroyed first,
    // while everything their callbacks refer to still exists. They have to be kept at all because
    // releasing a transfer cancels its callback.
    std::vector<platform::net::HttpTransferPtr> transfers;
    // The callback copies `index`, a parameter that is gone by the time the callback runs; what it
    // holds by reference lives until the round ends.
    auto start = [&](const std::string& path, int index) {
      transfers.push_back(client.NewTransfer(Url(path)));
      transfers.back()->BeginGetResponse(
          [&, index](platform::net::AsyncOp*) {
            std::lock_guard lock(mutex);
            answered.push_back(index);
            // The 24 queued transfers and the one that holds the connection make 25 answers.
            if (answered.size() == kWaiting + 1) allAnswered.Set();
          },
          nullptr);
    };
    // The server reports the highest number of stalls seen. Without a reset here the wait below
    // would end at once from the second round on, before the connection is really taken.
    server_->ResetCounters();
    start("/stall/200", -1);  // holds the only connection while the others queue up
    for (int i = 0; i < 200 && server_->MaxConcurrentStalls() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < kWaiting; ++i) {
      start("/bytes/" + std::to_string(10 + i), i);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // arrive one by one
    }
    ASSERT_TRUE(allAnswered.Wait(std::chrono::seconds(15)));
    std::vector<int> expected{-1};
    for (int i = 0; i < kWaiting; ++i) expected.push_back(i);
    // The last callback sets the event while it still holds the mutex. Taking the mutex here waits
    // until that callback has left its locked section before the list is read.
    std::lock_guard lock(mutex);
    EXPECT_EQ(answered, expected);
  }
}

TEST_F(HttpClientTest, ClosingAGroupClosesItsConnectionsOnly) {
  // This leaves one idle connection in the pool. The next request must find it still open after a
  // foreign group was closed, hence a count of one.
  ASSERT_TRUE(RunExchange(client_, Get("/bytes/10")).ok);
  client_.CloseConnectionGroup("http://example.invalid:80/");  // another group: no effect
  ASSERT_TRUE(RunExchange(client_, Get("/bytes/10")).ok);
  EXPECT_EQ(server_->ConnectionCount(), 1);

  // A full URL may name the group, because only its scheme, host and port count. Here the idle
  // connection does go, and the next request opens the second one.
  client_.CloseConnectionGroup(server_->BaseUrl() + "/any/path");
  ASSERT_TRUE(RunExchange(client_, Get("/bytes/10")).ok);
  EXPECT_EQ(server_->ConnectionCount(), 2);
}

TEST_F(HttpClientTest, ClosingAGroupEndsItsRunningTransfers) {
  HttpExchange exchange(client_, Get("/stall/3000"));
  exchange.Start();
  // Wait until the server holds the request, bounded.
  for (int i = 0; i < 200 && server_->MaxConcurrentStalls() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The request has reached the server by now, so this closes a connection in use. The given
  // reason ends up, after a fixed opening, in the error of the transfer that was running on it.
  client_.CloseConnectionGroup(server_->BaseUrl(), "Too many consecutive failures");
  ASSERT_TRUE(exchange.Wait(std::chrono::seconds(2)));
  EXPECT_EQ(exchange.Result().errorStatus, HttpErrorStatus::ConnectionClosed);
  EXPECT_EQ(exchange.Result().error, "The underlying connection was closed: Too many consecutive failures");
}

TEST_F(HttpClientTest, AbortEndsAPendingStepWithRequestCanceled) {
  HttpExchange exchange(client_, Get("/stall/3000"));
  exchange.Start();
  for (int i = 0; i < 200 && server_->MaxConcurrentStalls() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The abort comes from a different thread than the one that started the transfer, and it is
  // joined first, so Abort has returned before the result is waited for.
  std::thread([&] { exchange.Abort(); }).join();
  ASSERT_TRUE(exchange.Wait(std::chrono::seconds(2)));
  EXPECT_EQ(exchange.Result().errorStatus, HttpErrorStatus::RequestCanceled);
  EXPECT_EQ(exchange.Result().error, "The request was aborted: The request was canceled.");
}

TEST_F(HttpClientTest, AbortBeforeStartAndAfterTheEnd) {
  HttpExchange early(client_, Get("/bytes/10"));
  early.Abort();
  early.Start();  // fails inside Begin: no connection is made
  ASSERT_TRUE(early.Wait(std::chrono::seconds(2)));
  EXPECT_EQ(early.Result().errorStatus, HttpErrorStatus::RequestCanceled);

  HttpExchange late(client_, Get("/bytes/10"));
  late.Start();
  ASSERT_TRUE(late.Wait(std::chrono::seconds(5)));
  // A finished exchange keeps its result: a late abort changes neither the success nor the body.
  late.Abort();
  EXPECT_TRUE(late.Result().ok);
  EXPECT_EQ(late.Result().body, PatternBody(10));
  // The count covers both exchanges. One request means that the exchange aborted before its start
  // never reached the server.
  EXPECT_EQ(server_->RequestCount(), 1);
}

TEST_F(HttpClientTest, ResponseIsReadyBeforeAStalledBodyEnds) {
  // The response step completes on the headers, so a caller can time the body from there.
  auto transfer = client_.NewTransfer(Url("/stall-body/3000"));
  platform::ManualResetEvent got;
  platform::net::AsyncCallback cb = [&](platform::net::AsyncOp*) { got.Set(); };
  auto* op = transfer->BeginGetResponse(cb, nullptr);
  ASSERT_TRUE(got.Wait(std::chrono::seconds(2)));
  EXPECT_EQ(transfer->EndGetResponse(op).Status(), 200);
  uint8_t buffer[1200];
  size_t total = 0;
  // The ten bytes may come in several pieces, so reads are added up until all are in. The bound on
  // `i` keeps a read that returns nothing from looping without end.
  for (int i = 0; i < 10 && total < 10; ++i) {
    got.Reset();
    op = transfer->BeginRead(buffer, sizeof buffer, cb, op);
    ASSERT_TRUE(got.Wait(std::chrono::seconds(2)));
    total += transfer->EndRead(op);
  }
  EXPECT_EQ(total, 10u);
  EXPECT_EQ(transfer->Progress().downloadedBytes, 10);
  // Nothing more comes: the next read stays pending until the abort.
  got.Reset();
  op = transfer->BeginRead(buffer, sizeof buffer, cb, op);
  EXPECT_FALSE(got.Wait(std::chrono::milliseconds(200)));
  // The pending read refers to `buffer` and `cb`, which are destroyed before `transfer` when the
  // test returns. It therefore has to be ended and waited for here; EndRead then reports the abort
  // as an exception.
  transfer->Abort();
  ASSERT_TRUE(got.Wait(std::chrono::seconds(2)));
  EXPECT_THROW(transfer->EndRead(op), platform::net::HttpClientError);
}

TEST_F(HttpClientTest, BodyAlreadyReceivedIsTakenWithoutAnOperation) {
  // Under the client's receive limit, so the whole body arrives before anyone reads.
  const size_t size = 50000;
  auto transfer = client_.NewTransfer(Url("/bytes/" + std::to_string(size)));
  platform::ManualResetEvent got;
  platform::net::AsyncCallback cb = [&](platform::net::AsyncOp*) { got.Set(); };
  platform::net::AsyncOp* op = nullptr;
  ASSERT_TRUE(ResponseWithBodyAtHand(*transfer, size, got, cb, op));
  ASSERT_EQ(transfer->Progress().downloadedBytes, static_cast<int64_t>(size));
  // ReadBuffered returns zero as soon as nothing is at hand, which does not tell an ended body
  // from a slow one. The BeginRead after the loop does: on a body still under way it would stay
  // pending.
  std::string body;
  uint8_t buffer[1200];
  while (size_t n = transfer->ReadBuffered(buffer, sizeof buffer)) body.append(reinterpret_cast<char*>(buffer), n);
  EXPECT_TRUE(body == PatternBody(size));
  // Then a read reports the end.
  got.Reset();
  op = transfer->BeginRead(buffer, sizeof buffer, cb, op);
  ASSERT_TRUE(got.Wait(std::chrono::seconds(5)));
  EXPECT_EQ(transfer->EndRead(op), 0u);

  // Not while a read waits; nothing once aborted.
  auto stalled = client_.NewTransfer(Url("/stall-body/3000"));
  ASSERT_TRUE(ResponseWithBodyAtHand(*stalled, 0, got, cb, op));
  // The two ways of reading take turns: bytes at hand are taken directly, and only when there are
  // none does an operation wait for more. No operation is pending at the top of the loop, as
  // ReadBuffered requires.
  for (size_t total = 0; total < 10;) {
    if (size_t n = stalled->ReadBuffered(buffer, sizeof buffer)) {
      total += n;
      continue;
    }
    got.Reset();
    op = stalled->BeginRead(buffer, sizeof buffer, cb, op);
    ASSERT_TRUE(got.Wait(std::chrono::seconds(5)));
    total += stalled->EndRead(op);
  }
  got.Reset();
  op = stalled->BeginRead(buffer, sizeof buffer, cb, op);
  // The next bytes belong to the pending read, so taking them past it is a misuse by the caller
  // and throws, where an empty buffer would merely give zero.
  EXPECT_THROW(stalled->ReadBuffered(buffer, sizeof buffer), std::logic_error);
  stalled->Abort();
  ASSERT_TRUE(got.Wait(std::chrono::seconds(2)));
  EXPECT_THROW(stalled->EndRead(op), platform::net::HttpClientError);
  // With the aborted read ended no operation is pending any more, so the same call now returns
  // zero and does not throw.
  EXPECT_EQ(stalled->ReadBuffered(buffer, sizeof buffer), 0u);
}

// Rooms of a fixed size, as many as the body needs; can stop after some.
class RoomsOf final : public platform::net::HttpTransfer::BufferSink {
 public:
  RoomsOf(size_t size, size_t most = SIZE_MAX) : size_(size), most_(most) {}
  // Offers the unfilled tail of the last room and adds a room only when there is none or the last
  // one is full. With rooms of 4 and 3 bytes filled, the next call offers 1 byte, and after that a
  // new room. An empty span, given once `most_` rooms are full, tells the reader to stop.
  std::span<uint8_t> Room() override {
    if (rooms_.empty() || rooms_.back().size() == used_) {
      if (rooms_.size() == most_) return {};
      rooms_.emplace_back(size_);
      used_ = 0;
    }
    return std::span<uint8_t>(rooms_.back()).subspan(used_);
  }
  // The count applies to the span Room gave last and must not exceed its length; used_ is the fill
  // of the last room only, not of all rooms.
  void Filled(size_t bytes) override { used_ += bytes; }
  std::string Text() const {
    std::string text;
    for (const auto& room : rooms_) text.append(reinterpret_cast<const char*>(room.data()), room.size());
    // Only the last room can be part full, so its unused end is cut off. Ten bytes in rooms of 4
    // fill three rooms with used_ at 2: 12 bytes less 4 - 2 leaves 10.
    if (!rooms_.empty()) text.resize(text.size() - (size_ - used_));
    return text;
  }

 private:
  size_t size_, most_, used_ = 0;
  std::vector<std::vector<uint8_t>> rooms_;
};

TEST_F(HttpClientTest, BodyAtHandFillsASinksRoomsInOneCall) {
  const size_t size = 50000;  // under the receive limit: all of it arrives before anyone reads
  auto transfer = client_.NewTransfer(Url("/bytes/" + std::to_string(size)));
  platform::ManualResetEvent got;
  platform::net::AsyncCallback cb = [&](platform::net::AsyncOp*) { got.Set(); };
  auto* op = transfer->BeginGetResponse(cb, nullptr);
  ASSERT_TRUE(got.Wait(std::chrono::seconds(5)));
  EXPECT_EQ(transfer->EndGetResponse(op).Status(), 200);
  for (int i = 0; i < 500 && transfer->Progress().downloadedBytes < static_cast<int64_t>(size); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(transfer->Progress().downloadedBytes, static_cast<int64_t>(size));

  // A sink that stops after three rooms gets exactly those; the rest stays at hand.
  RoomsOf three(1200, 3);
  // Three rooms of 1200 make 3600 bytes. The sink refuses a fourth room, and the bytes it did not
  // take must not be lost, as the next sink shows.
  EXPECT_EQ(transfer->ReadBuffered(three), 3600u);
  EXPECT_TRUE(three.Text() == PatternBody(3600));
  // The next sink takes everything else in order, the last room part full.
  RoomsOf rest(1200);
  // The remaining 46400 bytes fill 38 rooms and 800 bytes of a 39th. Comparing from offset 3600
  // shows that the second sink goes on exactly where the first one stopped.
  EXPECT_EQ(transfer->ReadBuffered(rest), size - 3600);
  EXPECT_TRUE(rest.Text() == PatternBody(size - 3600, 3600));
  RoomsOf none(1200);
  EXPECT_EQ(transfer->ReadBuffered(none), 0u);
  uint8_t buffer[1200];
  got.Reset();
  op = transfer->BeginRead(buffer, sizeof buffer, cb, op);
  ASSERT_TRUE(got.Wait(std::chrono::seconds(5)));
  EXPECT_EQ(transfer->EndRead(op), 0u);
  // Not while an operation is pending.
  auto stalled = client_.NewTransfer(Url("/stall-body/3000"));
  ASSERT_TRUE(ResponseWithBodyAtHand(*stalled, 10, got, cb, op));
  RoomsOf first(4);
  // Ten bytes are all this body delivers before it stalls; rooms of 4 take them as 4, 4 and 2 in a
  // single call.
  EXPECT_EQ(stalled->ReadBuffered(first), 10u);
  EXPECT_TRUE(first.Text() == PatternBody(10));
  got.Reset();
  op = stalled->BeginRead(buffer, sizeof buffer, cb, op);
  EXPECT_THROW(stalled->ReadBuffered(none), std::logic_error);
  stalled->Abort();
  ASSERT_TRUE(got.Wait(std::chrono::seconds(2)));
  EXPECT_THROW(stalled->EndRead(op), platform::net::HttpClientError);
}

TEST_F(HttpClientTest, ConsecutiveOperationsHaveDistinctHandles) {
  auto transfer = client_.NewTransfer(Url("/bytes/3000"));
  platform::ManualResetEvent got;
  platform::net::AsyncCallback cb = [&](platform::net::AsyncOp*) { got.Set(); };
  auto* first = transfer->BeginGetResponse(cb, nullptr);
  ASSERT_TRUE(got.Wait(std::chrono::seconds(5)));
  EXPECT_EQ(transfer->EndGetResponse(first).Status(), 200);
  got.Reset();
  uint8_t buffer[100];
  // The finished first operation is passed as the state of the second. Callers do this to keep
  // hold of the earlier result, so the client must not use the same object for both: the second
  // operation would then be its own state.
  auto* second = transfer->BeginRead(buffer, sizeof buffer, cb, first);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->State(), first);
  ASSERT_TRUE(got.Wait(std::chrono::seconds(5)));
  EXPECT_GT(transfer->EndRead(second), 0u);
}

TEST_F(HttpClientTest, ReleasingWithAPendingStepCancelsItsCallback) {
  // Declared outside the block that releases the transfer, so that a callback arriving too late
  // would still find the counter and be seen in the final check.
  std::atomic<int> calls{0};
  {
    auto transfer = client_.NewTransfer(Url("/stall/2000"));
    transfer->BeginGetResponse([&](platform::net::AsyncOp*) { ++calls; }, nullptr);
    for (int i = 0; i < 200 && server_->MaxConcurrentStalls() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The next transfer reuses the released one; the old callback never runs.
  ASSERT_TRUE(RunExchange(client_, Get("/bytes/10")).ok);
  EXPECT_EQ(calls.load(), 0);
}

// Drives client from this thread until exchange finishes or 10 s pass.
bool DriveUntilFinished(HttpClient& client, HttpExchange& exchange) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Drive does the work that is ready, and the steps of the exchange run inside it on this
    // thread. The wait of zero after it only looks whether the exchange is done, and the sleep is
    // capped at 50 ms so that the deadline keeps being checked.
    client.Drive();
    if (exchange.Wait(std::chrono::milliseconds(0))) return true;
    client.WaitForActivity(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(HttpClientTest, AfterTakingOverOnlyTheCallerDrivesTransfers) {
  // Under way on the client's own thread when the caller takes over: it carries on.
  HttpExchange started(client_, Get("/bytes/3000000"));
  started.Start();
  client_.TakeOverDriving();
  client_.TakeOverDriving();  // a second call does nothing
  ASSERT_TRUE(DriveUntilFinished(client_, started));
  ASSERT_TRUE(started.Result().ok) << started.Result().error;
  EXPECT_TRUE(started.Result().body == PatternBody(3000000));

  // A new transfer waits until the caller drives it; its steps then run on the caller's thread.
  HttpExchange later(client_, Get("/bytes/2500"));
  later.Start();
  EXPECT_FALSE(later.Wait(std::chrono::milliseconds(200)));
  // The one request is that of the first exchange: the second has been started, but nothing is
  // sent for it until this thread drives.
  EXPECT_EQ(server_->RequestCount(), 1);
  ASSERT_TRUE(DriveUntilFinished(client_, later));
  EXPECT_TRUE(later.Result().ok) << later.Result().error;
  EXPECT_EQ(later.Result().blocks, (std::vector<size_t>{1200, 1200, 100}));
}

TEST_F(HttpClientTest, WakeupEndsTheDriversWait) {
  client_.TakeOverDriving();
  // Works off whatever taking over has left to do, so that the wait below really sleeps.
  client_.Drive();
  const auto start = std::chrono::steady_clock::now();
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client_.Wakeup();
  });
  client_.WaitForActivity(std::chrono::seconds(30));
  waker.join();
  // A missed wakeup would let the wait run its full 30 seconds. Half of that as the limit tells
  // the two apart and still leaves a slow machine plenty of time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// A driver that sleeps on its own event while the client is idle: posts from
// other threads must reach it through the hook, not through libcurl's wait.
TEST_F(HttpClientTest, WakeHookCarriesPostsFromOtherThreads) {
  // Non-blocking, because the loop below reads the event in every turn, whether or not a wake was
  // written since the last one.
  int event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(event, 0);
  std::atomic<int> wakes{0};
  client_.TakeOverDriving([&] {
    ++wakes;
    const uint64_t one = 1;
    // Each write adds one to the event's counter and a single read clears it, so several wakes
    // before the driver looks cost it just one turn.
    EXPECT_EQ(write(event, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  });
  client_.Drive();
  // This is what lets a driver sleep on its own event: with no work there is no transfer for
  // libcurl to watch, and only a post from outside can change that.
  EXPECT_FALSE(client_.HasWork());

  HttpExchange exchange(client_, Get("/bytes/2500"));
  std::thread([&] { exchange.Start(); }).join();
  // The posting thread has been joined, so a wake still missing at this point was never sent; no
  // waiting is needed to check for it.
  EXPECT_GE(wakes.load(), 1);
  pollfd ready{event, POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 0), 1);  // the idle driver's sleep would end at once
  EXPECT_TRUE(client_.HasWork());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool finished = false;
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    // The event is drained before Drive, not after it. A post that arrives while Drive runs then
    // leaves the event set and ends the next wait at once; drained afterwards, its wake could be
    // lost.
    uint64_t drained = 0;
    [[maybe_unused]] ssize_t n = read(event, &drained, sizeof drained);
    client_.Drive();
    finished = exchange.Wait(std::chrono::milliseconds(0));
    // The event goes along into the wait, since posts are announced through the hook: a write to
    // it has to end a sleep on the client's sockets too.
    if (!finished && client_.HasWork()) client_.WaitForActivity(std::chrono::milliseconds(50), event);
  }
  ASSERT_TRUE(finished);
  EXPECT_TRUE(exchange.Result().ok) << exchange.Result().error;
  client_.Drive();
  EXPECT_FALSE(client_.HasWork());  // done: nothing left for libcurl to watch
  close(event);
}

TEST_F(HttpClientTest, RefusedConnectionIsConnectFailure) {
  // A port that was just free and has no listener.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // The port is left at zero, so bind picks a free one and getsockname reads it back, in network
  // byte order. The socket never listens and is closed before the request, so the connection is
  // refused.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  ExchangeRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  auto r = RunExchange(client_, req);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.errorStatus, HttpErrorStatus::ConnectFailure);
  // 7 is libcurl's CURLE_COULDNT_CONNECT.
  EXPECT_EQ(r.curlCode, 7);
  EXPECT_NE(r.error.find("Couldn't connect to server"), std::string::npos) << r.error;
}

TEST_F(HttpClientTest, HostValueIsSentWhileConnectingToTheUrlAddress) {
  auto req = Get("/headers");
  req.host = "svc.tembra.test";
  auto r = RunExchange(client_, req);
  ASSERT_TRUE(r.ok) << r.error;
  // The newline in the searched text shows that no port follows the name: the port of the URL is
  // not added to a Host value that has none.
  EXPECT_NE(r.body.find("Host: svc.tembra.test\n"), std::string::npos) << r.body;
  EXPECT_EQ(server_->ConnectionCount(), 1);
  // A Host value with a port presents that port.
  req.host = "svc.tembra.test:8443";
  r = RunExchange(client_, req);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.body.find("Host: svc.tembra.test:8443\n"), std::string::npos) << r.body;
}

// A URL by name with an address to connect to: libcurl connects there and
// never looks the name up (a name under .invalid resolves nowhere), and the
// server sees the URL's name. Only IP literals are taken as the address.
TEST_F(HttpClientTest, ConnectAddressStandsInForTheNamesLookup) {
  const std::string port = std::to_string(server_->Port());
  ExchangeRequest req;
  req.url = "http://svc.tembra.invalid:" + port + "/headers";
  req.connectAddress = "127.0.0.1";
  for (int i = 0; i < 2; ++i) {  // the second reuses the connection of its name
    auto r = RunExchange(client_, req);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(r.body.find("Host: svc.tembra.invalid:" + port + "\n"), std::string::npos) << r.body;
  }
  EXPECT_EQ(server_->ConnectionCount(), 1);
  // The group is named after the host in the URL, not after the address connected to, so closing
  // it takes the URL's name as well.
  EXPECT_EQ(HttpClient::ConnectionGroupKey(req.url), "http://svc.tembra.invalid:" + port);

  auto transfer = client_.NewTransfer(req.url);
  // In turn a name, an IPv6 address without brackets, brackets around something that is no
  // address, and an empty text. The bracketed form of the second one is accepted below.
  for (const char* bad : {"svc.tembra.invalid", "::1", "[not-an-ip]", ""})
    EXPECT_THROW(transfer->SetConnectAddress(bad), std::invalid_argument) << bad;
  EXPECT_NO_THROW(transfer->SetConnectAddress("[::1]"));
}

TEST_F(HttpClientTest, NotAnHttpUrlIsRejected) {
  EXPECT_THROW(client_.NewTransfer("ftp://127.0.0.1/x"), std::invalid_argument);
  EXPECT_THROW(client_.NewTransfer("not a url"), std::invalid_argument);
  // The key is scheme and host in lower case with the port always written out: path and query are
  // dropped, and a missing port becomes the default of the scheme, 80 in the second case.
  EXPECT_EQ(HttpClient::ConnectionGroupKey("HTTPS://Svc.Example:443/a?b"), "https://svc.example:443");
  EXPECT_EQ(HttpClient::ConnectionGroupKey("http://[::1]/"), "http://[::1]:80");
}

// A method and a header name are tokens (RFC 9110 tchar); anything else would
// reshape the request line or the header, so it is refused while the transfer
// is configured, before anything is sent. So is a URL holding a NUL, which
// libcurl would take only up to the NUL.
TEST_F(HttpClientTest, MethodsAndHeaderNamesAreTokensAndUrlsHoldNoNul) {
  using namespace std::string_literals;
  auto transfer = client_.NewTransfer(Url("/x"));
  // The last entry puts all the punctuation a token may hold between a letter and a digit. Every
  // entry must pass as a header name too, since both follow the same rule.
  for (const char* method : {"GET", "M-SEARCH", "PROPFIND", "X!#$%&'*+-.^_`|~9"}) {
    EXPECT_NO_THROW(transfer->SetMethod(method)) << method;
    EXPECT_NO_THROW(transfer->SetHeader(method, "v")) << method;
  }
  struct Case {
    std::string text, inError;
  };
  // Each text is paired with a piece of the expected message. Positions count bytes from zero, so
  // X-\xC3\xA9 is refused at 2, on the first of the two bytes of its last character. Printable
  // characters are quoted, control and non-ASCII bytes given in hexadecimal.
  const Case refused[] = {
      {"GET X", "a space at position 3"},
      {"X-\xC3\xA9", "byte 0xC3 at position 2"},
      {"X:A", "':' at position 1"},
      {"X/1", "'/' at position 1"},
      {"(X)", "'(' at position 0"},
      {"X\tA", "byte 0x09 at position 1"},
      {"X\x7F", "byte 0x7F at position 1"},
      {"", "is empty"},
      {"X\r\nY", "CR, LF or NUL"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.text);
    for (bool method : {true, false}) {
      try {
        // One table serves both setters, so the message also has to say whether a method or a
        // header name was refused.
        method ? transfer->SetMethod(c.text) : transfer->SetHeader(c.text, "v");
        ADD_FAILURE() << "accepted as a " << (method ? "method" : "header name");
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(method ? "request method" : "header name"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.inError), std::string::npos) << e.what();
      }
    }
  }
  EXPECT_THROW(client_.NewTransfer(Url("/x\0/y"s)), std::invalid_argument);
  EXPECT_THROW(client_.NewTransfer("http://127.0.0.1\0.other/"s), std::invalid_argument);
}

TEST(HttpClientIpv6Test, ServesOverIpv6Loopback) {
  tembra::test::LoopbackServerOptions options;
  // The server listens on the IPv6 loopback address, so the machine has to provide it and the
  // client has to connect over IPv6. The host value is only sent, not looked up.
  options.bindAddress = "::1";
  LoopbackHttpServer server(options);
  server.Start();
  HttpClient client;
  ExchangeRequest req;
  req.url = server.BaseUrl() + "/headers";
  req.host = "v6.tembra.test";
  auto r = RunExchange(client, req);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.body.find("Host: v6.tembra.test\n"), std::string::npos) << r.body;
}

// HTTPS to a chosen IP: the certificate must match the service host, not the IP.
class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Both certificates come from the same authority and differ in their names alone, so when a
    // client that trusts the authority refuses `other_`, it is the name check that refused it.
    auto& ca = tembra::test::TestCa::Shared();
    auto good = ca.Issue({"tembra.test", "svc.tembra.test"});
    auto other = ca.Issue({"other.test"});
    good_ = new LoopbackHttpServer({.tls = true, .certFile = good.certFile, .keyFile = good.keyFile});
    other_ = new LoopbackHttpServer({.tls = true, .certFile = other.certFile, .keyFile = other.keyFile});
    good_->Start();
    other_->Start();
  }
  static void TearDownTestSuite() {
    delete good_;
    delete other_;
  }
  // The URL keeps the server's address, while the host value carries the service name and the
  // port. Certificate check and SNI go by the name alone, without the port.
  static ExchangeRequest To(LoopbackHttpServer* server, const std::string& host) {
    ExchangeRequest r;
    r.url = server->BaseUrl() + "/bytes/3000";
    r.host = host + ":" + std::to_string(server->Port());
    return r;
  }
  // Default options know nothing of the test authority, so a client built without these refuses
  // both servers.
  static HttpClientOptions Trusting() {
    HttpClientOptions o;
    o.extraCaFile = tembra::test::TestCa::Shared().CaFile();
    return o;
  }
  static LoopbackHttpServer* good_;
  static LoopbackHttpServer* other_;
};
LoopbackHttpServer* HttpsTest::good_ = nullptr;
LoopbackHttpServer* HttpsTest::other_ = nullptr;

TEST_F(HttpsTest, CertificateForTheServiceHostIsAccepted) {
  HttpClient client(Trusting());
  auto r = RunExchange(client, To(good_, "svc.tembra.test"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.body, PatternBody(3000));
  EXPECT_EQ(r.blocks, (std::vector<size_t>{1200, 1200, 600}));
  EXPECT_EQ(good_->LastServerName(), "svc.tembra.test");  // SNI names the service, not the IP
}

TEST_F(HttpsTest, CertificateProblemsFailWithCode60) {
  struct Case {
    const char* name;
    LoopbackHttpServer** server;
    std::string host;
    bool trustTestCa;
  };
  // Each case breaks one thing only. The first two trust the issuer but ask for a name the
  // certificate lacks; the third asks for a right name without trusting the issuer. All end in
  // libcurl's code 60, CURLE_PEER_FAILED_VERIFICATION.
  const Case cases[] = {
      {"certificate for another name", &other_, "svc.tembra.test", true},
      {"name not in the certificate", &good_, "wrong.tembra.test", true},
      {"issuer not trusted", &good_, "svc.tembra.test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(c.trustTestCa ? Trusting() : HttpClientOptions{});
    auto r = RunExchange(client, To(*c.server, c.host));
    ASSERT_TRUE(r.finished);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.curlCode, 60) << r.error;
    EXPECT_EQ(r.errorStatus, HttpErrorStatus::TrustFailure);
  }
}

TEST_F(HttpsTest, MissingExtraCaFileLeavesOnlySystemRoots) {
  HttpClientOptions o;
  // A file that is not there does not keep the client from being built; the extra root is simply
  // missing, and the test server is then refused like any other with an unknown issuer.
  o.extraCaFile = "/nonexistent/ca.pem";
  HttpClient client(o);
  auto r = RunExchange(client, To(good_, "svc.tembra.test"));
  EXPECT_EQ(r.curlCode, 60);
}

// libcurl's failures by kind: only a failure of the connection that fits no
// finer status may be taken for a change of the device's network.
TEST(HttpErrorStatusTest, OnlyUnclassifiedConnectionFailuresMayMeanANetworkChange) {
  struct Case {
    CURLcode code;
    HttpErrorStatus status;
    bool networkChange;
  };
  // In the last column only UnknownError and Success give true; a failure with a status of its own
  // already has a known cause. Because Success gives true as well, the answer means something only
  // for a transfer that has failed.
  const Case cases[] = {
      {CURLE_URL_MALFORMAT, HttpErrorStatus::RequestFailure, false},
      {CURLE_OUT_OF_MEMORY, HttpErrorStatus::RequestFailure, false},  // also: a response header too large
      {CURLE_BAD_FUNCTION_ARGUMENT, HttpErrorStatus::RequestFailure, false},
      {CURLE_UNKNOWN_OPTION, HttpErrorStatus::RequestFailure, false},
      {CURLE_WRITE_ERROR, HttpErrorStatus::RequestFailure, false},
      {CURLE_FAILED_INIT, HttpErrorStatus::RequestFailure, false},
      {CURLE_REMOTE_ACCESS_DENIED, HttpErrorStatus::RequestFailure, false},  // not an HTTP failure
      {CURLE_WEIRD_SERVER_REPLY, HttpErrorStatus::ServerProtocolViolation, false},
      {CURLE_BAD_CONTENT_ENCODING, HttpErrorStatus::ServerProtocolViolation, false},
      {CURLE_PEER_FAILED_VERIFICATION, HttpErrorStatus::TrustFailure, false},
      {CURLE_SSL_CONNECT_ERROR, HttpErrorStatus::SecureChannelFailure, false},
      {CURLE_ABORTED_BY_CALLBACK, HttpErrorStatus::RequestCanceled, false},
      {CURLE_COULDNT_RESOLVE_HOST, HttpErrorStatus::NameResolutionFailure, false},
      {CURLE_COULDNT_CONNECT, HttpErrorStatus::ConnectFailure, false},
      {CURLE_SEND_ERROR, HttpErrorStatus::SendFailure, false},
      {CURLE_RECV_ERROR, HttpErrorStatus::ReceiveFailure, false},
      {CURLE_GOT_NOTHING, HttpErrorStatus::ConnectionClosed, false},
      {CURLE_OPERATION_TIMEDOUT, HttpErrorStatus::Timeout, false},
      {CURLE_INTERFACE_FAILED, HttpErrorStatus::UnknownError, true},
      {CURLE_AGAIN, HttpErrorStatus::UnknownError, true},
      {CURLE_OK, HttpErrorStatus::Success, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(curl_easy_strerror(c.code));
    // The verdict is taken from the status, not from the libcurl code, so codes that share a
    // status share the verdict. Moving a code to another status can change both columns.
    const HttpErrorStatus status = platform::net::HttpErrorStatusForCurlCode(c.code);
    EXPECT_EQ(status, c.status) << platform::net::HttpErrorStatusName(status);
    EXPECT_EQ(platform::net::MayMeanNetworkChange(status), c.networkChange);
  }
}

TEST_F(HttpClientTest, OversizedResponseHeaderIsARequestFailure) {
  LoopbackHttpServer odd;
  // A header of 200 * 1024 bytes is more than libcurl accepts, and the transfer fails although the
  // server answered properly. The table above lists the code for it, CURLE_OUT_OF_MEMORY, under
  // the same status.
  odd.Raw().Get("/huge-header", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Huge", std::string(200 * 1024, 'h'));
    res.set_content("ok", "text/plain");
  });
  odd.Start();
  ExchangeRequest request;
  request.url = odd.BaseUrl() + "/huge-header";
  auto r = RunExchange(client_, request);
  ASSERT_TRUE(r.finished);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errorStatus, HttpErrorStatus::RequestFailure) << r.error;
}

// With name lookups off, a redirect is followed only where no name has to be
// looked up: a path, an IP literal, or the very host and port the transfer
// was given an address for. Any other target fails at once as the client's
// own refusal, and nothing is sent to it.
TEST(HttpClientNoLookupTest, RedirectsThatNeedALookupAreRefused) {
  LoopbackHttpServer server;
  std::atomic<int> serverPort{0};  // known once the server has bound
  // Makes a handler that answers with a redirect to `where`. The routes are registered before the
  // server has a port, so the text holds the word PORT, which is replaced when a request arrives.
  auto to = [&](const std::string& where) {
    // The handler outlives the call that made it and so copies `where`. It reads serverPort by
    // reference on a server thread, after the test has set it.
    return [&, where](const httplib::Request&, httplib::Response& res) {
      std::string target = where;
      const size_t at = target.find("PORT");
      // Four characters are replaced, the length of PORT. A target without the word, such as
      // /bytes/4, goes out unchanged.
      if (at != std::string::npos) target.replace(at, 4, std::to_string(serverPort.load()));
      res.status = 302;
      res.set_header("Location", target);
    };
  };
  server.Raw().Get("/to-path", to("/bytes/4"));
  server.Raw().Get("/to-ip", to("http://127.0.0.1:PORT/bytes/4"));
  server.Raw().Get("/to-same-name", to("http://svc.tembra.invalid:PORT/bytes/4"));
  server.Raw().Get("/to-other-name", to("http://elsewhere.tembra.invalid:PORT/bytes/4"));
  server.Raw().Get("/to-other-port", to("http://svc.tembra.invalid:1/bytes/4"));
  // A target that begins with two slashes keeps the scheme but names a new host, so it must not
  // pass as a plain path although it starts like one.
  server.Raw().Get("/to-other-scheme", to("//elsewhere.tembra.invalid/bytes/4"));
  server.Start();
  serverPort = server.Port();
  HttpClientOptions options;
  options.lookUpNames = false;
  HttpClient client(options);
  struct Case {
    const char* path;
    bool followed;
  } cases[] = {{"/to-path", true},         {"/to-ip", true},         {"/to-same-name", true},
               {"/to-other-name", false},  {"/to-other-port", false}, {"/to-other-scheme", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ExchangeRequest req;
    req.url = "http://svc.tembra.invalid:" + std::to_string(server.Port()) + c.path;
    req.connectAddress = "127.0.0.1";
    // The server is shared by all cases, so its count is compared with the value before each one:
    // a followed redirect adds two requests, the redirect and its target, a refused one only the
    // first.
    const int before = server.RequestCount();
    auto r = RunExchange(client, req);
    ASSERT_TRUE(r.finished);
    if (c.followed) {
      EXPECT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.body, PatternBody(4));
      EXPECT_EQ(server.RequestCount(), before + 2);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.errorStatus, HttpErrorStatus::RequestFailure) << r.error;
      EXPECT_NE(r.error.find("Redirect refused"), std::string::npos) << r.error;
      EXPECT_EQ(server.RequestCount(), before + 1);
    }
  }
}

TEST(HttpClientOptionsTest, ExtraCaFileComesFromSettings) {
  auto settings = platform::Settings::FromJson(R"({"HTTP_EXTRA_CA_FILE": "/etc/extra.pem"})");
  EXPECT_EQ(HttpClientOptions::FromSettings(settings).extraCaFile, "/etc/extra.pem");
  EXPECT_EQ(HttpClientOptions::FromSettings(platform::Settings::FromJson("{}")).extraCaFile, "");
  // The fixture above builds its client without options, so its test of eight connections per
  // server depends on this default.
  EXPECT_EQ(HttpClientOptions{}.maxConnectionsPerServer, 8);
}

}  // namespace
