// The loopback development server: game-service paths, a demo sign-in that
// hands out the account's signing secret, signed requests, file download and
// upload, the developer file server of packed script sets (Lua.zip and its
// signature under /packages1/Tembra/Codes/<dir>/, GET and PUT), generated PNG
// images for image addresses (/images/generated/<W>x<H>.png or .jpg, and
// /api/banner naming a JPEG), a datagram echo, and three delivery hosts serving content update
// folders under /hotfix (and /hotfix/local, the test build's path), for the
// demo and the tests. One delivery host can be made to misbehave (HotfixFault)
// so that host rotation and verification can be watched.
// Thread: Start and Stop from one thread; handlers run on the server's
// threads; SetHotfixFault and the request record from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <httplib.h>

#include "bi_reports.h"

// How one delivery host answers every request.
enum class HotfixFault {
  None,     // serves the folder (Range requests get a 206)
  NotFound, // 404
  Error,    // 500
  Stall,    // answers nothing until the server stops or 30 s pass
  Reset,    // sends the headers and half of the body, then closes the connection
  Corrupt,  // sends files with one byte changed
  Slow,     // answers as None, each answer 50 ms late
  Hang,     // accepts the request and never answers (until the server stops)
  Rate,     // answers as None, writing at most `amount` bytes a second
  Cut,      // answers as None but drops the connection after `amount` body bytes of each answer
};
// A fault and its amount (bytes a second for Rate, bytes for Cut; 0 otherwise).
struct HotfixFaultPlan {
  HotfixFault fault = HotfixFault::None;
  int64_t amount = 0;
};
// "none", "404", "500", "stall", "reset", "corrupt", "slow", "hang",
// "rate:BYTES_PER_S", "cut:BYTES" (positive amounts); false for anything else.
bool ParseHotfixFault(const std::string& text, HotfixFaultPlan& out);

// One request a delivery host received.
struct HotfixRequest {
  int host = 0;       // 0, 1 or 2
  std::string path;   // as asked, from "/hotfix"
  std::string range;  // the Range header, empty when absent
  std::string acceptEncoding;
};

struct DevServerOptions {
  std::string bind = "127.0.0.1";  // loopback only
  int httpPort = 0;                // 0: any free port
  int httpsPort = -1;              // -1: no HTTPS
  int udpPort = -1;                // -1: no datagram echo
  std::string secret;              // signing secret of the demo account
  int64_t keyId = 0;               // the account id signed with it
  std::string signHeader = "X-Sign";
  std::string contentFolder;       // served under /files/
  std::string uploadFolder;        // uploads land here
  std::string codesFolder;         // script sets: <codesFolder>/<dir>/Lua.zip (and .sig)
  std::string certFile, keyFile;   // for HTTPS
  // Delivery folders (<hotfixFolder>/<version>/...) served by three hosts
  // under /hotfix/... and /hotfix/local/...; empty: no delivery hosts.
  std::string hotfixFolder;
  int hotfixPorts[3] = {0, 0, 0};  // 0: any free port
  HotfixFaultPlan hotfixFaults[3];
};

class DevServer {
 public:
  explicit DevServer(DevServerOptions options);
  ~DevServer();

  // Binds every configured port; throws std::runtime_error when one cannot be bound.
  void Start();
  void Stop();

  int HttpPort() const { return httpPort_; }
  int HttpsPort() const { return httpsPort_; }
  int UdpPort() const { return udpPort_; }
  int HotfixPort(int host) const { return hotfixPorts_[host]; }
  // "http://127.0.0.1:PORT/hotfix" of one delivery host.
  std::string HotfixUrl(int host) const;
  void SetHotfixFault(int host, HotfixFault fault, int64_t amount = 0);
  std::vector<HotfixRequest> HotfixRequests() const;
  void ClearHotfixRequests();
  // The most requests the delivery hosts were answering at one time.
  int MaxConcurrentHotfixRequests() const { return maxInFlight_.load(); }
  int SignedAccepted() const { return signedAccepted_.load(); }
  int SignedRejected() const { return signedRejected_.load(); }
  // GET and PUT requests received for a path of the script sets or the
  // images ("/images/generated/8x8.png"), over HTTP and HTTPS together.
  int FileRequests(const std::string& method, const std::string& path) const;
  // A PNG of the given size whose pixel (x, y) is (255x/W, 255y/H, 128, 255).
  static std::string GeneratedPng(int width, int height);
  // The same picture as a baseline JPEG (quality 95, no chroma subsampling).
  static std::string GeneratedJpeg(int width, int height);
  // The data-and-BI service (/dotJSON): kept batches and the fault it plays.
  BiReports& Bi() { return bi_; }

 private:
  void Install(httplib::Server& server);
  void StartUdp();
  void StartHotfix();
  void ServeHotfix(int host, const httplib::Request& req, httplib::Response& res);
  void ServePaced(const HotfixFaultPlan& plan, std::string bytes, const httplib::Request& req, httplib::Response& res);
  HotfixFaultPlan FaultOf(int host) const;
  void InstallFileServer(httplib::Server& server);
  void CountFileRequest(const httplib::Request& req);

  DevServerOptions options_;
  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<httplib::Server> https_;
  std::thread httpThread_, httpsThread_, udpThread_;
  asio::io_context io_;
  std::unique_ptr<asio::ip::udp::socket> udp_;
  int httpPort_ = 0, httpsPort_ = 0, udpPort_ = 0;
  std::atomic<int> signedAccepted_{0}, signedRejected_{0};
  BiReports bi_;
  std::atomic<bool> udpStopping_{false};
  std::unique_ptr<httplib::Server> hotfix_[3];
  std::thread hotfixThreads_[3];
  int hotfixPorts_[3] = {0, 0, 0};
  mutable std::mutex faultsMutex_;
  HotfixFaultPlan faults_[3];  // guarded by faultsMutex_
  std::atomic<bool> stopping_{false};
  std::atomic<int> inFlight_{0}, maxInFlight_{0};
  mutable std::mutex requestsMutex_;
  std::vector<HotfixRequest> hotfixRequests_;
  std::map<std::string, int> fileRequests_;  // "METHOD path" -> count, guarded by requestsMutex_
};
