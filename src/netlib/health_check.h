// Health checks: pings (small HTTP requests the engine makes for itself to
// keep the scores of idle or failing addresses meaningful) and the ping-check
// message. The checks themselves are NetworkClient members (health_check.cpp):
// SetPingUrl, Ping, SendPingRequest, the 10 s ping check, the 60 s channel
// status check and the connection restart after a network change.
//
// Thread: HttpPingCheck is made on any thread and posted with Notify; from
// then on it belongs to the network thread, which frees it. PingContexts is
// used on the network thread only (and on the main thread before Startup).
// Ownership: the client owns every ping context (through PingContexts); a
// ping's request and response come from the client's pools like any other.
// Failure: a ping that fails only lowers its scores; it is never retried and
// never delivered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "netlib/http_ctx.h"
#include "netlib/message_class.h"
#include "platform/net/ip_address.h"

namespace NetLib {

// Asks the engine to ping the addresses of Url's configs (Run mode only).
class HttpPingCheck : public Quolari::List::SlistLinker {
 public:
  static constexpr int32_t StateAll = 0;
  static constexpr int32_t StateIpv4 = 1;
  static constexpr int32_t StateIpv6 = 2;

  HttpPingCheck() = default;
  HttpPingCheck(std::string url, std::string method, int32_t state, bool noDelay)
      : Url(std::move(url)), Method(std::move(method)), State(state), NoDelay(noDelay) {}
  int32_t ClassId() const noexcept override { return ToId(MessageClass::HttpPingCheck); }

  std::string Url;
  std::string Method;
  // Address-family filter: 0 every address, 1 IPv4 only, 2 IPv6 only, other none.
  int32_t State = StateAll;
  // Send the pings at once instead of queueing them for the 10 s check.
  bool NoDelay = false;

  // Posts the check to the current client, which then owns it. False (still
  // the caller's) when there is none.
  bool Notify();
  bool Passes(const platform::net::IpAddress& ip) const noexcept;
};

// The request context of a ping: message id 0, so its response is dropped.
class PingRequestCtx : public HttpRequestCtx {
 public:
  static constexpr uint32_t PingTimeoutMs = 8000;
};

// The client's ping contexts, reused once their request has ended.
class PingContextPool {
 public:
  // A context set up for one ping of url with method.
  PingRequestCtx* Take(const std::string& url, const std::string& method);
  void Give(PingRequestCtx* ctx) { free_.push_back(ctx); }
  size_t Made() const noexcept { return all_.size(); }
  size_t Free() const noexcept { return free_.size(); }

 private:
  std::vector<std::unique_ptr<PingRequestCtx>> all_;
  std::vector<PingRequestCtx*> free_;
};

}  // namespace NetLib
