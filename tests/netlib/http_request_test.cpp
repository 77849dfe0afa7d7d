// HTTP requests through the whole engine against loopback servers: placement
// through the DnsCache onto 127.0.0.1 while the server sees the service's name
// "svc.test", the transfer steps, deadlines, aborts and scoring. The engine's
// clock is a fake one moved by the test, so deadlines need no sleeping.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "netlib/dns_cache.h"
#include "netlib/http_ctx.h"
#include "netlib/http_request.h"
#include "netlib/http_transport.h"
#include "netlib/network_client.h"
#include "support/counting_tcp_server.h"
#include "support/loopback_dns_server.h"
#include "support/loopback_http_server.h"
#include "support/test_ca.h"
#include "support/test_request.h"
#include "support/thread_cpu.h"

namespace {
using namespace NetLib;
using NetLibTest::FakeClock;
using NetLibTest::WaitUntil;
using tembra::test::LoopbackHttpServer;
using tembra::test::PatternBody;

// Joins the Valid() part of each block in list order. The blocks stay with the response, and an
// empty list gives an empty string, so this also works on an answer without a body.
std::string BodyText(const HttpResponseCtx& r) {
  std::string out;
  for (const BufferBlock* b = r.Bodys.Head; b; b = b->Next) out.append(b->Valid().begin(), b->Valid().end());
  return out;
}

// Shows how a body was cut into blocks, which BodyText hides by joining them: 2500 bytes give
// {1200, 1200, 100}.
std::vector<int32_t> BlockSizes(const HttpResponseCtx& r) {
  std::vector<int32_t> out;
  for (const BufferBlock* b = r.Bodys.Head; b; b = b->Next) out.push_back(b->Bytes);
  return out;
}

// A loopback port nobody listens on.
int DeadPort() {
  // The port in the zeroed address is 0, so bind lets the kernel pick a free one, and getsockname
  // reads back which. The socket never listens and is closed before returning, so a connection to
  // that port is refused.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // getsockname reads this as the size of the buffer and overwrites it with the size of the
  // address, so it has to be set before the call.
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// One keep-alive exchange on [::1]: answers the first request, then waits (at
// most 10 s) for the client to close the connection.
class KeepAliveServer {
 public:
  // The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns: the kernel holds the connection until Serve accepts it. The port is again
  // picked by the kernel and read back.
  KeepAliveServer() {
    listener_ = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin6_port);
    // Started last, because Serve uses listener_ from its first line.
    thread_ = std::thread([this] { Serve(); });
  }
  // Setting stop_ ends a running wait within one 20 ms slice. The thread is joined before the
  // listener is closed, since it may still be polling that descriptor.
  ~KeepAliveServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int Port() const { return port_; }
  bool SawClose() const { return sawClose_.load(); }

 private:
  // Waits in slices of 20 ms so that stop is noticed quickly; 10000 ms makes at most 500 slices.
  // False means the time ran out or stop was set. True only means that poll reported something,
  // which includes a closed or broken connection, so the caller must look at what recv returns.
  static bool Readable(int fd, std::atomic<bool>& stop, int maxMs) {
    for (int waited = 0; waited < maxMs && !stop; waited += 20) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  // Serves exactly one connection: accept, read the request head, answer, then wait for the
  // client's next move. Each blocking call on a socket comes after Readable, so the destructor is
  // not held up by a silent client.
  void Serve() {
    if (!Readable(listener_, stop_, 10000)) return;
    const int conn = ::accept(listener_, nullptr, nullptr);
    std::string request;
    char buf[1024];
    // The blank line ends the request head and may arrive split over several reads, so the search
    // runs over all the text collected so far. A request body is not waited for.
    while (request.find("\r\n\r\n") == std::string::npos && Readable(conn, stop_, 10000)) {
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // Content-Length tells the client where the body ends, so the server need not close the
    // connection to mark it. Without a "Connection: close" header an HTTP/1.1 client may keep the
    // connection for reuse.
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    ::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
    // recv gives 0 only when the peer has closed its side in order. Further data, an error, or no
    // event within the time leaves sawClose_ false.
    if (Readable(conn, stop_, 10000) && ::recv(conn, buf, sizeof buf, 0) == 0) sawClose_ = true;
    ::close(conn);
  }

  int listener_ = -1;
  int port_ = 0;
  // Both flags cross threads: the destructor sets stop_ for the serving thread, and the serving
  // thread sets sawClose_ for the test.
  std::atomic<bool> stop_{false}, sawClose_{false};
  std::thread thread_;
};

// Header names compare without case on both contexts; the request keeps the
// spelling and order of the first set.
TEST(HttpHeadersTest, NamesCompareWithoutCase) {
  HttpRequestCtx req;
  req.SetHeader("Content-Type", "a");
  req.SetHeader("X-B", "1");
  // Replaces the value stored under the first spelling, so there are still two headers, and the
  // order list keeps "Content-Type" in first place.
  req.SetHeader("content-type", "b");
  EXPECT_EQ(req.Headers.size(), 2u);
  EXPECT_EQ(req.HeaderOrder, (std::vector<std::string>{"Content-Type", "X-B"}));
  EXPECT_EQ(req.Headers.count("Content-Type"), 1u);
  for (const char* name : {"Content-Type", "content-type", "CONTENT-TYPE"}) {
    EXPECT_TRUE(req.HasHeader(name)) << name;
    EXPECT_EQ(req.GetHeader(name), "b") << name;
  }
  EXPECT_TRUE(req.HasHeader("x-b"));
  // Only whole names match: neither a longer name here nor the prefix "Content" below finds a
  // header.
  EXPECT_FALSE(req.HasHeader("X-Bb"));
  EXPECT_EQ(req.GetHeader("Content"), "");

  HttpResponseCtx resp;
  for (int use = 0; use < 2; ++use) {  // the second use reuses the first's storage
    SCOPED_TRACE(use);
    resp.SetHeader("Content-Type", "text/plain");
    resp.SetHeader("process-time", "35");
    resp.SetHeader("CONTENT-TYPE", "text/html");
    EXPECT_EQ(resp.Headers.size(), 2u);
    EXPECT_EQ(resp.GetHeader("content-type"), "text/html");
    EXPECT_EQ(resp.GetHeader("Process-Time"), "35");
    EXPECT_EQ(resp.GetHeader("X-None"), "");
    // After Clear the old value must not be found, although its storage may be kept for the next
    // round.
    resp.Clear();
    EXPECT_EQ(resp.GetHeader("content-type"), "");
  }
}

// The kinds of error that end a transfer: which of them arm the
// network-change check, and which speak against the host the request went to
// (only failures of the connection or of the server's answer do).
TEST(HttpFailureKindsTest, WhichArmTheNetworkCheckAndWhichCountAgainstTheHost) {
  using platform::net::HttpClientError;
  using platform::net::HttpErrorStatus;
  // The two verdicts are independent: an unclassified failure arms the check and counts against
  // the host, a refused connection only counts, and a cancelled request does neither.
  struct Case {
    const char* what;
    std::exception_ptr error;
    bool armed, counted;
  };
  // Both helpers wrap the error as an exception_ptr, the form the two classifiers take. Every
  // client error carries the same text "x", so only its status can tell these cases apart.
  auto client = [](HttpErrorStatus status) { return std::make_exception_ptr(HttpClientError(status, "x")); };
  // Taking the error by its own type matters, since make_exception_ptr stores a copy of the static
  // type: through a base class reference the invalid_argument cases would be cut down to the base.
  auto local = [](auto error) { return std::make_exception_ptr(error); };
  const Case cases[] = {
      {"no error", nullptr, false, false},
      {"unclassified connection failure", client(HttpErrorStatus::UnknownError), true, true},
      {"failure with the success status", client(HttpErrorStatus::Success), true, true},
      {"malformed URL, bad argument, out of memory", client(HttpErrorStatus::RequestFailure), false, false},
      {"status outside 2xx", client(HttpErrorStatus::ProtocolError), false, true},
      {"undecodable answer", client(HttpErrorStatus::ServerProtocolViolation), false, true},
      {"refused connection", client(HttpErrorStatus::ConnectFailure), false, true},
      {"connection reset while sending", client(HttpErrorStatus::SendFailure), false, true},
      {"connection reset while receiving", client(HttpErrorStatus::ReceiveFailure), false, true},
      {"connect timed out", client(HttpErrorStatus::Timeout), false, true},
      {"certificate refused", client(HttpErrorStatus::TrustFailure), false, true},
      {"TLS handshake failed", client(HttpErrorStatus::SecureChannelFailure), false, true},
      {"aborted", client(HttpErrorStatus::RequestCanceled), false, false},
      {"connection group closed", client(HttpErrorStatus::ConnectionClosed), false, true},
      {"CR, LF or NUL in a header", local(std::invalid_argument("A header name holds a CR, LF or NUL character")),
       false, false},
      {"method not a token", local(std::invalid_argument("The request method is not an HTTP token")), false, false},
      {"unparsable header value", local(std::invalid_argument("Invalid Range header")), false, false},
      {"not an http URL", local(std::invalid_argument("not an http or https URL")), false, false},
      {"download file not writable", local(std::runtime_error("cannot write /data/f.part")), false, false},
      {"anything else", std::make_exception_ptr(42), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HttpRequest::ArmsNetworkCheck(c.error), c.armed) << c.what;
    EXPECT_EQ(HttpRequest::CountsAgainstHost(c.error), c.counted) << c.what;
  }
}

// Runs a real engine against a loopback DNS server, a loopback HTTP server and a fake clock. SetUp
// configures the client but does not start it: a test first loads its URLs, then calls Startup,
// mostly through Start or StartWith. Requests are kept in ctxs and responses in answers, so the
// raw pointers handed to a test stay usable while it runs.
class HttpEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake clock goes in before the client is built, and TearDown takes it out only after the
    // client is gone, so the engine lives on one clock throughout.
    clock.Install();
    dns.AddRecord("svc.test", *platform::net::IpAddress::Parse("127.0.0.1"));
    dns.Start();
    server.Start();
    client = std::make_unique<NetworkClient>();
    client->SetWaitSliceMs(2);
    platform::net::ResolverOptions resolver;
    resolver.servers = dns.ServerSpec();
    // Without this an entry in the machine's own hosts file could answer for svc.test in place of
    // the loopback DNS server.
    resolver.useHostsFile = false;
    client->DnsCacher.SetResolverOptions(resolver);
    platform::net::HttpClientOptions http;
    // Makes the client accept certificates issued by the test CA, which the HTTPS tests rely on.
    http.extraCaFile = tembra::test::TestCa::Shared().CaFile();
    client->GetHttpChannelTransport().SetOptions(http);
  }
  void TearDown() override {
    client.reset();
    FakeClock::Uninstall();
  }

  std::string Service(int port, const char* scheme = "http") {
    return std::string(scheme) + "://svc.test:" + std::to_string(port);
  }
  // Loads the service URL and seeds its address, then starts the engine.
  void StartWith(const std::string& base) {
    client->LoadUriConfig(base + "/", nullptr);
    // With the address seeded, a request can be placed without a DNS lookup.
    // UnconfiguredUrlWaitsForResolution leaves this step out on purpose.
    client->SetDemainIp("svc.test", {"127.0.0.1"});
    client->Startup();
  }
  void Start() { StartWith(Service(server.Port())); }

  // Only prepares the request: the test can still add headers, callbacks and limits before it
  // calls Send. The vector holds pointers, so a context keeps its address when later requests make
  // the vector grow.
  HttpRequestCtx* Request(const std::string& url, const char* method = "GET") {
    auto c = std::make_unique<HttpRequestCtx>();
    c->MessageId = client->GetMessageId();
    c->Url = url;
    c->Method = method;
    ctxs.push_back(std::move(c));
    return ctxs.back().get();
  }
  HttpRequestCtx* Get(const std::string& path) { return Request(Service(server.Port()) + path); }

  // Main thread: the next response (kept until the fixture ends), or null.
  HttpResponseCtx* Answer(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    // The number of responses held on entry marks where the new ones begin. If one poll brings
    // several, only the first is returned; the others stay in answers, but later calls start after
    // them. A test that expects several answers has to allow for that.
    const size_t n = answers.size();
    WaitUntil(
        [&] {
          client->HandleHttpResponse([&](HttpResponseCtx* r) { answers.emplace_back(r); });
          return answers.size() > n;
        },
        timeout);
    return answers.size() > n ? answers[n].get() : nullptr;
  }
  // A refused Send is reported without ending the test, and Answer then waits out its full timeout
  // and returns null. Tests therefore check the pointer before using it.
  HttpResponseCtx* Send(HttpRequestCtx* ctx) {
    EXPECT_TRUE(ctx->Send());
    return Answer();
  }
  // Moves the engine's clock a second at a time until a response arrives.
  HttpResponseCtx* AdvanceUntilAnswer(int maxSeconds, int* seconds = nullptr) {
    // Each step moves the fake clock by one second, then gives the engine up to 300 ms of real
    // time to react. The count stored in seconds is fake time: a 1500 ms deadline, looked at once
    // a second, ends at step 2. Five steps without an answer cost about 1.5 s of real time.
    for (int i = 1; i <= maxSeconds; ++i) {
      clock.Advance(1000);
      if (HttpResponseCtx* r = Answer(std::chrono::milliseconds(300))) {
        if (seconds) *seconds = i;
        return r;
      }
    }
    return nullptr;
  }

  // Responses go back through Release and are not deleted by the test. Releasing is also the
  // moment at which the engine counts the receiver's verdict.
  struct Released {
    void operator()(HttpResponseCtx* r) const { r->Release(); }
  };

  FakeClock clock;
  tembra::test::LoopbackDnsServer dns;
  LoopbackHttpServer server;
  std::vector<std::unique_ptr<HttpRequestCtx>> ctxs;
  std::unique_ptr<NetworkClient> client;
  std::vector<std::unique_ptr<HttpResponseCtx, Released>> answers;  // released before the client goes
};

TEST_F(HttpEngineTest, BodyArrivesInBlocksFromTheChosenAddress) {
  Start();
  HttpResponseCtx* r = Send(Get("/bytes/2500"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Succeeded) << r->ErrorMsg;
  EXPECT_EQ(r->Status, 200);
  EXPECT_EQ(r->Desc, "OK");
  // Blocks hold up to 1200 bytes and only the last may be shorter: 2500 = 1200 + 1200 + 100.
  EXPECT_EQ(BlockSizes(*r), (std::vector<int32_t>{1200, 1200, 100}));
  EXPECT_EQ(r->ContentLength, 2500);
  EXPECT_EQ(BodyText(*r), PatternBody(2500));
  EXPECT_EQ(r->GetHeader("Content-Type"), "application/octet-stream");
  const ReportCtx& report = r->Report;
  ASSERT_NE(report.Channel, nullptr);
  // The report names the address the connection went to, while the Host header checked below still
  // carries the service's name and port.
  EXPECT_EQ(report.GetRealUri(), "http://127.0.0.1:" + std::to_string(server.Port()) + "/bytes/2500");
  EXPECT_EQ(report.DownloadBytes, 2500);
  EXPECT_EQ(report.TimeConnected, report.TimeUploaded);  // no body: both when the response was asked for
  EXPECT_EQ(r->ReqCtx->DownloadProgress.load(), 1.0f);
  EXPECT_EQ(r->ReqCtx->UploadProgress.load(), 1.0f);

  // The server saw the service's name.
  HttpResponseCtx* h = Send(Get("/headers"));
  ASSERT_EQ(h->Rcode, ResultCode::Succeeded);
  EXPECT_NE(BodyText(*h).find("Host: svc.test:" + std::to_string(server.Port())), std::string::npos) << BodyText(*h);
}

TEST_F(HttpEngineTest, WriteCallbackTakesTheBlocksThenNull) {
  Start();
  std::vector<int32_t> seen;
  int ends = 0;
  HttpRequestCtx* ctx = Get("/bytes/2500");
  // The callback receives ownership of each block and has to delete it. A single null call after
  // the last block marks the end of the body.
  ctx->WriteCallback = [&](BufferBlock* b) {
    if (!b) {
      ++ends;
      return;
    }
    seen.push_back(b->Bytes);
    delete b;
  };
  HttpResponseCtx* r = Send(ctx);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Succeeded);
  EXPECT_EQ(seen, (std::vector<int32_t>{1200, 1200, 100}));
  EXPECT_EQ(ends, 1);
  // Blocks given to the callback are not collected in the response as well, yet ContentLength
  // still counts all their bytes.
  EXPECT_TRUE(r->Bodys.IsEmpty());
  EXPECT_EQ(r->ContentLength, 2500);
}

TEST_F(HttpEngineTest, LargeBodiesArriveInFullBlocksInOrder) {
  // Past the transfer's receive limit too, so reading pauses and resumes the
  // connection, and many arrivals are taken at once into several blocks.
  Start();
  // One byte under, exactly at and one byte over a single block, then bodies of many blocks: 1201
  // gives {1200, 1}, 70000 gives 58 full blocks and one of 400, and 300001 gives 250 full blocks
  // and one of 1.
  for (size_t size : {1199u, 1200u, 1201u, 70000u, 300001u}) {
    for (bool callback : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (callback ? " to WriteCallback" : " into Bodys"));
      std::vector<int32_t> sizes;
      std::string body;
      int ends = 0;
      HttpRequestCtx* ctx = Get("/bytes/" + std::to_string(size));
      if (callback) {
        ctx->WriteCallback = [&](BufferBlock* b) {
          if (!b) {
            ++ends;
            return;
          }
          // No block may follow the null that ends the body.
          EXPECT_EQ(ends, 0);
          sizes.push_back(b->Bytes);
          body.append(b->Valid().begin(), b->Valid().end());
          delete b;
        };
      }
      HttpResponseCtx* r = Send(ctx);
      ASSERT_NE(r, nullptr);
      ASSERT_EQ(r->Rcode, ResultCode::Succeeded) << r->ErrorMsg;
      if (!callback) {
        sizes = BlockSizes(*r);
        body = BodyText(*r);
      }
      EXPECT_EQ(ends, callback ? 1 : 0);
      // As many full blocks as fit, then one for the remainder. An exact multiple such as 1200 has
      // no remainder, so an empty last block would fail the test.
      std::vector<int32_t> expected(size / 1200, 1200);
      if (size % 1200) expected.push_back(static_cast<int32_t>(size % 1200));
      EXPECT_EQ(sizes, expected);
      // Compared inside EXPECT_TRUE, so a mismatch does not print two bodies of up to 300 KB.
      EXPECT_TRUE(body == PatternBody(size));
      EXPECT_EQ(r->ContentLength, static_cast<int64_t>(size));
      EXPECT_EQ(r->Report.DownloadBytes, static_cast<int64_t>(size));
      EXPECT_EQ(r->ReqCtx->DownloadProgress.load(), 1.0f);
    }
  }
}

