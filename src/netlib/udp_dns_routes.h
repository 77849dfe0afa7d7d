// DnsUdpRoutes: the UDP channels' routes over the client's DnsCache — a URL's
// channel info, its best config and that config's best address (UDP does not
// use the address bindings), and outcome counting with the three-failure rule.
// Thread: network thread (as the DnsCache after Startup).
// Ownership: the cache is the client's and outlives the routes.
#pragma once

#include "netlib/udp_routes.h"

namespace NetLib {

class DnsCache;

class DnsUdpRoutes : public UdpRoutes {
 public:
  explicit DnsUdpRoutes(DnsCache& cache) : cache_(cache) {}

  UdpRoute Find(const std::string& url) override;
  std::optional<UdpTarget> Best(ChannelInfo* info) override;
  bool Report(ResultCode rcode, std::string_view msg, ReportCtx& report) override;

 private:
  DnsCache& cache_;
};

}  // namespace NetLib
