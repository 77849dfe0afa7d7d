/*
 * Runs real HTTP exchanges against a loopback server and checks the status, code, body and files
 * that a WebRequest leaves behind. Transfers go on in the background, but a request completes only
 * while the main-thread queue is drained, so the usual path is to start it, call DrainUntilDone
 * and then read Result(). The fixture's tests share one server, whose special routes are
 * registered before it starts. Settings given to ConfigureClient outlast the test that made them,
 * so the TLS test, which has a server of its own, puts the defaults back.
 */
#include "engine/web/web_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "engine/main_thread.h"
#include "platform/files.h"
#include "support/loopback_http_server.h"
#include "support/image_files.h"
#include "support/test_ca.h"
#include "support/worker_pool_gate.h"

namespace {

using engine::web::GetOptions;
using engine::web::WebRequest;
using engine::web::WebStatus;
using tembra::test::LoopbackHttpServer;
using tembra::test::PatternBody;

// Drains the main-thread queue until the request is done, bounded in time.
bool DrainUntilDone(const std::shared_ptr<WebRequest>& request, std::chrono::seconds limit = std::chrono::seconds(10)) {
  // When the limit passes, the loop ends and the function returns false, so the caller's ASSERT
  // fails the test instead of letting it hang. A steady clock keeps the limit right even if the
  // system time is changed.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!request->IsDone() && std::chrono::steady_clock::now() < end) {
    engine::MainThread::Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return request->IsDone();
}

std::string TempFile(const std::string& name) {
  // The process id keeps test processes that run side by side out of each other's files. Within
  // one process the same name gives the same path, so a test that needs a file of its own must
  // pick its own name.
  auto dir = std::filesystem::temp_directory_path() / ("tembra-web-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

std::string ReadAll(const std::string& path) {
  std::string text;
  platform::ReadTextFile(path, text);
  return text;
}

void SendChunked(httplib::Response& res, std::string body) {
  // The lambda takes the body by value because the provider is called after the route's handler
  // has returned, when the handler's own string is gone.
  res.set_chunked_content_provider("application/octet-stream", [body](size_t, httplib::DataSink& sink) {
    sink.write(body.data(), body.size());
    sink.done();
    return true;
  });
}

class WebRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Every route is added before Start(), so no worker thread searches the route table while it
    // grows.
    server_ = new LoopbackHttpServer();
    // The library cuts fixed bodies to the asked range itself; a chunked body
    // it sends as it is, which makes the two servers below possible.
    // Answers 200 with the whole body whatever Range asks: a server that cannot resume.
    server_->Raw().Get("/no-range/1000", [](const httplib::Request&, httplib::Response& res) {
      res.status = 200;
      SendChunked(res, PatternBody(1000));
    });
    // A 206 that starts elsewhere than asked.
    server_->Raw().Get("/wrong-range", [](const httplib::Request&, httplib::Response& res) {
      res.status = 206;
      // The bad-resume case asks for bytes from 500 on, so a range that starts at 0 holds bytes
      // that must not be written there.
      res.set_header("Content-Range", "bytes 0-9/1000");
      SendChunked(res, PatternBody(10));
    });
    // PUT: what arrived, and a refusal.
    server_->Raw().Put("/put", [](const httplib::Request& req, httplib::Response& res) {
      // Method and headers go back under X- names and the body as the body, so the test can
      // compare what reached the server with what it sent.
      res.set_header("X-Method", req.method);
      res.set_header("X-Content-Type", req.get_header_value("Content-Type"));
      res.set_header("X-Content-Length", req.get_header_value("Content-Length"));
      res.set_content(req.body, "application/octet-stream");
    });
    server_->Raw().Put("/refuse", [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
    // Encoded here: engine objects belong to the main thread, not the server's workers.
    const std::string png = TestPng();
    // The route outlives this function, so it keeps its own copy of the encoded image.
    server_->Raw().Get("/image.png", [png](const httplib::Request&, httplib::Response& res) {
      res.set_content(png, "image/png");
    });
    server_->Raw().Get("/image.jpg", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(tembra::test::GradientJpeg(16, 8), "image/jpeg");
    });
    server_->Raw().Get("/huge.png", [](const httplib::Request&, httplib::Response& res) {
      // 16384 x 16384 is 268435456 pixels, sixteen times the budget of 4096 x 4096 that the tests
      // set.
      res.set_content(tembra::test::HeaderOnlyPng(16384, 16384), "image/png");
    });
    // The first bytes of an image too large for the budget, then a body that
    // does not come (until the server stops).
    server_->Raw().Get(R"(/huge-then-stall\.(png|jpg))", [](const httplib::Request& req, httplib::Response& res) {
      // The first 33 bytes of a PNG are its 8-byte signature and the 25-byte IHDR chunk (length 4,
      // type 4, data 13, checksum 4), which is enough to know width and height.
      std::string head = req.matches[1] == "png" ? tembra::test::HeaderOnlyPng(16384, 16384).substr(0, 33) : HugeJpegHead();
      // The provider is called again and again until done(): the first call sends the head, the
      // next one stalls. The flag has to survive between calls, so it lives in the lambda, which
      // must be mutable for that.
      res.set_chunked_content_provider("application/octet-stream", [head, sent = false](size_t, httplib::DataSink& sink) mutable {
        if (!sent) {
          sent = true;
          sink.write(head.data(), head.size());
          return true;
        }
        // 30 seconds is twice what the test waits, so a request that needs the end of the body
        // before refusing fails the test.
        server_->StallFor(30000);
        sink.done();
        return true;
      });
    });
    server_->Start();
  }
  // A JPEG's markers up to its frame header, which says 20000 x 20000.
  static std::string HugeJpegHead() {
    std::string jpeg = tembra::test::GradientJpeg(16, 8);
    const size_t frame = jpeg.find("\xFF\xC0");
    // Height and width start 5 bytes after the start of the FF C0 marker: marker 2, segment length
    // 2, sample precision 1. Both are big-endian 16-bit numbers, and 0x4E20 is 20000.
    jpeg.replace(frame + 5, 4, std::string("\x4E\x20\x4E\x20", 4));
    // A frame header with three components takes 19 bytes, marker included, so 20 bytes cover it
    // and no image data follows.
    return jpeg.substr(0, frame + 20);
  }
  // A 3 x 2 image whose pixel (x, y) is (40x, 100y, 7, 255).
  static std::string TestPng() {
    engine::Texture2D texture(3, 2);
    // Colours are written as a byte level over 255, so they come back from the PNG as exact bytes:
    // pixel (2, 1) gives 80, 100, 7, which the texture test reads.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) texture.SetPixel(x, y, {40 * x / 255.0f, 100 * y / 255.0f, 7 / 255.0f, 1});
    auto png = texture.EncodeToPNG();
    return std::string(png.begin(), png.end());
  }
  static void TearDownTestSuite() {
    // A fresh client closes the pooled connections, so the server need not wait them out.
    engine::web::ConfigureClient({});
    delete server_;
  }
  static std::string Url(const std::string& path) { return server_->BaseUrl() + path; }
  // Created in SetUpTestSuite and deleted in TearDownTestSuite. Being static, it can be used by
  // the stalling route's lambda without a capture.
  static LoopbackHttpServer* server_;
};
LoopbackHttpServer* WebRequestTest::server_ = nullptr;

TEST_F(WebRequestTest, BodyArrivesAndCompletionRunsOnTheDrainingThread) {
  std::thread::id completedOn;
  int calls = 0;
  // The callback changes locals without a lock, which holds only because it runs inside Drain(),
  // on the thread that waits in DrainUntilDone. The thread id compared below proves that.
  auto request = WebRequest::Get(Url("/bytes/3000"), {}, [&](const WebRequest& r) {
    completedOn = std::this_thread::get_id();
    ++calls;
    EXPECT_TRUE(r.IsDone());
  });
  ASSERT_TRUE(DrainUntilDone(request));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(completedOn, std::this_thread::get_id());
  ASSERT_TRUE(request->Result().Ok()) << request->Result().error;
  EXPECT_EQ(request->Result().responseCode, 200);
  EXPECT_EQ(request->Result().body, PatternBody(3000));
  EXPECT_EQ(request->BytesReceived(), 3000);
}

TEST_F(WebRequestTest, HookRewritesAddressAndHeaders) {
  GetOptions options;
  options.hook = [](engine::web::WebRequestInfo& info) {
    // 10 is the length of "/elsewhere". The hook works on the address before it is sent, and the
    // result must report the rewritten one.
    info.url.replace(info.url.find("/elsewhere"), 10, "/headers");
    info.headers.emplace_back("X-Hooked", "yes");
  };
  auto request = WebRequest::Get(Url("/elsewhere"), options);
  ASSERT_TRUE(DrainUntilDone(request));
  ASSERT_TRUE(request->Result().Ok()) << request->Result().error;
  EXPECT_EQ(request->Result().url, Url("/headers"));
  // The /headers route answers with the request headers it received, so the added header shows up
  // in the body.
  EXPECT_NE(request->Result().body.find("X-Hooked: yes"), std::string::npos) << request->Result().body;
}

TEST_F(WebRequestTest, CompressedBodyAskedForByTheHookArrivesDecoded) {
  GetOptions options;
  options.hook = [](engine::web::WebRequestInfo& info) { info.headers.emplace_back("Accept-Encoding", "gzip"); };
  auto request = WebRequest::Get(Url("/gzip/5000"), options);
  ASSERT_TRUE(DrainUntilDone(request));
  ASSERT_TRUE(request->Result().Ok()) << request->Result().error;
  // Compared with == inside EXPECT_TRUE, so a mismatch does not print thousands of bytes.
  EXPECT_TRUE(request->Result().body == PatternBody(5000));
}

TEST_F(WebRequestTest, FailuresAreClassified) {
  struct Case {
    const char* name;
    std::string url;
    GetOptions options;
    WebStatus status;
    int code;
  };
  GetOptions quick;
  // Far below the 5000 ms for which the route stalls, so the time limit ends the request first.
  quick.timeout = std::chrono::milliseconds(200);
  GetOptions small;
  small.maxMemoryBody = 100;
  GetOptions capped;
  capped.toFile = TempFile("capped");
  // One byte less than the 3000 the server sends, so the last byte alone breaks the limit.
  capped.maxFileSize = 2999;
  GetOptions fullDisk;
  fullDisk.toFile = "/dev/full";  // every write fails with "no space left"
  GetOptions badResume;
  badResume.toFile = TempFile("bad-resume");
  // Matches the 500 bytes written to the file below, as in an honest resume; the fault is in the
  // server's answer alone.
  badResume.rangeStart = 500;
  platform::WriteFileAtomic(badResume.toFile, PatternBody(500));
  // The code tells how far the exchange got: it is 0 where no answer came, and stays 200 or 206
  // where the server answered and the failure arose afterwards, as with a limit, a file that
  // cannot be written or a wrong range.
  const Case cases[] = {
      {"status outside 2xx", Url("/status/404"), {}, WebStatus::HttpError, 404},
      {"no answer in time", Url("/stall/5000"), quick, WebStatus::Timeout, 0},
      {"body over the memory limit", Url("/bytes/3000"), small, WebStatus::TooLarge, 200},
      {"partial answer from the wrong byte", Url("/wrong-range"), badResume, WebStatus::BadResume, 206},
      {"body over the file limit", Url("/bytes/3000"), capped, WebStatus::TooLarge, 200},
      {"target file cannot be written", Url("/bytes/3000"), fullDisk, WebStatus::FileError, 200},
      {"nothing listening", "http://127.0.0.1:1/x", {}, WebStatus::ConnectionError, 0},
      {"not a web address", "ftp://127.0.0.1/x", {}, WebStatus::ConnectionError, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = WebRequest::Get(c.url, c.options);
    ASSERT_TRUE(DrainUntilDone(request));
    EXPECT_EQ(request->Result().status, c.status) << request->Result().error;
    EXPECT_EQ(request->Result().responseCode, c.code);
    EXPECT_FALSE(request->Result().error.empty());
  }
  // The refused resume left the bytes already there alone.
  EXPECT_TRUE(ReadAll(badResume.toFile) == PatternBody(500));
}

// The stall limit counts from the start and from every byte: a host that
// never answers, or stops mid-body, is given up; a pause shorter than the
// limit is not.
TEST_F(WebRequestTest, StallLimitTellsADeadHostFromASlowOne) {
  struct Case {
    const char* name;
    std::string path;
    WebStatus status;
    int64_t bodyBytes;
  };
  // The byte count is compared in the timeout cases only, so the -1 of the successful one is never
  // read.
  const Case cases[] = {
      {"no answer at all", "/stall/5000", WebStatus::Timeout, 0},
      {"stops after the first bytes", "/stall-body/5000", WebStatus::Timeout, 10},
      {"pauses for less than the limit", "/stall-body/150", WebStatus::Success, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetOptions options;
    // The limit lies between the two pauses: 150 ms must pass and 5000 ms must not.
    options.stallTimeout = std::chrono::milliseconds(400);
    auto request = WebRequest::Get(Url(c.path), options);
    // The 3 second bound is shorter than the 5 second stall, so a request that merely waits for
    // the server to go on does not pass.
    ASSERT_TRUE(DrainUntilDone(request, std::chrono::seconds(3)));
    const auto& result = request->Result();
    EXPECT_EQ(result.status, c.status) << result.error;
    if (c.status == WebStatus::Timeout) {
      EXPECT_EQ(result.bodyBytes, c.bodyBytes);
      EXPECT_EQ(result.error, "no byte arrived for 400 ms");
    }
  }
}

// Limits are watched on a thread of their own: a request runs out of time
// even while no frame drains the main thread, and its end is there at the next drain.
TEST_F(WebRequestTest, TimeLimitsHoldWithoutFrames) {
  GetOptions stall;
  stall.stallTimeout = std::chrono::milliseconds(100);
  GetOptions whole;
  whole.timeout = std::chrono::milliseconds(100);
  std::shared_ptr<WebRequest> requests[] = {WebRequest::Get(Url("/stall/5000"), stall), WebRequest::Get(Url("/stall/5000"), whole)};
  // 700 ms is well past both 100 ms limits and well short of the 5000 ms stall, and nothing is
  // drained meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // A single drain, not DrainUntilDone: both requests must already have run out of time, with only
  // their completion left to deliver.
  engine::MainThread::Drain();
  for (const auto& request : requests) {
    EXPECT_TRUE(request->IsDone());
    EXPECT_EQ(request->Result().status, WebStatus::Timeout) << request->Result().error;
  }
}

TEST_F(WebRequestTest, AbortEndsARunningRequest) {
  auto request = WebRequest::Get(Url("/stall/5000"), {});
  // Called right after the start, so the request may or may not have reached the server; it must
  // end as Aborted in both cases, and still through the queue.
  request->Abort();
  ASSERT_TRUE(DrainUntilDone(request));
  EXPECT_EQ(request->Result().status, WebStatus::Aborted);
}

TEST_F(WebRequestTest, ToFileResumesOnPartialAnswerAndStartsOverOnWholeAnswer) {
  struct Case {
    const char* name;
    std::string path;
    bool resumed;
  };
  const Case cases[] = {
      {"server honours Range", "/bytes/1000", true},
      {"server ignores Range", "/no-range/1000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetOptions options;
    options.toFile = TempFile("resume");
    // Writing must go on at rangeStart, not at the end of the file. The file holds 416 bytes, so
    // plain appending would leave 16 stale bytes in the middle.
    options.rangeStart = 400;
    // The first 400 bytes are already there; a stale tail past them must not survive.
    platform::WriteFileAtomic(options.toFile, PatternBody(400) + "stale tail bytes");
    auto request = WebRequest::Get(Url(c.path), options);
    ASSERT_TRUE(DrainUntilDone(request));
    ASSERT_TRUE(request->Result().Ok()) << request->Result().error;
    EXPECT_EQ(request->Result().resumed, c.resumed);
    // Counts what this request brought, not the size of the file: bytes 400 to 999 are 600, while
    // a server that ignores Range sends all 1000 and the file is written anew from byte 0.
    EXPECT_EQ(request->Result().bodyBytes, c.resumed ? 600 : 1000);
    EXPECT_TRUE(ReadAll(options.toFile) == PatternBody(1000));
  }
}

TEST_F(WebRequestTest, PutSendsItsBodyAndKeepsTheAnswer) {
  struct Case {
    const char* name;
    std::string body;
  };
  // The empty body matters for the length header, which must still be sent, as "0". The 300000
  // bytes make the body too large for one small buffer.
  const Case cases[] = {{"empty body", ""}, {"small body", "Lua.zip bytes"}, {"body of many blocks", PatternBody(300000)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = WebRequest::Put(Url("/put"), c.body, {});
    ASSERT_TRUE(DrainUntilDone(request));
    const auto& r = request->Result();
    ASSERT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(r.responseCode, 200);
    EXPECT_TRUE(r.body == c.body);
    // Names are compared exactly, case included. A missing header gives a visible text, so the
    // failure message tells it apart from an empty value.
    auto header = [&](const char* name) {
      for (const auto& [n, v] : r.headers)
        if (n == name) return v;
      return std::string("(absent)");
    };
    EXPECT_EQ(header("X-Method"), "PUT");
    EXPECT_EQ(header("X-Content-Type"), "application/octet-stream");
    EXPECT_EQ(header("X-Content-Length"), std::to_string(c.body.size()));
  }
  auto refused = WebRequest::Put(Url("/refuse"), "x", {});
  ASSERT_TRUE(DrainUntilDone(refused));
  EXPECT_EQ(refused->Result().status, WebStatus::HttpError);
  EXPECT_EQ(refused->Result().responseCode, 403);
}

TEST_F(WebRequestTest, GetTextureDecodesThePngAndRefusesOtherBodies) {
  auto image = WebRequest::GetTexture(Url("/image.png"), {});
  ASSERT_TRUE(DrainUntilDone(image));
  ASSERT_TRUE(image->Result().Ok()) << image->Result().error;
  // On success the image is handed over as a texture, and the raw bytes are not kept in the
  // result.
  EXPECT_TRUE(image->Result().body.empty());
  std::unique_ptr<engine::Texture2D> texture = image->TakeTexture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->width(), 3);
  EXPECT_EQ(texture->height(), 2);
  // Four bytes a pixel and three pixels a row: (1 * 3 + 2) * 4 is byte 20, the start of the third
  // pixel in row y = 1.
  const uint8_t* pixel = &texture->pixels()[(1 * 3 + 2) * 4];  // (2, 1)
  EXPECT_EQ(pixel[0], 80);
  EXPECT_EQ(pixel[1], 100);
  EXPECT_EQ(pixel[2], 7);
  EXPECT_EQ(image->TakeTexture(), nullptr);  // handed over once

  struct Case {
    const char* name;
    std::string path;
    WebStatus status;
    int code;
  };
  const Case cases[] = {
      {"body that is no image", "/bytes/200", WebStatus::DecodeError, 200},
      {"missing image", "/status/404", WebStatus::HttpError, 404},
      {"an image beyond the budget", "/huge.png", WebStatus::TooLarge, 200},
  };
  GetOptions budget;
  // 16777216 pixels. The other two cases carry the same budget but must fail for their own
  // reasons: a 404 is reported as such, not as a body that cannot be decoded.
  budget.imageBudget.maxPixels = 4096 * 4096;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = WebRequest::GetTexture(Url(c.path), budget);
    ASSERT_TRUE(DrainUntilDone(request));
    EXPECT_EQ(request->Result().status, c.status) << request->Result().error;
    EXPECT_EQ(request->Result().responseCode, c.code);
    EXPECT_EQ(request->TakeTexture(), nullptr);
  }
}

// The budget is checked as the header arrives: a body that never ends does
// not keep the refusal waiting.
TEST_F(WebRequestTest, GetTextureGivesUpAsSoonAsTheHeaderShowsTooManyPixels) {
  GetOptions budget;
  budget.imageBudget.maxPixels = 4096 * 4096;
  for (const char* path : {"/huge-then-stall.png", "/huge-then-stall.jpg"}) {
    SCOPED_TRACE(path);
    auto request = WebRequest::GetTexture(Url(path), budget);
    ASSERT_TRUE(DrainUntilDone(request, std::chrono::seconds(15)));
    EXPECT_EQ(request->Result().status, WebStatus::TooLarge) << request->Result().error;
    // The wording is checked as well as the status, because TooLarge also stands for a body over
    // the memory or file limit.
    EXPECT_NE(request->Result().error.find("beyond the budget"), std::string::npos) << request->Result().error;
    EXPECT_EQ(request->TakeTexture(), nullptr);
  }
}

TEST_F(WebRequestTest, GetTextureDecodesAJpegOnTheWorkerPool) {
  // Must exist before the request starts, or a free worker could take the decode before the pool
  // is blocked.
  tembra::test::WorkerPoolGate gate;
  auto image = WebRequest::GetTexture(Url("/image.jpg"), {});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for bytes and not for IsDone(), which cannot become true while the gate holds the
  // workers. The time limit keeps a failed transfer from looping forever.
  while (image->BytesReceived() == 0 && std::chrono::steady_clock::now() < end) {
    engine::MainThread::Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(image->BytesReceived(), 0);
  // The body is in; with every worker busy the decode waits, and the main
  // thread goes on draining frames.
  for (int frame = 0; frame < 50; ++frame) {
    engine::MainThread::Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(image->IsDone());
  gate.Release();
  ASSERT_TRUE(DrainUntilDone(image));
  ASSERT_TRUE(image->Result().Ok()) << image->Result().error;
  std::unique_ptr<engine::Texture2D> texture = image->TakeTexture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->width(), 16);
  EXPECT_EQ(texture->height(), 8);
}

TEST_F(WebRequestTest, HttpsOnlyRefusesAPlainAddressWithoutSendingIt) {
  // The server is shared with the other tests, so their requests have to be cleared before a count
  // of 0 can mean that nothing was sent.
  server_->ResetCounters();
  GetOptions options;
  options.httpsOnly = true;
  bool completed = false;
  auto request = WebRequest::Get(Url("/bytes/10"), options, [&](const WebRequest&) { completed = true; });
  EXPECT_FALSE(completed);  // completes on the main thread's next drain, as every request does
  ASSERT_TRUE(DrainUntilDone(request));
  EXPECT_TRUE(completed);
  EXPECT_EQ(request->Result().status, WebStatus::ConnectionError);
  EXPECT_NE(request->Result().error.find("not an https address"), std::string::npos);
  EXPECT_EQ(server_->RequestCount(), 0);
}

TEST(WebRequestTlsTest, ServerCertificateIsChecked) {
  auto& ca = tembra::test::TestCa::Shared();
  // The certificate names the loopback address, because the client checks the host as well as the
  // issuer.
  auto cert = ca.Issue({"127.0.0.1"});
  LoopbackHttpServer server({.tls = true, .certFile = cert.certFile, .keyFile = cert.keyFile});
  server.Start();

  // With default options the client does not know the test authority, so the handshake must fail.
  // The second request goes to the same server and address, and only the extra CA file differs.
  engine::web::ConfigureClient({});
  auto untrusted = WebRequest::Get(server.BaseUrl() + "/bytes/10", {});
  ASSERT_TRUE(DrainUntilDone(untrusted));
  EXPECT_EQ(untrusted->Result().status, WebStatus::ConnectionError);

  platform::net::HttpClientOptions trusting;
  trusting.extraCaFile = ca.CaFile();
  engine::web::ConfigureClient(trusting);
  auto trusted = WebRequest::Get(server.BaseUrl() + "/bytes/10", {});
  ASSERT_TRUE(DrainUntilDone(trusted));
  EXPECT_TRUE(trusted->Result().Ok()) << trusted->Result().error;
  // Puts the defaults back so that later requests do not trust the test authority, and closes
  // pooled connections before the local server is destroyed.
  engine::web::ConfigureClient({});
}

}  // namespace
