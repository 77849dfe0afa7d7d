// Downloads to a file and uploads from one over the real network engine,
// against loopback servers: what the target file holds when a download
// succeeds, is cancelled, or is cut by the server, and that a path the file
// layer would cut at a NUL stops the request before anything is sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gateway/net_lib_extend.h"
#include "netlib/http_ctx.h"
#include "netlib/network_client.h"
#include "platform/files.h"
#include "support/counting_tcp_server.h"
#include "support/loopback_http_server.h"

namespace {

using NetLib::HttpRequestCtx;
using NetLib::HttpResponseCtx;
using NetLib::ResultCode;
using tembra::test::LoopbackHttpServer;
using tembra::test::PatternBody;
using namespace std::chrono_literals;

constexpr size_t kBodySize = 4 << 20;
constexpr size_t kHalf = kBodySize / 2;

template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Serves kBodySize pattern bytes with their length declared:
//   /whole  all of them;
//   /hold   the first half, then nothing until the server stops (at most 20 s);
//   /cut    the first half, then the connection is closed.
void AddBodyRoutes(LoopbackHttpServer& server) {
  auto body = [&server](bool hold, bool cut) {
    return [&server, hold, cut](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kBodySize, "application/octet-stream",
                               [&server, hold, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= kHalf && hold) server.StallFor(20000);
                                 if (offset >= kHalf && (hold || cut)) return false;
                                 const std::string piece = PatternBody(std::min<size_t>(64 << 10, kBodySize - offset), offset);
                                 sink.write(piece.data(), piece.size());
                                 return true;
                               });
    };
  };
  server.Raw().Get("/whole", body(false, false));
  server.Raw().Get("/hold", body(true, false));
  server.Raw().Get("/cut", body(false, true));
}

class FileTransferOverTheEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tembra_file_net_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    AddBodyRoutes(server_);
    server_.Start();
    client_ = std::make_unique<NetLib::NetworkClient>();
    client_->LoadUriConfig(server_.BaseUrl() + "/", nullptr);
    client_->LoadUriConfig(Wire() + "/", nullptr);
    client_->Startup();
  }
  void TearDown() override {
    for (HttpResponseCtx* r : answers_) r->Release();
    client_->Shutdown();
    client_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string Wire() const { return "http://127.0.0.1:" + std::to_string(wire_.Port()); }
  std::string Target(const char* name) const { return (dir_ / name).string(); }
  HttpRequestCtx* Request(const std::string& url, const char* method = "GET") {
    auto ctx = std::make_unique<HttpRequestCtx>();
    ctx->MessageId = client_->GetMessageId();
    ctx->Url = url;
    ctx->Method = method;
    ctxs_.push_back(std::move(ctx));
    return ctxs_.back().get();
  }
  // The next response, kept until the fixture ends; null after 10 s.
  HttpResponseCtx* Answer() {
    const size_t n = answers_.size();
    WaitFor([&] {
      client_->HandleHttpResponse([&](HttpResponseCtx* r) { answers_.push_back(r); });
      return answers_.size() > n;
    });
    return answers_.size() > n ? answers_[n] : nullptr;
  }
  static std::string Content(const std::string& path) {
    std::vector<uint8_t> bytes;
    return platform::ReadBinaryFile(path, bytes) ? std::string(bytes.begin(), bytes.end()) : std::string("<absent>");
  }

  std::filesystem::path dir_;
  LoopbackHttpServer server_;
  tembra::test::CountingTcpServer wire_;
  std::unique_ptr<NetLib::NetworkClient> client_;
  std::vector<std::unique_ptr<HttpRequestCtx>> ctxs_;
  std::vector<HttpResponseCtx*> answers_;
};

