/*
 * Runs local servers for a client to talk to: HTTP, optional HTTPS with the same routes, an
 * optional UDP echo, and three optional delivery hosts that can misbehave on demand. Start binds
 * each one and runs it on its own thread; Install registers the shared routes and StartHotfix the
 * delivery ones. A delivery request is logged, then answered by ServeHotfix under its host's
 * current fault plan, with ServePaced taking the rate and cut faults. Logs and plans are guarded
 * by mutexes, since handlers run on several threads. Stop raises its flags before it joins,
 * because waiting handlers watch them.
 */
#include "dev_server.h"

#include <png.h>
#include <turbojpeg.h>

#include <array>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "gateway/signing.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

// A relative path that stays inside its folder: no absolute paths, no "..".
bool SafeRelative(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  // Compares whole path parts, so "a..b" is allowed while "a/../b" and "./a" are refused.
  for (const auto& part : fs::path(path)) {
    if (part == ".." || part == ".") return false;
  }
  return path.find('\0') == std::string::npos;
}

// Copies the request into the form that VerifyHttpSignature takes. The target is the address from
// the request line with its query, and headers that occur more than once are all carried over.
Signing::ReceivedRequest Received(const httplib::Request& req) {
  Signing::ReceivedRequest r;
  r.method = req.method;
  r.target = req.target;
  for (const auto& [name, value] : req.headers) r.headers.emplace_back(name, value);
  r.body = req.body;
  return r;
}

// Bodies above this are refused: every route holds its body in memory.
constexpr size_t kMaxPayload = 64u * 1024 * 1024;

