// The loopback development server: game-service paths, a demo sign-in that
// hands out the account's signing secret, signed requests, file download and
// upload, and a datagram echo, for the demo and the tests.
// Thread: Start and Stop from one thread; handlers run on the server's threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <asio.hpp>
#include <httplib.h>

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
  std::string certFile, keyFile;   // for HTTPS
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
  int SignedAccepted() const { return signedAccepted_.load(); }
  int SignedRejected() const { return signedRejected_.load(); }

 private:
  void Install(httplib::Server& server);
  void StartUdp();

  DevServerOptions options_;
  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<httplib::Server> https_;
  std::thread httpThread_, httpsThread_, udpThread_;
  asio::io_context io_;
  std::unique_ptr<asio::ip::udp::socket> udp_;
  int httpPort_ = 0, httpsPort_ = 0, udpPort_ = 0;
  std::atomic<int> signedAccepted_{0}, signedRejected_{0};
  std::atomic<bool> udpStopping_{false};
};