TEST_F(HttpEngineTest, NetworkThreadUsesNoCpuOnceTransfersHaveEnded) {
  // After a burst of requests the thread looks for more work for a moment,
  // then sleeps: its slices of 2 ms find nothing and use next to no CPU.
  Start();
  for (int i = 0; i < 20; ++i) {
    HttpResponseCtx* r = Send(Get("/bytes/64"));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->Rcode, ResultCode::Succeeded) << r->ErrorMsg;
  }
  answers.clear();  // released: nothing of theirs is left to do but their clearing
  // Lets the short search for more work run out before the measurement begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto before = NetLibTest::ThreadCpu(NetLibTest::kNetworkThreadName);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The difference covers 300 ms of real time. A thread that kept spinning would use close to all
  // of it, so the limit of 30 ms leaves room for waking every 2 ms and still catches a busy loop.
  const auto used = NetLibTest::ThreadCpu(NetLibTest::kNetworkThreadName) - before;
  EXPECT_LT(used, std::chrono::milliseconds(30)) << "an idle network thread kept running";
}

TEST_F(HttpEngineTest, TransferStepsRunOnTheNetworkThread) {
  // The network thread drives the HTTP client itself: no other thread runs a step.
  Start();
  // Written in the callbacks and compared only after the response has been handed to the main
  // thread, so the writes are finished by then.
  std::thread::id setUp, blocks, finished;
  HttpRequestCtx* ctx = Get("/bytes/30000");
  ctx->BeginCallback = [&](HttpRequestCtx&) { setUp = std::this_thread::get_id(); };
  ctx->WriteCallback = [&](BufferBlock* b) {
    blocks = std::this_thread::get_id();
    delete b;
  };
  ctx->FinishCallback = [&](HttpResponseCtx&) { finished = std::this_thread::get_id(); };
  HttpResponseCtx* r = Send(ctx);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->Rcode, ResultCode::Succeeded) << r->ErrorMsg;
  // First shows that the set-up ran on some thread other than the test's own; the next two checks
  // tie the body blocks and the finish to that same thread.
  EXPECT_NE(setUp, std::this_thread::get_id());
  EXPECT_EQ(blocks, setUp);
  EXPECT_EQ(finished, setUp);
}

