// An HTTP or HTTPS server on a loopback address for tests, on cpp-httplib.
// Thread: construct, add handlers through Raw() and call Start() on one
// thread; the counters may be read from any thread while it runs. The
// destructor stops the server and wakes stalled handlers.
// Failures to bind or listen throw std::runtime_error.
//
// Standard routes (all bodies are PatternBody bytes unless said otherwise):
//   GET  /bytes/N            N bytes, application/octet-stream (Range honoured)
//   GET  /status/N           status N, body "status N", header "X-Test: yes"
//   GET  /gzip/N, /deflate/N N bytes sent compressed with that Content-Encoding
//   GET  /stall-body/MS      headers and 10 bytes at once, then nothing for MS ms, then the end
//   GET  /stall/MS           no answer for MS ms, then status 200 "late"
//   *    /echo               the request body back; headers X-Received-Length,
//                            X-Transfer-Encoding (the request's), X-Expect
//   GET  /redirect/N         302 to /redirect/N-1; /redirect/0 → /bytes/16
//   GET  /headers            the request headers as "name: value\n" lines
//   GET  /process-time/N     "ok" with header "process-time: N"
// Stalls are bounded by the given time and cut short when the server stops.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <httplib.h>

namespace tembra::test {

// The byte at `index` of every standard body.
inline uint8_t PatternByte(size_t index) { return static_cast<uint8_t>((index * 31 + 7) % 251); }
std::string PatternBody(size_t size, size_t offset = 0);

struct LoopbackServerOptions {
  std::string bindAddress = "127.0.0.1";  // or "::1"
  bool tls = false;
  std::string certFile, keyFile;  // for tls; see TestCa
};

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(LoopbackServerOptions options = {});
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Add handlers before Start; they take precedence over nothing (routes are
  // matched in the order added, standard routes last).
  httplib::Server& Raw() { return *server_; }
  // Binds port 0 of the bind address and serves on a thread of its own.
  void Start();

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://[::1]:PORT".
  std::string BaseUrl() const;
  // The address and port in the form "127.0.0.1:PORT" / "[::1]:PORT".
  std::string Authority() const;

  // Distinct client connections seen (by remote port) and requests served.
  int ConnectionCount() const;
  int RequestCount() const { return requests_.load(); }
  // Highest number of stall handlers running at once.
  int MaxConcurrentStalls() const { return maxStalls_.load(); }
  void ResetCounters();
  // The TLS server name (SNI) of the last handshake; empty for plain HTTP.
  std::string LastServerName() const;

  // Sleeps up to `ms`, returning early when the server stops; true when cut short.
  bool StallFor(int ms);

 private:
  void InstallStandardRoutes();
  static int OnServerName(struct ssl_st* ssl, int* alert, void* self);

  LoopbackServerOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::set<std::pair<std::string, int>> peers_;
  std::string lastServerName_;
  std::atomic<int> requests_{0}, stalls_{0}, maxStalls_{0};
};

}  // namespace tembra::test