// stop() only takes effect once the listening loop runs; wait for it (bounded).
void WaitUntilRunning(httplib::Server& server) {
  // At most 400 waits of 5 ms, about 2 seconds; after that it returns whether or not the server
  // runs.
  for (int i = 0; i < 400 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A stalled answer gives up after this long even when the server keeps running.
constexpr int kStallMs = 30000;

}  // namespace

// Reads a fault by name, or with an amount as in "rate:2000" and "cut:100". The plan is written
// only on success.
bool ParseHotfixFault(const std::string& text, HotfixFaultPlan& out) {
  static const std::pair<const char*, HotfixFault> kNames[] = {
      {"none", HotfixFault::None},   {"404", HotfixFault::NotFound}, {"500", HotfixFault::Error},
      {"stall", HotfixFault::Stall}, {"reset", HotfixFault::Reset},  {"corrupt", HotfixFault::Corrupt},
      {"slow", HotfixFault::Slow},   {"hang", HotfixFault::Hang}};
  for (const auto& [name, fault] : kNames) {
    if (text == name) {
      out = {fault, 0};
      return true;
    }
  }
  static const std::pair<std::string_view, HotfixFault> kMeasured[] = {{"rate:", HotfixFault::Rate}, {"cut:", HotfixFault::Cut}};
  for (const auto& [prefix, fault] : kMeasured) {
    if (text.rfind(prefix, 0) != 0) continue;
    const char* first = text.data() + prefix.size();
    const char* last = text.data() + text.size();
    int64_t amount = 0;
    auto [end, ec] = std::from_chars(first, last, amount);
    // from_chars stops at the first character it cannot use, so "cut:10k" fails because end falls
    // short of last. Zero and negative amounts are refused too, as ServePaced divides by the rate.
    if (ec != std::errc() || end != last || first == last || amount <= 0) return false;
    out = {fault, amount};
    return true;
  }
  return false;
}

DevServer::DevServer(DevServerOptions options) : options_(std::move(options)) {
  for (int i = 0; i < 3; ++i) faults_[i] = options_.hotfixFaults[i];
}

// Destroying a std::thread that is still joinable ends the process, so the threads are joined here
// even if the caller did not call Stop.
DevServer::~DevServer() { Stop(); }

// The port is known only after StartHotfix has bound it.
std::string DevServer::HotfixUrl(int host) const {
  return "http://" + options_.bind + ":" + std::to_string(hotfixPorts_[host]) + "/hotfix";
}

// Fault and amount change under one lock, so a handler cannot see the new fault with the old
// amount. Answers already begun keep the plan they copied.
void DevServer::SetHotfixFault(int host, HotfixFault fault, int64_t amount) {
  std::lock_guard lock(faultsMutex_);
  faults_[host] = {fault, amount};
}

HotfixFaultPlan DevServer::FaultOf(int host) const {
  std::lock_guard lock(faultsMutex_);
  return faults_[host];
}

std::vector<HotfixRequest> DevServer::HotfixRequests() const {
  std::lock_guard lock(requestsMutex_);
  return hotfixRequests_;
}

// The peak of parallel requests is reset along with the log, so both describe the time since this
// call.
void DevServer::ClearHotfixRequests() {
  std::lock_guard lock(requestsMutex_);
  hotfixRequests_.clear();
  maxInFlight_ = 0;
}

// "/hotfix/<rel>" and "/hotfix/local/<rel>" both serve <hotfixFolder>/<rel>:
// a file's bytes, or a short answer for a folder (the version probe).
void DevServer::ServeHotfix(int host, const httplib::Request& req, httplib::Response& res) {
  {
    // Logged before a fault is applied, so requests that fail or hang are in the list too. The
    // inner block releases the mutex before the waits below.
    std::lock_guard lock(requestsMutex_);
    hotfixRequests_.push_back({host, req.path, req.get_header_value("Range"), req.get_header_value("Accept-Encoding")});
  }
  // One copy serves the whole request, so the switch and the later tests agree even if the plan
  // changes meanwhile.
  const HotfixFaultPlan plan = FaultOf(host);
  switch (plan.fault) {
    case HotfixFault::NotFound: res.status = 404; return;
    case HotfixFault::Error: res.status = 500; return;
    case HotfixFault::Stall:
      // Up to 1500 sleeps of 20 ms rather than one of 30 seconds, so a stop is noticed quickly.
      for (int waited = 0; waited < kStallMs && !stopping_.load(); waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      res.status = 503;
      return;
    case HotfixFault::Hang:
      // No status line, no byte: the client learns nothing until it gives up.
      while (!stopping_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      res.status = 503;
      return;
    // Only a delay: after 50 ms the file is answered as usual.
    case HotfixFault::Slow: std::this_thread::sleep_for(std::chrono::milliseconds(50)); break;
    default: break;
  }
  // "local/a/b/" becomes "a/b", so both address forms name the same file.
  std::string rel = req.matches[1];
  if (rel.rfind("local/", 0) == 0) rel = rel.substr(6);
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  const std::string path = options_.hotfixFolder + "/" + rel;
  std::error_code ec;
  // Has to follow the trimming above and come before the disk is touched: "local//x" turns into
  // the absolute "/x" only once its prefix is gone.
  if (!SafeRelative(rel)) {
    res.status = 404;
    return;
  }
  if (fs::is_directory(path, ec)) {
    res.set_content("folder " + rel, "text/plain");
    return;
  }
  std::string bytes;
  if (!platform::ReadTextFile(path, bytes)) {
    res.status = 404;
    return;
  }
  const HotfixFault fault = plan.fault;
  // Changes one byte in the middle, byte 5 of 10, and leaves the length alone, so the damage shows
  // only in a check of the content.
  if (fault == HotfixFault::Corrupt && !bytes.empty()) bytes[bytes.size() / 2] ^= 0x5a;
  if (fault == HotfixFault::Rate || fault == HotfixFault::Cut) return ServePaced(plan, std::move(bytes), req, res);
  if (fault == HotfixFault::Reset) {
    // Announces the whole body, sends half, and drops the connection.
    auto body = std::make_shared<std::string>(std::move(bytes));
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               // The first call starts at offset 0 and writes half of the body.
                               // Returning false then makes the library close the connection short
                               // of the announced length.
                               const size_t half = body->size() / 2;
                               if (offset < half) sink.write(body->data() + offset, half - offset);
                               return false;
                             });
    return;
  }
  res.set_content(bytes, "application/octet-stream");
}

// A file answered chunked from the asked byte on ("Range: bytes=N-" gets a
// 206), written at the plan's rate in pieces of a twentieth of a second, or
// dropped after the plan's cut. Chunked, so the server library leaves the
// body and its range as given.
void DevServer::ServePaced(const HotfixFaultPlan& plan, std::string bytes, const httplib::Request& req,
                           httplib::Response& res) {
  // Shared because the provider below runs after this function has returned and its own variables
  // are gone.
  auto body = std::make_shared<std::string>(std::move(bytes));
  size_t start = 0;
  const std::string range = req.get_header_value("Range");
  // Only the first number counts: "bytes=400-499" is served from 400 to the end. "bytes=-5" does
  // not parse as an unsigned number, so start stays 0 and the whole file is sent.
  if (range.rfind("bytes=", 0) == 0) std::from_chars(range.data() + 6, range.data() + range.size(), start);
  // A start at or past the end has nothing to send. The test for start > 0 lets an empty file
  // asked from its beginning through.
  if (start > body->size() || (start == body->size() && start > 0)) {
    res.status = 416;
    return;
  }
  if (start > 0) {
    res.status = 206;
    // The last position is inclusive: 1000 bytes asked from 400 on give "bytes 400-999/1000".
    res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(body->size() - 1) + "/" +
                                        std::to_string(body->size()));
  }
  // A rate of 2000 bytes a second gives pieces of 100. Below 20 the division gives 0, and max
  // raises that to 1 so that the answer still moves on.
  const size_t piece = plan.fault == HotfixFault::Rate ? std::max<size_t>(1, static_cast<size_t>(plan.amount) / 20) : 64 * 1024;
  const auto began = std::chrono::steady_clock::now();
  // The offset counts the bytes sent in this answer, not the position in the file, so start is
  // added wherever the body is read.
  res.set_chunked_content_provider(
      "application/octet-stream", [this, body, start, plan, piece, began](size_t offset, httplib::DataSink& sink) {
        if (stopping_.load()) return false;
        // With a cut at 100 the writes add up to exactly 100 bytes, and the next call returns
        // false here and drops the connection. A body no longer than the cut is sent complete.
        if (plan.fault == HotfixFault::Cut && offset >= static_cast<size_t>(plan.amount)) return false;
        size_t n = std::min(piece, body->size() - start - offset);
        if (plan.fault == HotfixFault::Cut) n = std::min(n, static_cast<size_t>(plan.amount) - offset);
        if (plan.fault == HotfixFault::Rate) {
          // Paced against the answer's start, so the average holds whatever one write took.
          const auto due = began + std::chrono::microseconds(static_cast<int64_t>(offset) * 1000000 / plan.amount);
          std::this_thread::sleep_until(due);
        }
        if (n > 0 && !sink.write(body->data() + start + offset, n)) return false;
        // Without done() the library would keep asking for data. An empty body arrives here on the
        // first call with n at 0.
        if (start + offset + n >= body->size()) sink.done();
        return true;
      });
}