TEST_F(HttpEngineTest, StatusOutside2xxIsDeliveredAtOnce) {
  Start();
  HttpRequestCtx* ctx = Get("/status/404");
  // Retries are allowed here, so the single request counted at the end shows that an answer with a
  // status is final, even an unwelcome one.
  ctx->MaxRetry = 2;
  HttpResponseCtx* r = Send(ctx);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Not2xx);
  EXPECT_EQ(r->Status, 404);
  EXPECT_EQ(r->Desc, "Not Found");
  EXPECT_EQ(r->GetHeader("X-Test"), "yes");
  EXPECT_TRUE(r->Bodys.IsEmpty());
  EXPECT_EQ(r->ContentLength, 0);
  EXPECT_FALSE(r->ErrorMsg.empty());
  EXPECT_EQ(server.RequestCount(), 1);  // never retried
}

TEST_F(HttpEngineTest, RangeHeaderAsksForPartOfTheBody) {
  Start();
  struct Case {
    const char* range;
    size_t offset, length;
  };
  // Both ends of a range are included, so "100-199" is 100 bytes. A missing end runs to the end of
  // the body, 2500 - 100 = 2400 bytes, with or without the dash. An end before the start is
  // dropped, so "300-200" is read from 300 on: 2200 bytes.
  const Case cases[] = {{"100-199", 100, 100}, {"100-", 100, 2400}, {"100", 100, 2400}, {"300-200", 300, 2200}};
  for (const Case& c : cases) {
    HttpRequestCtx* ctx = Get("/bytes/2500");
    ctx->SetHeader("Range", c.range);
    HttpResponseCtx* r = Send(ctx);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Rcode, ResultCode::Succeeded) << c.range << " " << r->ErrorMsg;
    EXPECT_EQ(r->Status, 206) << c.range;
    EXPECT_EQ(BodyText(*r), PatternBody(c.length, c.offset)) << c.range;
  }
  HttpRequestCtx* bad = Get("/bytes/2500");
  // A start that is not a number fails the request with an error naming the header; the range is
  // not silently ignored.
  bad->SetHeader("Range", "x-1");
  HttpResponseCtx* r = Send(bad);
  EXPECT_EQ(r->Rcode, ResultCode::Except);
  EXPECT_NE(r->ErrorMsg.find("Range"), std::string::npos);
}

