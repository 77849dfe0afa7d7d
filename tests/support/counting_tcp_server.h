// A plain TCP server on 127.0.0.1 that counts every connection it accepts and
// keeps what it received, whatever the bytes are: it shows that a request
// refused on the client's side never reached the wire, where an HTTP server
// would drop a malformed request before counting it. Each request (read up to
// the blank line after its headers) is answered with "200 OK" and the body
// "ok", and the connection is closed.
// Thread: the counters and Received may be read from any thread while it
// runs. Every wait is bounded (a peer that sends nothing is dropped after 5 s);
// the destructor stops it within a poll slice.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace tembra::test {

class CountingTcpServer {
 public:
  CountingTcpServer();  // binds port 0 of 127.0.0.1 and starts serving
  ~CountingTcpServer();
  CountingTcpServer(const CountingTcpServer&) = delete;
  CountingTcpServer& operator=(const CountingTcpServer&) = delete;

  int Port() const { return port_; }
  int Connections() const { return connections_.load(); }
  // Every byte received so far, all connections in turn.
  std::string Received() const;

 private:
  void Serve();
  void Answer(int connection);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace tembra::test