TEST_F(FileTransferOverTheEngine, AWholeDownloadReplacesTheTarget) {
  const std::string target = Target("whole.bin");
  ASSERT_TRUE(platform::WriteFileAtomic(target, "earlier"));
  HttpRequestCtx* ctx = Request(server_.BaseUrl() + "/whole");
  NetLibExtend::SetDownloadFile(*ctx, target);
  ASSERT_TRUE(ctx->Send());
  HttpResponseCtx* r = Answer();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Succeeded) << r->ErrorMsg;
  EXPECT_TRUE(Content(target) == PatternBody(kBodySize)) << "the target holds " << Content(target).size() << " bytes";
  EXPECT_FALSE(std::filesystem::exists(target + ".part"));
}

// Cancelled with half the body written, or cut there by the server: no
// partial body under the target's name, no part left behind, and a file the
// target held before stays as it was.
TEST_F(FileTransferOverTheEngine, ACancelledOrCutDownloadLeavesNoPartialTarget) {
  struct Case {
    const char* what;
    const char* path;
    bool cancel;
    bool hadTarget;
    ResultCode rcode;
  };
  const Case cases[] = {
      {"cancelled", "/hold", true, false, ResultCode::Abort},
      {"cancelled over an earlier file", "/hold", true, true, ResultCode::Abort},
      {"cut by the server", "/cut", false, false, ResultCode::Except},
      {"cut by the server over an earlier file", "/cut", false, true, ResultCode::Except},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = Target("download.bin");
    std::filesystem::remove(target);
    if (c.hadTarget) {
      ASSERT_TRUE(platform::WriteFileAtomic(target, "earlier"));
    }
    HttpRequestCtx* ctx = Request(server_.BaseUrl() + c.path);
    NetLibExtend::SetDownloadFile(*ctx, target);
    ASSERT_TRUE(ctx->Send());
    if (c.cancel) {
      // Half the body is sent at once; cancel once most of it is on disk.
      std::error_code ec;
      ASSERT_TRUE(WaitFor([&] { return std::filesystem::file_size(target + ".part", ec) >= kHalf / 2; }))
          << "the body never reached the disk";
      ASSERT_TRUE(ctx->Abort());
    }
    HttpResponseCtx* r = Answer();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Rcode, c.rcode) << r->ErrorMsg;
    EXPECT_EQ(Content(target), c.hadTarget ? "earlier" : "<absent>");
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));
  }
}

// A file path holding a NUL would be opened cut short: the request fails with
// Except naming the path's fault, and nothing reaches the server.
TEST_F(FileTransferOverTheEngine, AFilePathHoldingANulIsRefusedBeforeAnythingIsSent) {
  using namespace std::string_literals;
  const std::string cut = Target("a");
  const std::string path = cut + "\0b"s;
  HttpRequestCtx* down = Request(Wire() + "/down");
  NetLibExtend::SetDownloadFile(*down, path);
  HttpRequestCtx* up = Request(Wire() + "/up", "PUT");
  NetLibExtend::SetUploadFile(*up, path);
  for (auto [ctx, what] : {std::pair{down, "download file path"}, std::pair{up, "upload file path"}}) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(ctx->Send());
    HttpResponseCtx* r = Answer();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Rcode, ResultCode::Except);
    EXPECT_NE(r->ErrorMsg.find(std::string(what) + " holds a NUL character"), std::string::npos) << r->ErrorMsg;
  }
  EXPECT_EQ(wire_.Connections(), 0) << wire_.Received();
  EXPECT_FALSE(std::filesystem::exists(cut));
  EXPECT_FALSE(std::filesystem::exists(cut + ".part"));

  // The same request with a sound path reaches the server.
  HttpRequestCtx* sound = Request(Wire() + "/down");
  NetLibExtend::SetDownloadFile(*sound, cut);
  ASSERT_TRUE(sound->Send());
  HttpResponseCtx* r = Answer();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Rcode, ResultCode::Succeeded) << r->ErrorMsg;
  EXPECT_EQ(wire_.Connections(), 1);
  EXPECT_EQ(Content(cut), "ok");
}

}  // namespace