TEST_F(HttpEngineTest, HeaderTableReachesTheServer) {
  Start();
  HttpRequestCtx* ctx = Get("/headers");
  ctx->SetHeader("User-agent", "tembra-test");
  ctx->SetHeader("Authorization", "Bearer abc");
  ctx->SetHeader("Referer", "http://ref.test/");
  ctx->SetHeader("If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT");
  ctx->SetHeader("Content-type", "text/plain");
  // The engine sets the length from the body it really sends, so a length given by the caller must
  // not get through.
  ctx->SetHeader("Content-length", "999");
  ctx->SetHeader("X-Custom", "v1");
  ctx->SetHeader("Connection", "close");
  ctx->SetHeader("x-CUSTOM", "v2");  // the same header: replaced, sent once
  HttpResponseCtx* r = Send(ctx);
  ASSERT_EQ(r->Rcode, ResultCode::Succeeded) << r->ErrorMsg;
  const std::string seen = BodyText(*r);
  // Several names were set in another spelling, such as "User-agent" and "Content-type", and are
  // expected here in the usual one.
  for (const char* line : {"User-Agent: tembra-test", "Authorization: Bearer abc", "Referer: http://ref.test/",
                           "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT", "Content-Type: text/plain",
                           "X-Custom: v2", "Connection: close"})
    EXPECT_NE(seen.find(line), std::string::npos) << line << "\n" << seen;
  // The given length is not sent (the body's own is); the Host line may hold "999" in its port.
  std::string lower = seen;
  // Lowercased so that the search finds the header in any spelling. The cast is needed because
  // tolower is undefined for negative values other than EOF, which a plain char can hold.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lower.find("content-length: 999"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("v1"), std::string::npos) << seen;
  EXPECT_EQ(r->GetHeader("content-type"), r->GetHeader("Content-Type"));
  EXPECT_FALSE(r->GetHeader("content-type").empty());

  HttpRequestCtx* badDate = Get("/headers");
  // A date that cannot be parsed ends the request with an error naming the header, as an
  // unparsable Range does.
  badDate->SetHeader("Date", "yesterday");
  HttpResponseCtx* e = Send(badDate);
  EXPECT_EQ(e->Rcode, ResultCode::Except);
  EXPECT_NE(e->ErrorMsg.find("Date"), std::string::npos);
}

TEST_F(HttpEngineTest, LineBreaksInHeadersOrMethodAreRefused) {
  Start();
  using namespace std::string_literals;
  // The last field is the text the error has to contain. A bad value is reported under its
  // header's name, a bad name only as "header name", so the injected text is not echoed.
  struct Case {
    std::string method, name, value, inError;
  };
  const Case cases[] = {
      {"GET", "X-A\r\nX-Injected", "1", "header name"},
      {"GET", "X-A", "1\r\nX-Injected: 2", "X-A"},
      {"GET", "X-A", "1\nX-Injected: 2", "X-A"},
      {"GET", "X-A", "1\rX-Injected: 2", "X-A"},
      {"GET", "X-A", "1\0X-Injected: 2"s, "X-A"},
      {"GET", "Content-type", "text/plain\r\nX-Injected: 2", "Content-Type"},
      {"GET", "User-agent", "ua\r\nX-Injected: 2", "User-Agent"},
      {"GET /headers HTTP/1.1\r\nX-Injected: 2\r\n", "X-A", "1", "method"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.inError);
    HttpRequestCtx* ctx = Get("/headers");
    ctx->Method = c.method;
    ctx->SetHeader(c.name, c.value);
    HttpResponseCtx* r = Send(ctx);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Rcode, ResultCode::Except);
    // Status stays 0 because no answer was ever read.
    EXPECT_EQ(r->Status, 0);
    EXPECT_NE(r->ErrorMsg.find("CR, LF or NUL"), std::string::npos) << r->ErrorMsg;
    EXPECT_NE(r->ErrorMsg.find(c.inError), std::string::npos) << r->ErrorMsg;
    EXPECT_EQ(r->ErrorMsg.find("Injected"), std::string::npos) << "the value is not repeated: " << r->ErrorMsg;
  }
  // Counted after all the cases, so a single request slipping through in any of them fails the
  // test.
  EXPECT_EQ(server.RequestCount(), 0);  // nothing was sent
}