// Method and path form one key, such as "GET /images/a.png"; a pair that was not asked for gives
// 0.
int DevServer::FileRequests(const std::string& method, const std::string& path) const {
  std::lock_guard lock(requestsMutex_);
  auto it = fileRequests_.find(method + " " + path);
  return it == fileRequests_.end() ? 0 : it->second;
}

void DevServer::CountFileRequest(const httplib::Request& req) {
  std::lock_guard lock(requestsMutex_);
  ++fileRequests_[req.method + " " + req.path];
}

namespace {

// Pixel (x, y) is (255x/W, 255y/H, 128, 255).
std::vector<uint8_t> GeneratedPixels(int width, int height) {
  // Four bytes a pixel and no padding between rows, which is what the row stride of 0 tells both
  // encoders below.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      // x stays below width and the division rounds down, so at width 96 red runs from 0 to 252
      // and does not reach 255.
      p[0] = static_cast<uint8_t>(255 * x / width);
      p[1] = static_cast<uint8_t>(255 * y / height);
      p[2] = 128;
      p[3] = 255;
    }
  }
  return pixels;
}

}  // namespace

// An empty string means that the encoder could not start or failed.
std::string DevServer::GeneratedJpeg(int width, int height) {
  const std::vector<uint8_t> pixels = GeneratedPixels(width, height);
  tjhandle encoder = tjInitCompress();
  if (!encoder) return {};
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // As jpeg is null, the library allocates the buffer itself. The bytes are copied into the string
  // before tjFree, which runs whether or not the encoding worked.
  const int rc = tjCompress2(encoder, pixels.data(), width, 0, height, TJPF_RGBA, &jpeg, &size, TJSAMP_444, 95, 0);
  tjDestroy(encoder);
  std::string out = rc == 0 ? std::string(reinterpret_cast<const char*>(jpeg), size) : std::string();
  tjFree(jpeg);
  return out;
}

