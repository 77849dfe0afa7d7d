#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "dev_server.h"
#include "gateway/signing.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

class DevServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tembra_devserver_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "content" / "cdn");
    fs::create_directories(dir_ / "uploads");
    platform::WriteFileAtomic((dir_ / "content" / "cdn" / "a.txt").string(), "file a");
    platform::WriteFileAtomic((dir_ / "secret.txt").string(), "outside");
    DevServerOptions o;
    o.secret = "demo-secret";
    o.keyId = 1001;
    o.udpPort = 0;
    o.contentFolder = (dir_ / "content").string();
    o.uploadFolder = (dir_ / "uploads").string();
    server_ = std::make_unique<DevServer>(o);
    server_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->HttpPort());
    client_->set_connection_timeout(2);
    client_->set_read_timeout(2);
  }
  void TearDown() override {
    client_.reset();
    server_.reset();
    fs::remove_all(dir_);
  }

  httplib::Result PostSigned(const std::string& path, const std::string& body, const std::string& secret) {
    Signing::SignatureInput in;
    in.method = "POST";
    in.url = "http://127.0.0.1:" + std::to_string(server_->HttpPort()) + path;
    in.headers = {{"Content-Type", "application/json"}, {"X-Uid", "1001"}};
    in.contentLength = static_cast<int64_t>(body.size());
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
  auto escape = client_->Get("/files/../secret.txt");
  ASSERT_TRUE(escape);
  EXPECT_NE(escape->status, 200);
  auto upload = client_->Post("/upload/u.bin", std::string(3000, 'x'), "application/octet-stream");
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 200);
  EXPECT_EQ(fs::file_size(dir_ / "uploads" / "u.bin"), 3000u);
}

TEST_F(DevServerTest, EchoesDatagramsWithTheirMessageIdFirst) {
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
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
