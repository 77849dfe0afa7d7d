// Asynchronous host-name resolution over c-ares, on one resolver thread.
//
// Threads: Resolver and ResolveQuery members may be called from any thread.
// Completion callbacks run on the resolver thread, except for IP literals,
// which are answered inside the call without a look-up.
// Results: every address of the host in the resolver's order, filtered by
// KeepPreferredAddresses (all IPv4, the first three IPv6; a host without IPv4
// keeps all its IPv6). A failed or empty look-up is an error carrying the
// resolver's own message (e.g. "Domain name not found").
// Ownership: destroy every ResolveQuery before its Resolver. Destroying a
// query with a look-up pending abandons it: its callback is not called.
// Destroying the Resolver ends pending look-ups with an error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net/async_op.h"
#include "platform/net/ip_address.h"

struct ares_addrinfo;

namespace platform::net {

struct ResolverOptions {
  // "ip[:port],…" of the DNS servers to ask; empty: the system's configuration.
  std::string servers;
  std::chrono::milliseconds timeout{0};  // per try; 0: c-ares' default
  int tries = 0;                         // 0: c-ares' default
  bool useHostsFile = true;              // consult /etc/hosts before DNS
};

class ResolveError : public std::runtime_error {
 public:
  ResolveError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  // The c-ares status (ARES_ENOTFOUND, ARES_ETIMEOUT, …).
  int Status() const { return status_; }

 private:
  int status_;
};

struct ResolveResult {
  std::vector<IpAddress> addresses;  // empty on failure
  int status = 0;                    // 0 on success, else the c-ares status
  std::string error;                 // the resolver's message on failure
  bool Ok() const { return status == 0; }
};

// All IPv4 addresses and the first three IPv6 ones, in the given order; the
// whole list when it holds no IPv4 address.
std::vector<IpAddress> KeepPreferredAddresses(const std::vector<IpAddress>& addresses);

class Resolver {
 public:
  // Throws std::runtime_error when c-ares cannot be set up (bad server list).
  explicit Resolver(ResolverOptions options = {});
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Looks `host` up and calls `done` once with the result.
  void Resolve(std::string_view host, std::function<void(const ResolveResult&)> done);

 private:
  friend class ResolveQuery;
  struct Job;
  void Start(Job* job);
  void Abandon(Job* job);
  void Loop();
  void Finish(Job* job);
  static void OnAresResult(void* arg, int status, int timeouts, ::ares_addrinfo* result);

  void* channel_ = nullptr;  // ares_channel
  int wakeFd_ = -1;
  std::mutex mutex_;
  std::condition_variable notified_;  // a callback of a query's look-up has returned
  std::vector<Job*> starting_;
  std::vector<Job*> finished_;  // resolver thread only
  bool stopping_ = false;
  std::thread thread_;
};

// One reusable look-up slot in the begin/end style (async_op.h); one look-up at a time.
class ResolveQuery {
 public:
  explicit ResolveQuery(Resolver& resolver);
  ~ResolveQuery();
  ResolveQuery(const ResolveQuery&) = delete;
  ResolveQuery& operator=(const ResolveQuery&) = delete;

  AsyncOp* BeginResolve(std::string_view host, const AsyncCallback& callback, void* state);
  // The addresses (valid until the next BeginResolve), or throws ResolveError.
  const std::vector<IpAddress>& EndResolve(AsyncOp* op);

 private:
  Resolver& resolver_;
  Resolver::Job* job_;
};

}  // namespace platform::net