// A request that fails for a reason of its own is delivered, once, and never
// taken for a change of the device's network: that would cut and restart every
// connection, and with the engine's default interval restart it forever.
TEST_F(HttpEngineTest, LocalAndProtocolFailuresLeaveTheNetworkCheckAlone) {
  LoopbackHttpServer odd;
  // The answer itself is a valid 200; only the size of its header makes the transfer fail. That
  // puts a failure caused by the server's answer next to the three that are refused locally.
  odd.Raw().Get("/huge-header", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Huge", std::string(200 * 1024, 'h'));
    res.set_content("ok", "text/plain");
  });
  odd.Start();
  StartWith(Service(odd.Port()));
  struct Case {
    const char* what;
    std::string path, header, value;
  };
  const Case cases[] = {
      {"malformed URL", "/a b", "", ""},
      {"200 KB response header", "/huge-header", "", ""},
      {"unparsable Range", "/bytes/10", "Range", "x-1"},
      {"line break in a header", "/bytes/10", "X-A", "1\r\nX-Injected: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequestCtx* ctx = Request(Service(odd.Port()) + c.path);
    if (!c.header.empty()) ctx->SetHeader(c.header, c.value);
    HttpResponseCtx* r = Send(ctx);
    ASSERT_NE(r, nullptr) << "never delivered";
    EXPECT_EQ(r->Rcode, ResultCode::Except);
    EXPECT_FALSE(r->ErrorMsg.empty());
  }
  answers.clear();
  // After Shutdown the network thread no longer changes the configs, so the test can read their
  // fields directly. The other tests that look at scores stop the client first for the same
  // reason.
  client->Shutdown();
  // A network change restarts the connections of every available config.
  ConfigUri* config = client->DnsCacher.Channels.at(DnsCache::KeyOf(Service(odd.Port())))->GetBestConfigUri();
  EXPECT_EQ(config->RestartTime, 0u) << "a network-change restart ran";
  EXPECT_EQ(client->NetworkChecker.State.load(), 0);
}

// Requests refused on this side (by the checks before sending, by libcurl as
// malformed, or for a value that does not parse) say nothing about the
// server: each is delivered once, never retried, and neither it nor the
// receiver's verdict on it moves a score. Counted, three of them would
// restart the service's connections and cut the healthy request in flight.
TEST_F(HttpEngineTest, RefusalsOnOurSideNeverCountAgainstTheHost) {
  using namespace std::string_literals;
  // The healthy request is answered once the refusals are all in.
  std::atomic<bool> arrived{false}, answer{false};
  LoopbackHttpServer gated;
  // The handler reports that the request is in, then holds the answer back until the test lets it
  // go, for at most 10 s. This keeps one healthy transfer in flight while all the refusals happen.
  gated.Raw().Get("/gate", [&](const httplib::Request&, httplib::Response& res) {
    arrived = true;
    WaitUntil([&] { return answer.load(); }, std::chrono::milliseconds(10000));
    res.set_content("late", "text/plain");
  });
  gated.Start();
  const std::string base = Service(gated.Port());
  // Turns on the restarting of connections, so that wrongly counted failures would have a visible
  // effect: a set RestartTime and a cut healthy request.
  client->SetRestartSocket(true);
  StartWith(base);
  HttpRequestCtx* healthy = Request(base + "/gate");
  ASSERT_TRUE(healthy->Send());
  // The refusals may only begin once the healthy request has reached the server; otherwise there
  // would be no connection in use for them to disturb.
  ASSERT_TRUE(WaitUntil([&] { return arrived.load(); }));

  struct Case {
    const char* what;
    std::string method, path, header, value;
    int attempts;  // transfers begun: 0 when refused before one is made
  };
  const Case cases[] = {
      {"line break in a header value", "GET", "/bytes/10", "X-A", "1\r\nX-Injected: 1", 1},
      {"method not a token", "GET X", "/bytes/10", "", "", 1},
      {"header name not a token", "GET", "/bytes/10", "X A", "1", 1},
      {"NUL in the URL", "GET", "/bytes/10\0/x"s, "", "", 0},
      {"malformed URL", "GET", "/a b", "", "", 1},
      {"unparsable Range", "GET", "/bytes/10", "Range", "x-1", 1},
  };
  // One counter per case, atomic because the callback that raises it runs on the network thread.
  std::atomic<int> attempts[std::size(cases)] = {};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    HttpRequestCtx* ctx = Request(base + c.path);
    ctx->Method = c.method;
    // With two retries allowed, a refusal wrongly treated as retryable would be counted three
    // times instead of once.
    ctx->MaxRetry = 2;
    if (!c.header.empty()) ctx->SetHeader(c.header, c.value);
    // The pointer is captured by value, so the callback keeps pointing at its own case's counter
    // after the loop has moved on.
    ctx->FinishCallback = [n = &attempts[i]](HttpResponseCtx&) { ++*n; };
    HttpResponseCtx* r = Send(ctx);
    ASSERT_NE(r, nullptr);
    // If the healthy transfer were cut, its failure would be the next answer to arrive, so
    // checking the context catches that at the case that caused it.
    ASSERT_EQ(r->ReqCtx, ctx) << "the healthy request ended first: " << r->ErrorMsg;
    EXPECT_EQ(r->Rcode, ResultCode::Except);
    EXPECT_FALSE(r->ErrorMsg.empty());
    EXPECT_EQ(attempts[i].load(), c.attempts) << "retried";
    r->Report.Rcode = ResultCode::Except;  // the receiver's verdict, counted when released
  }
  answer = true;
  HttpResponseCtx* late = Answer();
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->ReqCtx, healthy);
  EXPECT_EQ(late->Rcode, ResultCode::Succeeded) << late->ErrorMsg;
  EXPECT_EQ(BodyText(*late), "late");
  // Releases all the responses, which hands in the verdicts set above. The flush that follows
  // makes sure they have been handled before the scores are read.
  answers.clear();
  client->FlushRequests(true)->Wait();  // the releases are handled before the flush
  client->Shutdown();

  ConfigUri* config = client->DnsCacher.Channels.at(DnsCache::KeyOf(base))->GetBestConfigUri();
  EXPECT_EQ(config->RestartTime, 0u) << "the connections were restarted";
  EXPECT_EQ(config->PendingFailure, 0u);
  // The one success belongs to the gated request. None of the six refusals, nor the verdict set on
  // each, may show in these numbers.
  EXPECT_EQ(config->PendingSuccess, 1u);
  EXPECT_EQ(config->Stat.ConsecutiveFailure + config->Stat.TotalFailure, 0u);
  ChannelStatistic* channel = config->GetBestChannel();
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->Stat.ConsecutiveFailure + channel->Stat.TotalFailure, 0u);
  EXPECT_EQ(channel->Stat.ConsecutiveSuccess, 1u);
}