std::string DevServer::GeneratedPng(int width, int height) {
  const std::vector<uint8_t> pixels = GeneratedPixels(width, height);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer the call only reports the size needed; the second call writes the image into a
  // string of that size.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

// The developer file server of packed script sets, and image addresses.
void DevServer::InstallFileServer(httplib::Server& server) {
  // The pattern admits just two file names, but its folder part may be made of dots alone, so ".."
  // matches and is left for SafeRelative to refuse.
  const char* codes = R"(/packages1/Tembra/Codes/([A-Za-z0-9._-]+)/(Lua\.zip(?:\.sig)?))";
  server.Get(codes, [this](const httplib::Request& req, httplib::Response& res) {
    CountFileRequest(req);
    const std::string dir = req.matches[1], name = req.matches[2];
    std::string bytes;
    if (options_.codesFolder.empty() || !SafeRelative(dir) ||
        !platform::ReadTextFile(options_.codesFolder + "/" + dir + "/" + name, bytes)) {
      res.status = 404;
      return;
    }
    res.set_content(bytes, "application/octet-stream");
  });
  server.Put(codes, [this](const httplib::Request& req, httplib::Response& res) {
    CountFileRequest(req);
    const std::string dir = req.matches[1], name = req.matches[2];
    const std::string folder = options_.codesFolder + "/" + dir;
    if (options_.codesFolder.empty() || !SafeRelative(dir) || !platform::WriteFileAtomic(folder + "/" + name, req.body)) {
      res.status = 400;
      return;
    }
    // A new set makes the old set's signature meaningless.
    if (name == "Lua.zip") platform::RemoveFile(folder + "/Lua.zip.sig");
    res.set_content("{\"code\":0,\"stored\":" + std::to_string(req.body.size()) + "}", "application/json");
  });
  // Registered ahead of the general /images/ route, because the library takes the first route that
  // matches. At most four digits reach stoi, so it cannot overflow; 0 and sizes above 1024 are
  // refused below.
  server.Get(R"(/images/generated/(\d{1,4})x(\d{1,4})\.(png|jpg))", [this](const httplib::Request& req, httplib::Response& res) {
    CountFileRequest(req);
    const int width = std::stoi(req.matches[1]), height = std::stoi(req.matches[2]);
    if (width < 1 || height < 1 || width > 1024 || height > 1024) {
      res.status = 404;
      return;
    }
    if (req.matches[3] == "jpg") return res.set_content(GeneratedJpeg(width, height), "image/jpeg");
    res.set_content(GeneratedPng(width, height), "image/png");
  });
  // Image addresses that no route above takes are counted and answered 404, so requests for a
  // missing image show in FileRequests.
  server.Get(R"(/images/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    CountFileRequest(req);
    res.status = 404;
  });
  // The address of an image for the demo, on the server that was asked.
  server.Get("/api/banner", [this](const httplib::Request& req, httplib::Response& res) {
    // Both servers share this handler, so the port that took the request tells which scheme the
    // address needs.
    const char* scheme = https_ && req.local_port == httpsPort_ ? "https" : "http";
    res.set_content(std::string("{\"url\":\"") + scheme + "://127.0.0.1:" + std::to_string(req.local_port) +
                        "/images/generated/96x64.jpg\"}",
                    "application/json");
  });
}

