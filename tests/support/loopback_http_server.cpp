/*
 * Serves fixed test routes over HTTP or HTTPS with cpp-httplib and records what clients do. The
 * constructor sets up the server and its counting hook; Start installs the routes, binds a port
 * and listens on a thread of its own. Handlers run on pool threads and share the peers, the last
 * server name and the stopping flag under mutex_, with the request and stall counts beside them.
 * Stalling routes wait in StallFor, which the destructor wakes before it stops the server and
 * joins the thread.
 */
#include "support/loopback_http_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <chrono>
#include <stdexcept>

namespace tembra::test {
namespace {

std::string Compress(const std::string& data, bool gzip) {
  z_stream z{};
  // windowBits 31 writes the gzip wrapper, 15 the zlib one ("deflate" in HTTP).
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound gives room for the whole output, so a single deflate call with Z_FINISH is
  // enough; the string is then cut to the bytes written.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// cpp-httplib 0.11 listens with a backlog of 5, so a burst of connections
// loses SYNs and waits a second for the retry. Find the listening socket of
// `port` and raise its backlog (listen() again only updates it).
void RaiseListenBacklog(int port) {
  for (int fd = 0; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    // Fails for numbers that are closed or not sockets, which makes it possible to probe
    // descriptors blindly. A listening socket numbered 4096 or above is not reached.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    sockaddr_storage addr{};
    socklen_t addrLen = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addrLen) != 0) continue;
    int bound = addr.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port)
                : addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                             : -1;
    if (bound == port) listen(fd, 512);
  }
}

// The routes' \d+ guarantees digits, but a number too large for unsigned long makes stoul throw.
size_t NumberArg(const httplib::Request& req) { return std::stoul(req.matches[1].str()); }

}  // namespace

// The offset lets a test check a slice: PatternBody(4, 10) equals bytes 10 to 13 of a body that
// starts at 0.
std::string PatternBody(size_t size, size_t offset) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(PatternByte(offset + i));
  return body;
}