// A method or header name that is not an HTTP token, or a control character
// in the URL (a NUL would cut it unseen), is refused with a message that says
// which; nothing of such a request reaches the wire, and a refused URL is not
// even looked up.
TEST_F(HttpEngineTest, NonTokensAndControlCharactersAreRefusedBeforeAnythingIsSent) {
  using namespace std::string_literals;
  // Counts plain TCP connections, so it would notice a request that connected and then failed
  // before sending a complete head.
  tembra::test::CountingTcpServer wire;
  const std::string base = Service(wire.Port());
  StartWith(base);
  struct Case {
    const char* what;
    // Holds the whole URL, since one case puts its NUL in the host and not in the path.
    std::string method, url, header, inError;
  };
  const Case cases[] = {
      {"space in the method", "GET X", base + "/x", "", "request method is not an HTTP token"},
      {"slash in the method", "GET/1.1", base + "/x", "", "request method is not an HTTP token"},
      {"space in a header name", "GET", base + "/x", "X A", "header name is not an HTTP token"},
      {"non-ASCII header name", "GET", base + "/x", "X-\xC3\xA9", "header name is not an HTTP token"},
      {"colon in a header name", "GET", base + "/x", "X:A", "header name is not an HTTP token"},
      {"NUL in the path", "GET", base + "/x\0/y"s, "", "NUL character"},
      {"NUL in the host", "GET", "http://svc.test\0.other:"s + std::to_string(wire.Port()) + "/x", "",
       "NUL character"},
      {"LF in the path", "GET", base + "/x\nX-Injected: 1", "", "control character (0x0A)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequestCtx* ctx = Request(c.url, c.method.c_str());
    // The value is always valid, so the name is the only thing that can be refused.
    if (!c.header.empty()) ctx->SetHeader(c.header, "1");
    HttpResponseCtx* r = Send(ctx);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Rcode, ResultCode::Except);
    EXPECT_EQ(r->Status, 0);
    EXPECT_NE(r->ErrorMsg.find(c.inError), std::string::npos) << r->ErrorMsg;
  }
  EXPECT_EQ(wire.Connections(), 0) << wire.Received();

  // The same server does take a request that is well formed.
  HttpResponseCtx* ok = Send(Request(base + "/ok", "M-SEARCH"));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->Rcode, ResultCode::Succeeded) << ok->ErrorMsg;
  EXPECT_EQ(BodyText(*ok), "ok");
  EXPECT_EQ(wire.Connections(), 1);
  // rfind with position 0 can only match at the very start, so this tests that the received bytes
  // begin with the request line.
  EXPECT_EQ(wire.Received().rfind("M-SEARCH /ok HTTP/1.1\r\n", 0), 0u) << wire.Received();
  answers.clear();
  client->Shutdown();
  // Only the service loaded by StartWith may have a channel. The URL with a NUL in its host would
  // have added a second key if it had been looked up.
  EXPECT_EQ(client->DnsCacher.Channels.size(), 1u) << "a refused URL was placed";
}

TEST_F(HttpEngineTest, CompressedBodiesAreDecoded) {
  Start();
  for (const char* path : {"/gzip/5000", "/deflate/5000"}) {
    HttpRequestCtx* ctx = Get(path);
    // The test asks for compression by header, yet the blocks must hold the decoded bytes, equal
    // to the plain 5000-byte pattern.
    ctx->SetHeader("Accept-Encoding", "gzip, deflate");
    HttpResponseCtx* r = Send(ctx);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Rcode, ResultCode::Succeeded) << path << r->ErrorMsg;
    EXPECT_EQ(BodyText(*r), PatternBody(5000)) << path;
  }
}

TEST_F(HttpEngineTest, UploadsWholeBodiesAndChunkedStreams) {
  Start();
  // A body of blocks with a known length.
  HttpRequestCtx* fixed = Get("/echo");
  fixed->Method = "POST";
  // Each part comes with its length, so the total of 3000 + 500 = 3500 is known before sending and
  // no chunked encoding is needed.
  fixed->AppendBody(std::make_shared<std::vector<uint8_t>>(3000, 'a'), 3000);
  fixed->AppendBody(std::make_shared<std::vector<uint8_t>>(500, 'b'), 500);
  HttpResponseCtx* r = Send(fixed);
  ASSERT_EQ(r->Rcode, ResultCode::Succeeded) << r->ErrorMsg;
  EXPECT_EQ(r->GetHeader("X-Received-Length"), "3500");
  // The server repeats the encoding it saw, so an empty value means that the body came with a
  // length.
  EXPECT_EQ(r->GetHeader("X-Transfer-Encoding"), "");
  EXPECT_EQ(BodyText(*r), std::string(3000, 'a') + std::string(500, 'b'));
  EXPECT_EQ(r->Report.UploadBytes, 3500);

  // A body supplied block by block is sent chunked.
  std::vector<std::unique_ptr<BufferBlock>> blocks;
  std::string expected;
  for (int i = 0; i < 5; ++i) {
    auto b = std::make_unique<BufferBlock>(1000);
    const std::string part(1000, static_cast<char>('0' + i));
    // Each block is filled with its own digit, so blocks sent twice, skipped or out of order would
    // change the echoed text.
    b->Write(std::span(reinterpret_cast<const uint8_t*>(part.data()), part.size()));
    expected += part;
    blocks.push_back(std::move(b));
  }
  size_t next = 0;
  HttpRequestCtx* chunked = Get("/echo");
  chunked->Method = "PUT";
  // Lends the blocks one at a time and returns null at the end of the body. They stay owned by the
  // vector above, unlike those given to WriteCallback, so the vector and the index must outlive
  // the transfer.
  chunked->ReadCallback = [&]() -> BufferBlock* { return next < blocks.size() ? blocks[next++].get() : nullptr; };
  HttpResponseCtx* c = Send(chunked);
  ASSERT_EQ(c->Rcode, ResultCode::Succeeded) << c->ErrorMsg;
  EXPECT_EQ(c->GetHeader("X-Transfer-Encoding"), "chunked");
  EXPECT_EQ(c->GetHeader("X-Received-Length"), "5000");
  EXPECT_EQ(BodyText(*c), expected);
}