void DevServer::StartHotfix() {
  for (int host = 0; host < 3; ++host) {
    auto server = std::make_unique<httplib::Server>();
    server->Get(R"(/hotfix/(.+))", [this, host](const httplib::Request& req, httplib::Response& res) {
      const int now = ++inFlight_;
      // Raises the peak without a lock. A failed exchange reloads seen, so the loop ends once the
      // peak is at least now: with now at 3 and seen at 2 it stores 3.
      for (int seen = maxInFlight_.load(); now > seen && !maxInFlight_.compare_exchange_weak(seen, now);) {
      }
      ServeHotfix(host, req, res);
      // The count covers the handler alone; a body given through a provider is sent after this
      // point.
      --inFlight_;
    });
    const int wanted = options_.hotfixPorts[host];
    // A positive option asks for exactly that port, while 0 or less lets the system choose. A
    // failed bind shows as a value that is not positive.
    const int port = wanted > 0 ? (server->bind_to_port(options_.bind.c_str(), wanted) ? wanted : -1)
                                : server->bind_to_any_port(options_.bind.c_str());
    if (port <= 0) throw std::runtime_error("cannot bind delivery host " + std::to_string(host) + " on " + options_.bind);
    hotfixPorts_[host] = port;
    hotfix_[host] = std::move(server);
    // The thread holds a plain pointer, which stays valid because hotfix_ still owns the server
    // when Stop joins the thread.
    hotfixThreads_[host] = std::thread([s = hotfix_[host].get()] { s->listen_after_bind(); });
    WaitUntilRunning(*hotfix_[host]);
  }
}

// Called once for HTTP and once for HTTPS, so both share the counters, the kept BI batches and the
// folders of this object.
void DevServer::Install(httplib::Server& server) {
  server.set_payload_max_length(kMaxPayload);
  server.Get("/api/checkupdate", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"code":0,"version":"2.7.5","folder":"2.7.5"})", "application/json");
  });
  bi_.Install(server);
  server.Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
  server.Post("/postping", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("pong " + std::to_string(req.body.size()), "text/plain");
  });
  server.Get("/ping.txt", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });

  // Sign-in for the demo account: hands out the key id and the secret the
  // client signs its later requests with (loopback only, demo values).
  server.Get("/api/login", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"id\":" + std::to_string(options_.keyId) + ",\"secret\":\"" + options_.secret + "\"}",
                    "application/json");
  });
  auto signedHandler = [this](const httplib::Request& req, httplib::Response& res) {
    // This text stands when the header is missing, since && then skips the verification that could
    // replace it.
    std::string why = "no signature header";
    bool ok = req.has_header(options_.signHeader.c_str()) &&
              Signing::VerifyHttpSignature(req.get_header_value(options_.signHeader.c_str()), Received(req),
                                           options_.secret, options_.keyId, &why);
    if (!ok) {
      ++signedRejected_;
      res.status = 401;
      res.set_content("{\"code\":401,\"error\":\"" + why + "\"}", "application/json");
      return;
    }
    ++signedAccepted_;
    res.set_content("{\"code\":0,\"echo\":" + std::to_string(req.body.size()) + "}", "application/json");
  };
  server.Get("/api/signed", signedHandler);
  server.Post("/api/signed", signedHandler);

  server.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string rel = req.matches[1];
    std::string bytes;
    // An empty folder has to be caught first, or the joined path would begin with a slash and be
    // looked up from the root of the disk.
    if (options_.contentFolder.empty() || !SafeRelative(rel) ||
        !platform::ReadTextFile(options_.contentFolder + "/" + rel, bytes)) {
      res.status = 404;
      return;
    }
    res.set_content(bytes, "application/octet-stream");
  });
  auto upload = [this](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    if (options_.uploadFolder.empty() || !SafeRelative(name) ||
        !platform::WriteFileAtomic(options_.uploadFolder + "/" + name, req.body)) {
      res.status = 400;
      return;
    }
    res.set_content("{\"code\":0,\"stored\":" + std::to_string(req.body.size()) + "}", "application/json");
  };
  server.Post(R"(/upload/(.+))", upload);
  server.Put(R"(/upload/(.+))", upload);
  InstallFileServer(server);
}

