// A minimal DNS server on a UDP socket of 127.0.0.1 for resolver tests, so no
// query ever leaves the machine. It answers A and AAAA questions for the names
// it was given, NXDOMAIN for every other name, or nothing at all when silent
// (for every name, or for the names made silent one by one).
// Thread: configure before Start(); the query counter may be read from any
// thread. The destructor stops the serving thread.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/ip_address.h"

namespace tembra::test {

class LoopbackDnsServer {
 public:
  LoopbackDnsServer();
  ~LoopbackDnsServer();
  LoopbackDnsServer(const LoopbackDnsServer&) = delete;
  LoopbackDnsServer& operator=(const LoopbackDnsServer&) = delete;

  // Answers for `name` (compared without case), in the given order.
  void AddRecord(const std::string& name, const platform::net::IpAddress& address);
  // Never answer (for time-out tests).
  void SetSilent(bool silent) { silent_ = silent; }
  // Never answer questions for `name` (compared without case); others are answered.
  void SetSilentFor(const std::string& name);
  // Questions received for `name` (compared without case).
  int QueryCountFor(const std::string& name);

  void Start();
  int Port() const { return port_; }
  // "127.0.0.1:PORT", the form ResolverOptions::servers takes.
  std::string ServerSpec() const { return "127.0.0.1:" + std::to_string(port_); }
  int QueryCount() const { return queries_.load(); }

 private:
  void Serve();
  std::vector<uint8_t> Answer(const uint8_t* query, size_t size);

  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> silent_{false}, stopping_{false};
  std::atomic<int> queries_{0};
  std::mutex mutex_;
  std::map<std::string, std::vector<platform::net::IpAddress>> records_;
  std::map<std::string, int> queriesByName_;
  std::vector<std::string> silentNames_;
  std::thread thread_;
};

}  // namespace tembra::test