TEST_F(HttpEngineTest, ProcessTimeHeaderIsTakenFromTheMeasuredTime) {
  Start();
  HttpResponseCtx* r = Send(Get("/process-time/35"));
  ASSERT_EQ(r->Rcode, ResultCode::Succeeded);
  // The clock does not move in this test, so the 35 can only come from the server's answer.
  EXPECT_EQ(r->Report.TimeProcessed, 35u);
  EXPECT_EQ(r->Report.Rtt, "35");
}

TEST_F(HttpEngineTest, RedirectsAreFollowed) {
  Start();
  HttpResponseCtx* r = Send(Get("/redirect/2"));
  ASSERT_EQ(r->Rcode, ResultCode::Succeeded) << r->ErrorMsg;
  // An answer outside 2xx would have been delivered as Not2xx, so this body shows that the
  // redirects were followed to the end.
  EXPECT_EQ(BodyText(*r), PatternBody(16));
}

TEST_F(HttpEngineTest, RefusedConnectionIsRetriedThenExcept) {
  // The URL holds the address itself, so no lookup is involved and the only failure is the refused
  // connection.
  const std::string base = "http://127.0.0.1:" + std::to_string(DeadPort());
  client->LoadUriConfig(base + "/", nullptr);
  client->Startup();
  HttpRequestCtx* ctx = Request(base + "/bytes/10");
  // Two retries after the first attempt make three in all. The engine counts this field down on
  // the context itself, so it ends at 0.
  ctx->MaxRetry = 2;
  HttpResponseCtx* r = Send(ctx);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Except);
  EXPECT_FALSE(r->ErrorMsg.empty());
  EXPECT_EQ(ctx->MaxRetry, 0);
  client->Shutdown();
  // Three attempts, all counted on the config and its address.
  ConfigUri* config = client->DnsCacher.Channels.at(DnsCache::KeyOf(base))->GetBestConfigUri();
  EXPECT_EQ(config->PendingFailure, 3u);
  EXPECT_EQ(config->GetBestChannel()->Stat.ConsecutiveFailure, 3u);
}

TEST_F(HttpEngineTest, UnparsableUrlFailsAtOnce) {
  client->Startup();
  HttpResponseCtx* r = Send(Request("no scheme here"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Except);
  // The URL is repeated in the error. No config is loaded in this test, so the failure comes from
  // parsing it.
  EXPECT_NE(r->ErrorMsg.find("no scheme here"), std::string::npos);
}

TEST_F(HttpEngineTest, OutcomesMoveTheScores) {
  Start();
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Send(Get("/bytes/10"))->Rcode, ResultCode::Succeeded);
  ASSERT_EQ(Send(Get("/status/500"))->Rcode, ResultCode::Not2xx);
  client->Shutdown();
  ConfigUri* config = client->DnsCacher.Channels.at(DnsCache::KeyOf(Service(server.Port())))->GetBestConfigUri();
  EXPECT_EQ(config->PendingSuccess, 2u);
  EXPECT_EQ(config->PendingFailure, 1u);
  EXPECT_EQ(config->Stat.TotalSuccess, 2u);
  // The two successes came first and the 500 last, so the failure run is 1 while the total of
  // successes stays 2.
  EXPECT_EQ(config->Stat.ConsecutiveFailure, 1u);
  // The fake clock stood still: average 0 ms scores 1, the Not2xx divides by 1.5.
  EXPECT_DOUBLE_EQ(config->Stat.Score, 1.0 / 1.5);
  EXPECT_DOUBLE_EQ(config->GetBestChannel()->Stat.Score, 1.0 / 1.5);
}

TEST_F(HttpEngineTest, ReceiverVerdictIsCountedOnRelease) {
  Start();
  HttpRequestCtx* ctx = Get("/bytes/10");
  ASSERT_TRUE(ctx->Send());
  // Taken directly and not through Answer, which would keep the response in answers and release it
  // a second time.
  HttpResponseCtx* r = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    client->HandleHttpResponse([&](HttpResponseCtx* resp) { r = resp; });
    return r != nullptr;
  }));
  ASSERT_EQ(r->Rcode, ResultCode::Succeeded);
  r->Report.Rcode = ResultCode::Except;  // the content was bad after all
  r->Release();
  client->FlushRequests(true)->Wait();  // the release is handled before the flush
  client->Shutdown();
  ConfigUri* config = client->DnsCacher.Channels.at(DnsCache::KeyOf(Service(server.Port())))->GetBestConfigUri();
  // The transfer had already been counted as a success when the verdict came in. The verdict adds
  // a failure and does not take the success back, so both are 1.
  EXPECT_EQ(config->PendingSuccess, 1u);
  EXPECT_EQ(config->PendingFailure, 1u);
  EXPECT_EQ(config->Stat.ConsecutiveFailure, 1u);
}

TEST_F(HttpEngineTest, Ipv6LoopbackChannel) {
  tembra::test::LoopbackServerOptions o;
  o.bindAddress = "::1";
  // The fixture's own server is reached over IPv4, so this test starts another one on ::1. The
  // brackets in the URL keep the address apart from the port.
  LoopbackHttpServer six(o);
  six.Start();
  const std::string base = "http://[::1]:" + std::to_string(six.Port());
  client->LoadUriConfig(base + "/", nullptr);
  client->Startup();
  HttpResponseCtx* r = Send(Request(base + "/bytes/1300"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Succeeded) << r->ErrorMsg;
  // 1300 bytes are one full block and one of 100.
  EXPECT_EQ(BlockSizes(*r), (std::vector<int32_t>{1200, 100}));
  ASSERT_NE(r->Report.Channel, nullptr);
  EXPECT_TRUE(r->Report.Channel->Ip.IsV6());
  answers.clear();
  client->Shutdown();
}

TEST_F(HttpEngineTest, ShutdownClosesPooledConnections) {
  KeepAliveServer six;
  const std::string base = "http://[::1]:" + std::to_string(six.Port());
  client->LoadUriConfig(base + "/", nullptr);
  client->Startup();
  HttpResponseCtx* r = Send(Request(base + "/"));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->Rcode, ResultCode::Succeeded) << r->ErrorMsg;
  EXPECT_FALSE(six.SawClose());  // kept for reuse while the engine runs
  answers.clear();
  client->Shutdown();
  // The client object still exists; its connection must not.
  EXPECT_TRUE(WaitUntil([&] { return six.SawClose(); }, std::chrono::milliseconds(5000)));
}

TEST_F(HttpEngineTest, UnconfiguredUrlWaitsForResolution) {
  client->Startup();
  HttpRequestCtx* ctx = Get("/bytes/10");  // svc.test was never loaded: resolved on first use
  ASSERT_TRUE(ctx->Send());
  int seconds = 0;
  HttpResponseCtx* r = AdvanceUntilAnswer(5, &seconds);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Succeeded) << r->ErrorMsg;
  // At least one query reached the loopback DNS server, so the address was looked up and not
  // seeded.
  EXPECT_GE(dns.QueryCount(), 1);
  ASSERT_NE(r->Report.Channel, nullptr);
  // The channel keeps the service's name and port as its host, even though the connection goes to
  // the resolved address.
  EXPECT_EQ(r->Report.Channel->Host, "svc.test:" + std::to_string(server.Port()));
}

