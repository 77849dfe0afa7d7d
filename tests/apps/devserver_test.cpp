/*
 * Starts a real DevServer in the test process on the loopback address and talks to it with an HTTP
 * client or a UDP socket, then checks the answers, the files on disk and the server's own request
 * counters. One fixture covers the signed API, file, upload, script set, image and echo services;
 * a second covers the three delivery hosts and the faults that can be set on each. Both build a
 * temporary folder before the server starts and remove it after the server is gone. Ports are
 * asked of the running server, so Start must come before any client is made.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "dev_server.h"
#include "gateway/signing.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own server over a fresh folder tree, so counters such as SignedAccepted
// start from nothing and can be compared with exact numbers.
class DevServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart; what an earlier run
    // with the same id left behind is removed first.
    dir_ = fs::temp_directory_path() / ("tembra_devserver_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "content" / "cdn");
    fs::create_directories(dir_ / "uploads");
    platform::WriteFileAtomic((dir_ / "content" / "cdn" / "a.txt").string(), "file a");
    // Lies beside the served folder, not in it, as the target for the requests that try to climb
    // out with "..".
    platform::WriteFileAtomic((dir_ / "secret.txt").string(), "outside");
    DevServerOptions o;
    o.secret = "demo-secret";
    o.keyId = 1001;
    o.udpPort = 0;
    o.contentFolder = (dir_ / "content").string();
    o.uploadFolder = (dir_ / "uploads").string();
    // Unlike the content and upload folders, this one is not created by the fixture.
    o.codesFolder = (dir_ / "codes").string();
    server_ = std::make_unique<DevServer>(o);
    server_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->HttpPort());
    // Bounds each wait, so a server that stops answering fails a test and does not block the run.
    client_->set_connection_timeout(2);
    client_->set_read_timeout(2);
  }
  void TearDown() override {
    // The client goes first so that its connection is closed before the server stops, and the
    // folder goes last because the server works in it until then.
    client_.reset();
    server_.reset();
    fs::remove_all(dir_);
  }

  // Signs a request the way a real caller would and sends it. The method, the full URL with port
  // and query, the headers and the body given to the signer must match what is posted; change one
  // side only and the good case turns into a 401.
  httplib::Result PostSigned(const std::string& path, const std::string& body, const std::string& secret) {
    Signing::SignatureInput in;
    in.method = "POST";
    in.url = "http://127.0.0.1:" + std::to_string(server_->HttpPort()) + path;
    in.headers = {{"Content-Type", "application/json"}, {"X-Uid", "1001"}};
    in.contentLength = static_cast<int64_t>(body.size());
    // The span borrows the bytes of `body`, which outlives the signing call; nothing is copied
    // here.
    in.bodyBlocks = {std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size())};
    std::string value = Signing::HttpSignatureValue(in, "X-Sign", 1700000000, secret, 1001, "");
    return client_->Post(path.c_str(), {{"X-Uid", "1001"}, {"X-Sign", value}}, body, "application/json");
  }

  fs::path dir_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(DevServerTest, ChecksSignaturesWithItsOwnCopyOfTheSecret) {
  auto good = PostSigned("/api/signed?x=1", "{\"a\":1}", "demo-secret");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  auto bad = PostSigned("/api/signed?x=1", "{\"a\":1}", "wrong-secret");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 401);
  // No signature header at all: this is refused like a wrong one and counts as rejected too, which
  // makes two rejections against one acceptance.
  auto unsignedRequest = client_->Post("/api/signed", "{}", "application/json");
  ASSERT_TRUE(unsignedRequest);
  EXPECT_EQ(unsignedRequest->status, 401);
  EXPECT_EQ(server_->SignedAccepted(), 1);
  EXPECT_EQ(server_->SignedRejected(), 2);
}

TEST_F(DevServerTest, ServesFixedPathsAndFilesInsideItsFolderOnly) {
  for (const char* path : {"/api/checkupdate", "/ping", "/ping.txt"}) {
    auto r = client_->Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
  }
  auto file = client_->Get("/files/cdn/a.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->body, "file a");
  // Only the status is checked, and any value but 200 passes, so the test does not fix how the
  // server refuses the path.
  auto escape = client_->Get("/files/../secret.txt");
  ASSERT_TRUE(escape);
  EXPECT_NE(escape->status, 200);
  auto upload = client_->Post("/upload/u.bin", std::string(3000, 'x'), "application/octet-stream");
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 200);
  EXPECT_EQ(fs::file_size(dir_ / "uploads" / "u.bin"), 3000u);
}

TEST_F(DevServerTest, KeepsScriptSetsAndDropsASignatureThatNoLongerMatches) {
  const std::string base = "/packages1/Tembra/Codes/dev1/";
  // Nothing has been stored yet, so this is a 404, but it still counts as a GET in the total
  // checked below.
  EXPECT_EQ(client_->Get((base + "Lua.zip").c_str())->status, 404);
  ASSERT_EQ(client_->Put((base + "Lua.zip").c_str(), "set one", "application/octet-stream")->status, 200);
  ASSERT_EQ(client_->Put((base + "Lua.zip.sig").c_str(), "signature one", "text/plain")->status, 200);
  EXPECT_EQ(client_->Get((base + "Lua.zip").c_str())->body, "set one");
  EXPECT_EQ(client_->Get((base + "Lua.zip.sig").c_str())->body, "signature one");
  // A new set: the old signature is gone with the old set.
  ASSERT_EQ(client_->Put((base + "Lua.zip").c_str(), "set two", "application/octet-stream")->status, 200);
  EXPECT_EQ(client_->Get((base + "Lua.zip").c_str())->body, "set two");
  EXPECT_EQ(client_->Get((base + "Lua.zip.sig").c_str())->status, 404);
  // Requests are counted by method and exact path: two PUTs of the zip, and three GETs (the first
  // 404, "set one" and "set two"). Those for the .sig file are not included.
  EXPECT_EQ(server_->FileRequests("PUT", base + "Lua.zip"), 2);
  EXPECT_EQ(server_->FileRequests("GET", base + "Lua.zip"), 3);
  // Only one plain folder name, and only the set's own files.
  for (const char* path : {"/packages1/Tembra/Codes/../Lua.zip", "/packages1/Tembra/Codes/a/b/Lua.zip",
                           "/packages1/Tembra/Codes/dev1/other.zip", "/packages1/Tembra/Codes/../../secret.txt"}) {
    auto put = client_->Put(path, "x", "application/octet-stream");
    ASSERT_TRUE(put) << path;
    EXPECT_NE(put->status, 200) << path;
  }
  // The folder for script sets is dir_/codes, so the first path above, if its ".." were followed,
  // would have left the file here.
  EXPECT_EQ(platform::FileExists((dir_ / "Lua.zip").string()), false);
}

TEST_F(DevServerTest, ServesGeneratedImagesAndNamesOneForTheDemo) {
  auto image = client_->Get("/images/generated/16x9.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->body, DevServer::GeneratedPng(16, 9));
  // The comparison above uses the server's own generator on both sides, so this checks the format
  // independently: a PNG file has the letters PNG at bytes 1 to 3.
  EXPECT_EQ(image->body.substr(1, 3), "PNG");
  EXPECT_EQ(server_->FileRequests("GET", "/images/generated/16x9.png"), 1);
  // A side of zero, a side of 2000 and a name that is not a generated size each have to give 404.
  for (const char* path : {"/images/generated/0x9.png", "/images/generated/2000x9.png", "/images/other.png"}) {
    auto refused = client_->Get(path);
    ASSERT_TRUE(refused) << path;
    EXPECT_EQ(refused->status, 404) << path;
  }
  auto jpeg = client_->Get("/images/generated/16x9.jpg");
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->status, 200);
  EXPECT_EQ(jpeg->body, DevServer::GeneratedJpeg(16, 9));
  EXPECT_EQ(jpeg->body.substr(0, 3), "\xFF\xD8\xFF");
  auto banner = client_->Get("/api/banner");
  ASSERT_TRUE(banner);
  // The URL must carry the port the server really got, so that a client can follow it as it
  // stands.
  EXPECT_EQ(banner->body, "{\"url\":\"http://127.0.0.1:" + std::to_string(server_->HttpPort()) +
                              "/images/generated/96x64.jpg\"}");
}

TEST_F(DevServerTest, EchoesDatagramsWithTheirMessageIdFirst) {
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // Eight bytes of message id, then the text. The reply repeats the id and puts "echo:" before the
  // text: 8 + 5 + 2 = 15 bytes.
  std::vector<uint8_t> datagram = {1, 2, 3, 4, 5, 6, 7, 8, 'h', 'i'};
  socket.send_to(asio::buffer(datagram),
                 asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server_->UdpPort())));
  std::array<uint8_t, 64> reply{};
  asio::ip::udp::endpoint from;
  socket.non_blocking(false);
  struct timeval tv{2, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  asio::error_code ec;
  size_t n = socket.receive_from(asio::buffer(reply), from, 0, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_EQ(n, 15u);
  EXPECT_TRUE(std::equal(datagram.begin(), datagram.begin() + 8, reply.begin()));
  EXPECT_EQ(std::string(reply.begin() + 8, reply.begin() + 15), "echo:hi");
}

}  // namespace

namespace {

// The delivery hosts: each answers from the same folder, one can be made to misbehave.
class DeliveryHostsTest : public ::testing::Test {
 protected:
  // Only the hotfix folder is set; the other options keep their defaults. The served file is ten
  // different digits, so a body shows at once which byte offsets were sent.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tembra_hotfix_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cdn" / "2.7.6");
    platform::WriteFileAtomic((dir_ / "cdn" / "2.7.6" / "b.zip").string(), "0123456789");
    platform::WriteFileAtomic((dir_ / "secret.txt").string(), "outside");
    DevServerOptions o;
    o.hotfixFolder = (dir_ / "cdn").string();
    server_ = std::make_unique<DevServer>(o);
    server_->Start();
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }
  // Uses a new client, and so a new connection, for each request: a connection broken by one fault
  // cannot disturb the next request.
  httplib::Result Get(int host, const std::string& path, httplib::Headers headers = {}, int timeoutMs = 2000) {
    httplib::Client client("127.0.0.1", server_->HotfixPort(host));
    client.set_connection_timeout(2);
    // The arguments are seconds and microseconds, so 300 ms is passed as 0 and 300000.
    client.set_read_timeout(0, timeoutMs * 1000);
    return client.Get(path.c_str(), headers);
  }
  fs::path dir_;
  std::unique_ptr<DevServer> server_;
};

TEST_F(DeliveryHostsTest, ThreeHostsServeTheFolderTheProbeAndRanges) {
  std::set<int> ports;
  for (int host = 0; host < 3; ++host) {
    ports.insert(server_->HotfixPort(host));
    // Both forms of the path, with and without "local", must reach the same file.
    for (const char* path : {"/hotfix/2.7.6/b.zip", "/hotfix/local/2.7.6/b.zip"}) {
      auto r = Get(host, path);
      ASSERT_TRUE(r) << path;
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body, "0123456789");
    }
  }
  // A set drops duplicates, so a size of 3 proves that no two hosts share a port.
  EXPECT_EQ(ports.size(), 3u);
  // The probe asks for the version folder itself: 200 if it exists, while 2.7.7 below gives 404.
  auto probe = Get(1, "/hotfix/2.7.6");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 200);
  for (const char* missing : {"/hotfix/2.7.7", "/hotfix/2.7.6/none.zip", "/hotfix/../secret.txt", "/hotfix/2.7.6/../../secret.txt"}) {
    auto r = Get(0, missing);
    ASSERT_TRUE(r) << missing;
    EXPECT_EQ(r->status, 404) << missing;
  }
  // An open range from offset 4 of ten bytes leaves six, "456789", with status 206.
  auto range = Get(2, "/hotfix/2.7.6/b.zip", {{"Range", "bytes=4-"}});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->body, "456789");
  const auto requests = server_->HotfixRequests();
  ASSERT_FALSE(requests.empty());
  // Requests are sent one after another, so the last record belongs to the range request just
  // made.
  EXPECT_EQ(requests.back().host, 2);
  EXPECT_EQ(requests.back().range, "bytes=4-");
}

TEST_F(DeliveryHostsTest, OneHostMisbehavesAsToldAndTheOthersDoNot) {
  const struct {
    HotfixFault fault;
    int status;             // -1: no answer
    const char* body;
  } cases[] = {{HotfixFault::NotFound, 404, ""}, {HotfixFault::Error, 500, ""}, {HotfixFault::Corrupt, 200, "01234o6789"},
               {HotfixFault::Reset, -1, nullptr}, {HotfixFault::Stall, -1, nullptr}, {HotfixFault::Slow, 200, "0123456789"},
               {HotfixFault::Hang, -1, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    server_->SetHotfixFault(1, c.fault);
    // The short timeout keeps the silent faults from holding up the loop. The Slow case must still
    // get its whole body through under the same limit.
    auto bad = Get(1, "/hotfix/2.7.6/b.zip", {}, 300);
    // For these faults a failed request and a wrong or partial answer both pass; what must not
    // arrive is the intact file with status 200.
    if (c.status < 0) {
      EXPECT_FALSE(bad && bad->status == 200 && bad->body == "0123456789");
    } else {
      ASSERT_TRUE(bad);
      EXPECT_EQ(bad->status, c.status);
      // The body is compared only for 200, so what a 404 or 500 carries is left open. Corrupt
      // keeps the length of ten and changes one byte, the 5 at offset 5.
      if (c.status == 200) {
        EXPECT_EQ(bad->body, c.body);
      }
    }
    // Asked while host 1 still has its fault, which shows that the fault is kept per host.
    auto good = Get(0, "/hotfix/2.7.6/b.zip");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->body, "0123456789");
  }
  server_->SetHotfixFault(1, HotfixFault::None);
}

TEST_F(DeliveryHostsTest, HangingHostAcceptsAndNeverAnswers) {
  server_->SetHotfixFault(1, HotfixFault::Hang);
  httplib::Client client("127.0.0.1", server_->HotfixPort(1));
  client.set_connection_timeout(2);
  client.set_read_timeout(0, 400 * 1000);
  auto r = client.Get("/hotfix/2.7.6/b.zip");
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error(), httplib::Error::Read);  // connected, then nothing to read
  // The request is recorded even though it gets no answer, so a test can see that it arrived.
  EXPECT_EQ(server_->HotfixRequests().size(), 1u);
}

// What a client collects of an answer, whether or not it ends well.
struct Collected {
  bool complete = false;
  int status = 0;
  std::string body;
};

TEST_F(DeliveryHostsTest, CutHostDropsEveryAnswerAfterItsBytesCountedFromTheAskedByte) {
  // The amount is the number of body bytes sent before the cut, counted anew for each answer. With
  // 4, a request from byte 0 gets "0123" and one from byte 4 gets "4567"; from byte 8 only "89" is
  // left, which is under the limit.
  server_->SetHotfixFault(2, HotfixFault::Cut, 4);
  const struct {
    const char* range;
    int status;
    const char* body;
  } cases[] = {{"", 200, "0123"}, {"bytes=4-", 206, "4567"}, {"bytes=8-", 206, "89"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    httplib::Client client("127.0.0.1", server_->HotfixPort(2));
    client.set_read_timeout(2);
    httplib::Headers headers;
    if (*c.range) headers.emplace("Range", c.range);
    Collected got;
    // The receivers collect the status and bytes as they arrive, because a cut answer ends in a
    // failed result with no response to read. Each lambda returns true through the comma operator;
    // false would cancel the request.
    auto r = client.Get("/hotfix/2.7.6/b.zip", headers,
                        [&](const httplib::Response& response) { return got.status = response.status, true; },
                        [&](const char* data, size_t n) { return got.body.append(data, n), true; });
    got.complete = static_cast<bool>(r);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
    // The last piece ends the file, so that answer is whole; the others are cut.
    EXPECT_EQ(got.complete, std::string(c.range) == "bytes=8-");
  }
}

TEST_F(DeliveryHostsTest, RateLimitedHostSendsTheWholeFileNoFasterThanItsRate) {
  server_->SetHotfixFault(0, HotfixFault::Rate, 20);  // 10 bytes at 20 a second: the last leaves after 0.45 s
  const auto start = std::chrono::steady_clock::now();
  auto r = Get(0, "/hotfix/2.7.6/b.zip", {{"Range", "bytes=2-"}}, 5000);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, "23456789");
  // At 50 ms a byte, eight bytes have seven gaps, 350 ms; the bound leaves 20 ms of slack. There
  // is no upper bound, so a loaded machine does not fail the test.
  EXPECT_GE(elapsed, std::chrono::milliseconds(330));  // 8 bytes: the last due 0.35 s after the first
}

TEST(DeliveryHostFaults, NamesParseAndNothingElseDoes) {
  const struct {
    const char* text;
    HotfixFault fault;
    // Stays 0 for the faults that take no number.
    int64_t amount;
  } good[] = {{"corrupt", HotfixFault::Corrupt, 0}, {"404", HotfixFault::NotFound, 0}, {"hang", HotfixFault::Hang, 0},
              {"rate:40000", HotfixFault::Rate, 40000}, {"cut:1048576", HotfixFault::Cut, 1048576}};
  for (const auto& c : good) {
    HotfixFaultPlan plan;
    EXPECT_TRUE(ParseHotfixFault(c.text, plan)) << c.text;
    EXPECT_EQ(plan.fault, c.fault) << c.text;
    EXPECT_EQ(plan.amount, c.amount) << c.text;
  }
  HotfixFaultPlan plan;
  // Rejected here are other letter case, unknown codes, stray spaces, a number on a fault that
  // takes none, and an amount that is missing, zero, negative or followed by other characters.
  // Only the return value is checked, not what is left in `plan`.
  for (const char* bad : {"", "Corrupt", "403", "stall ", "hang:5", "rate", "rate:", "rate:0", "rate:-5", "cut:1x", "cut: 5"})
    EXPECT_FALSE(ParseHotfixFault(bad, plan)) << bad;
}

}  // namespace