// Starts HTTP, then each part the options ask for. When one cannot be bound this throws, and the
// parts already running go on until Stop or the destructor.
void DevServer::Start() {
  http_ = std::make_unique<httplib::Server>();
  Install(*http_);
  httpPort_ = options_.httpPort > 0 ? (http_->bind_to_port(options_.bind.c_str(), options_.httpPort) ? options_.httpPort : -1)
                                    : http_->bind_to_any_port(options_.bind.c_str());
  if (httpPort_ <= 0) throw std::runtime_error("cannot bind HTTP on " + options_.bind);
  httpThread_ = std::thread([this] { http_->listen_after_bind(); });
  WaitUntilRunning(*http_);

  // A negative port means no HTTPS, 0 lets the system choose, and a positive number asks for that
  // port. The UDP port below is read the same way.
  if (options_.httpsPort >= 0) {
    https_ = std::make_unique<httplib::SSLServer>(options_.certFile.c_str(), options_.keyFile.c_str());
    if (!https_->is_valid()) throw std::runtime_error("cannot load the HTTPS certificate " + options_.certFile);
    Install(*https_);
    httpsPort_ = options_.httpsPort > 0
                     ? (https_->bind_to_port(options_.bind.c_str(), options_.httpsPort) ? options_.httpsPort : -1)
                     : https_->bind_to_any_port(options_.bind.c_str());
    if (httpsPort_ <= 0) throw std::runtime_error("cannot bind HTTPS on " + options_.bind);
    httpsThread_ = std::thread([this] { https_->listen_after_bind(); });
    WaitUntilRunning(*https_);
  }
  if (options_.udpPort >= 0) StartUdp();
  if (!options_.hotfixFolder.empty()) StartHotfix();
}

void DevServer::StartUdp() {
  using asio::ip::udp;
  udp_ = std::make_unique<udp::socket>(io_, udp::endpoint(asio::ip::make_address(options_.bind), static_cast<unsigned short>(options_.udpPort)));
  // With port 0 the system has chosen one, so the real number is read back from the socket.
  udpPort_ = udp_->local_endpoint().port();
  udpThread_ = std::thread([this] {
    // Each datagram is answered with its own first 8 bytes (the message id),
    // then "echo:" and the rest of its payload.
    std::array<uint8_t, 1500> buffer{};
    while (true) {
      udp::endpoint from;
      asio::error_code ec;
      size_t n = udp_->receive_from(asio::buffer(buffer), from, 0, ec);
      // The shutdown in Stop can wake this call without an error, so the flag is tested as well.
      if (ec || udpStopping_.load()) return;
      // Too short to hold a message id; copying 8 bytes anyway would echo leftovers of an earlier
      // datagram.
      if (n < 8) continue;
      std::vector<uint8_t> reply(buffer.begin(), buffer.begin() + 8);
      const char* tag = "echo:";
      reply.insert(reply.end(), tag, tag + 5);
      // Eight id bytes followed by "hi" come back as the same 8 bytes and "echo:hi", 15 bytes in
      // all.
      reply.insert(reply.end(), buffer.begin() + 8, buffer.begin() + static_cast<long>(n));
      udp_->send_to(asio::buffer(reply), from, 0, ec);
    }
  });
}

// Can run twice, as it does when the destructor follows an explicit call: joined threads are
// skipped and socket errors land in an ignored ec.
void DevServer::Stop() {
  // Set before the joins, which wait for running handlers; one that serves the hang fault leaves
  // its loop only on this flag.
  stopping_ = true;
  bi_.Stop();
  for (auto& server : hotfix_)
    if (server) server->stop();
  for (auto& t : hotfixThreads_)
    if (t.joinable()) t.join();
  if (http_) http_->stop();
  if (https_) https_->stop();
  // The receive loop is woken by the shutdown and leaves on the flag; the
  // socket is closed only once nothing can be blocked on it any more.
  if (udp_) {
    // Raised before the shutdown, so the loop finds it set when it wakes.
    udpStopping_ = true;
    asio::error_code ec;
    udp_->shutdown(asio::ip::udp::socket::shutdown_both, ec);
  }
  for (std::thread* t : {&httpThread_, &httpsThread_, &udpThread_})
    if (t->joinable()) t->join();
  if (udp_) {
    asio::error_code ec;
    udp_->close(ec);
  }
}