TEST_F(HttpEngineTest, NoAnswerEndsWithTimeoutAtTheNextCheck) {
  Start();
  HttpRequestCtx* ctx = Get("/stall/20000");
  ctx->TimeoutMs = 1500;
  ASSERT_TRUE(ctx->Send());
  // The clock may only move once the request has reached the server, so that the deadline hits a
  // running transfer and not one still being connected.
  ASSERT_TRUE(WaitUntil([&] { return server.RequestCount() >= 1 || server.MaxConcurrentStalls() >= 1; }));
  int seconds = 0;
  HttpResponseCtx* r = AdvanceUntilAnswer(5, &seconds);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Timeout);
  EXPECT_EQ(r->ErrorMsg, "Timeout");
  EXPECT_EQ(seconds, 2);  // checked once a second: after 1.5 s, by 2.5 s
}

TEST_F(HttpEngineTest, StalledBodyEndsWithLowSpeed) {
  Start();
  HttpRequestCtx* ctx = Get("/stall-body/20000");
  // The path sends a few bytes and then stalls, so the speed falls below this limit although the
  // response has begun. The result is the same code as for a missed deadline, with "LowSpeed" as
  // the message.
  ctx->MinBytesPerSec = 1000;
  ASSERT_TRUE(ctx->Send());
  ASSERT_TRUE(WaitUntil([&] { return server.MaxConcurrentStalls() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the first 10 bytes arrive
  int seconds = 0;
  HttpResponseCtx* r = AdvanceUntilAnswer(5, &seconds);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Timeout);
  EXPECT_EQ(r->ErrorMsg, "LowSpeed");
  EXPECT_EQ(seconds, 2);  // nothing for 1.2 s after the response began
}

TEST_F(HttpEngineTest, AbortStopsARunningTransfer) {
  Start();
  HttpRequestCtx* ctx = Get("/stall/20000");
  // Retries are allowed, so the check for a second answer below also shows that an aborted request
  // is not started again.
  ctx->MaxRetry = 3;
  ASSERT_TRUE(ctx->Send());
  ASSERT_TRUE(WaitUntil([&] { return server.MaxConcurrentStalls() >= 1; }));
  ASSERT_TRUE(ctx->Abort());
  ASSERT_TRUE(ctx->Abort());  // a second abort of the same transfer changes nothing
  HttpResponseCtx* r = Answer();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Abort);
  EXPECT_EQ(r->ErrorMsg, "Aborted");
  EXPECT_EQ(Answer(std::chrono::milliseconds(200)), nullptr);  // one answer, not retried
}

TEST_F(HttpEngineTest, AbortAfterTheLastByteLeavesSucceeded) {
  Start();
  std::atomic<bool> atEnd{false}, release{false};
  HttpRequestCtx* ctx = Get("/bytes/100");
  // The null call arrives when the body is complete but before the result is set. Blocking there
  // opens the gap in which the abort is sent.
  ctx->WriteCallback = [&](BufferBlock* b) {
    if (b) {
      delete b;
      return;
    }
    atEnd = true;  // every byte is in; the result is not decided yet
    WaitUntil([&] { return release.load(); });
  };
  ASSERT_TRUE(ctx->Send());
  ASSERT_TRUE(WaitUntil([&] { return atEnd.load(); }));
  ASSERT_TRUE(ctx->Abort());
  // The abort is handled on the network thread while the step thread waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release = true;
  HttpResponseCtx* r = Answer();
  ASSERT_NE(r, nullptr);
  // All the data had arrived before the abort, so the request must keep its success and not be
  // turned into Abort.
  EXPECT_EQ(r->Rcode, ResultCode::Succeeded) << r->ErrorMsg;
}

TEST_F(HttpEngineTest, WaitResponseReturnsTheResponse) {
  Start();
  HttpRequestCtx* ctx = Get("/bytes/10");
  // Sends the request and returns an object to block on. The response is read from that object and
  // not through HandleHttpResponse, so the fixture does not hold it and the test releases it
  // itself.
  auto result = ctx->WaitResponse();
  ASSERT_NE(result, nullptr);
  result->Wait();
  ASSERT_NE(result->RespCtx, nullptr);
  EXPECT_EQ(result->RespCtx->Rcode, ResultCode::Succeeded);
  EXPECT_EQ(BodyText(*result->RespCtx), PatternBody(10));
  result->RespCtx->Release();
}

// HTTPS: the connection goes to 127.0.0.1, the certificate names the service.
class HttpsEngineTest : public HttpEngineTest {
 protected:
  // Kept by the fixture so that it stops after the client has closed its
  // connections (the TLS server waits for open keep-alive connections).
  LoopbackHttpServer* Tls(const std::vector<std::string>& names) {
    // Issued by the same test CA that SetUp gave to the client, so the names are the only thing
    // that decides whether the certificate is accepted.
    auto cert = tembra::test::TestCa::Shared().Issue(names);
    tembra::test::LoopbackServerOptions o;
    o.tls = true;
    o.certFile = cert.certFile;
    o.keyFile = cert.keyFile;
    tls = std::make_unique<LoopbackHttpServer>(o);
    tls->Start();
    return tls.get();
  }
  std::unique_ptr<LoopbackHttpServer> tls;
};

TEST_F(HttpsEngineTest, CertificateOfTheServiceNameIsAccepted) {
  Tls({"svc.test"});
  const std::string base = Service(tls->Port(), "https");
  StartWith(base);
  HttpResponseCtx* r = Send(Request(base + "/bytes/2500"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Succeeded) << r->ErrorMsg;
  EXPECT_EQ(BodyText(*r), PatternBody(2500));
  // The name sent in the TLS handshake is the service's, although the connection goes to the
  // address shown in the real URI below.
  EXPECT_EQ(tls->LastServerName(), "svc.test");
  ASSERT_NE(r->Report.Channel, nullptr);
  EXPECT_EQ(r->Report.GetRealUri(), "https://127.0.0.1:" + std::to_string(tls->Port()) + "/bytes/2500");
}

TEST_F(HttpsEngineTest, CertificateOfAnotherNameFails) {
  // The issuer is accepted here too, so the failure can only come from the name that does not
  // match svc.test.
  Tls({"other.test"});
  const std::string base = Service(tls->Port(), "https");
  StartWith(base);
  HttpResponseCtx* r = Send(Request(base + "/bytes/10"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Except);
  EXPECT_EQ(r->Status, 0);
  EXPECT_FALSE(r->ErrorMsg.empty());
  // The handshake fails before the request is written, so the server counts none and the response
  // has no status.
  EXPECT_EQ(tls->RequestCount(), 0);
}

}  // namespace