LoopbackHttpServer::LoopbackHttpServer(LoopbackServerOptions options) : options_(std::move(options)) {
  if (options_.tls) {
    server_ = std::make_unique<httplib::SSLServer>(options_.certFile.c_str(), options_.keyFile.c_str());
    if (!server_->is_valid()) throw std::runtime_error("loopback server: bad certificate or key");
    SSL_CTX* ctx = static_cast<httplib::SSLServer&>(*server_).ssl_context();
    SSL_CTX_set_tlsext_servername_callback(ctx, &LoopbackHttpServer::OnServerName);
    SSL_CTX_set_tlsext_servername_arg(ctx, this);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Enough threads that the client's own connection limit is what tests observe.
  server_->new_task_queue = [] { return new httplib::ThreadPool(72); };
  server_->set_tcp_nodelay(true);  // headers and body go out in separate writes
  server_->set_keep_alive_max_count(100000);
  server_->set_keep_alive_timeout(30);
  // Runs ahead of routing, so requests that match no route count too. Requests on one kept-alive
  // connection repeat the same address and port and add no new peer; a connection that sends no
  // request is not seen. Unhandled lets routing go on.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    ++requests_;
    std::lock_guard lock(mutex_);
    peers_.emplace(req.remote_addr, req.remote_port);
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    // Changed under the lock, so a StallFor that has just tested the flag but not yet begun to
    // wait cannot miss the notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void LoopbackHttpServer::Start() {
  InstallStandardRoutes();
  port_ = server_->bind_to_any_port(options_.bindAddress);
  if (port_ <= 0) throw std::runtime_error("loopback server: cannot bind " + options_.bindAddress);
  // The bind call above already listens, so the socket can be found here before the accepting
  // thread starts.
  RaiseListenBacklog(port_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // listen_after_bind flips is_running at once; wait a bounded time for it.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// An IPv6 address needs brackets to keep its colons apart from the port's: "::1" with port 8080
// gives "[::1]:8080". The port is valid only after Start.
std::string LoopbackHttpServer::Authority() const {
  bool v6 = options_.bindAddress.find(':') != std::string::npos;
  return (v6 ? "[" + options_.bindAddress + "]" : options_.bindAddress) + ":" + std::to_string(port_);
}

std::string LoopbackHttpServer::BaseUrl() const { return (options_.tls ? "https://" : "http://") + Authority(); }

int LoopbackHttpServer::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(peers_.size());
}

int LoopbackHttpServer::OnServerName(SSL* ssl, int*, void* self) {
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  auto* server = static_cast<LoopbackHttpServer*>(self);
  std::lock_guard lock(server->mutex_);
  // A client that sends no server name is stored as an empty string, and the handshake goes on
  // either way.
  server->lastServerName_ = name ? name : "";
  return SSL_TLSEXT_ERR_OK;
}

std::string LoopbackHttpServer::LastServerName() const {
  std::lock_guard lock(mutex_);
  return lastServerName_;
}

// stalls_ is left alone because handlers still waiting will decrement it. A connection that stays
// open is counted again at its next request.
void LoopbackHttpServer::ResetCounters() {
  std::lock_guard lock(mutex_);
  peers_.clear();
  requests_ = 0;
  maxStalls_ = 0;
}

// Blocks for ms milliseconds or until the server stops, and returns true in the second case. The
// wait releases mutex_, so several handlers can stall at once.
bool LoopbackHttpServer::StallFor(int ms) {
  int now = ++stalls_;
  int seen = maxStalls_.load();
  // Raises the maximum without a lock: a failed exchange reloads seen. If threads hold 3 and 4 and
  // the 4 lands first, the other sees 4 and gives up.
  while (now > seen && !maxStalls_.compare_exchange_weak(seen, now)) {
  }
  std::unique_lock lock(mutex_);
  bool cut = stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
  --stalls_;
  return cut;
}

void LoopbackHttpServer::InstallStandardRoutes() {
  httplib::Server& s = *server_;
  s.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(PatternBody(NumberArg(req)), "application/octet-stream");
  });
  s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = static_cast<int>(NumberArg(req));
    res.set_header("X-Test", "yes");
    res.set_content("status " + req.matches[1].str(), "text/plain");
  });
  for (bool gzip : {true, false}) {
    s.Get(gzip ? R"(/gzip/(\d+))" : R"(/deflate/(\d+))", [gzip](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Content-Encoding", gzip ? "gzip" : "deflate");
      res.set_content(Compress(PatternBody(NumberArg(req)), gzip), "application/octet-stream");
    });
  }
  s.Get(R"(/stall-body/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
    int ms = static_cast<int>(NumberArg(req));
    // The provider is called repeatedly: the first call sends 10 bytes, the second stalls and then
    // ends the body. The sent flag lives in the lambda, so each response has its own.
    res.set_chunked_content_provider("application/octet-stream", [this, ms, sent = false](size_t, httplib::DataSink& sink) mutable {
      if (!sent) {
        sent = true;
        std::string first = PatternBody(10);
        sink.write(first.data(), first.size());
        return true;
      }
      StallFor(ms);
      sink.done();
      return true;
    });
  });
  s.Get(R"(/stall/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
    // Stalls before the handler returns, so the client gets no status or headers meanwhile, unlike
    // /stall-body.
    StallFor(static_cast<int>(NumberArg(req)));
    res.set_content("late", "text/plain");
  });
  // Reports the request's framing headers back under other names, so a test can see how the body
  // was sent; an absent header comes back empty.
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Received-Length", std::to_string(req.body.size()));
    res.set_header("X-Transfer-Encoding", req.get_header_value("Transfer-Encoding"));
    res.set_header("X-Expect", req.get_header_value("Expect"));
    res.set_content(req.body, "application/octet-stream");
  };
  s.Post("/echo", echo);
  s.Put("/echo", echo);
  s.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    size_t n = NumberArg(req);
    // /redirect/2 leads through /redirect/1 and /redirect/0 to /bytes/16, so n stands for n + 1
    // redirects.
    res.set_redirect(n == 0 ? "/bytes/16" : "/redirect/" + std::to_string(n - 1));
  });
  s.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
    std::string text;
    for (const auto& [name, value] : req.headers) text += name + ": " + value + "\n";
    res.set_content(text, "text/plain");
  });
  s.Get(R"(/process-time/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    // The number is only echoed as text; the response is not delayed by it.
    res.set_header("process-time", req.matches[1].str());
    res.set_content("ok", "text/plain");
  });
}

}  // namespace tembra::test
