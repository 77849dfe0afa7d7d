// UdpRoutes: what the UDP channels ask of host resolution and channel scoring.
//
// A UDP request names a URL; the routes map it to its channel info (one per
// channel key), that info's best-scoring base address and, within it, the
// best-scoring IP address. Every UDP outcome worth counting goes back to the
// routes, which say when the address has failed three times in a row.
// The DnsCache implements this over its channel infos; tests implement it with
// fixed loopback addresses.
//
// Thread: network thread only (the engine calls nothing here from elsewhere).
// Ownership: ChannelInfo, ConfigUri and ChannelStatistic pointers stay owned by
// the routes; the engine only hands them back (and stores them in reports).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "netlib/report_ctx.h"
#include "netlib/result_code.h"
#include "platform/net/ip_address.h"

namespace NetLib {

// One scored server address: the channel statistic, its IP address and the port
// of its base address.
struct UdpTarget {
  ChannelStatistic* Channel = nullptr;
  platform::net::IpAddress Ip;
  uint16_t Port = 0;
};

// Where a request URL goes now.
struct UdpRoute {
  ChannelInfo* Info = nullptr;     // the channel info of the URL's key (never null)
  std::string Key;                 // its channel key
  ConfigUri* Config = nullptr;     // the best base address, or null when none has addresses yet
  std::optional<UdpTarget> Best;   // the config's best address (set whenever Config is)
  std::string Except;              // set when no config and every config failed to resolve
};

class UdpRoutes {
 public:
  virtual ~UdpRoutes() = default;

  // The channel info of url (created on first use, which starts resolving its
  // host) with its best config and address.
  virtual UdpRoute Find(const std::string& url) = 0;

  // The best address of info's best config now, or nothing.
  virtual std::optional<UdpTarget> Best(ChannelInfo* info) = 0;

  // Counts a UDP outcome on report's config and channel. True when that channel
  // has now failed three or more times in a row (its UDP channel is closed).
  virtual bool Report(ResultCode rcode, std::string_view msg, ReportCtx& report) = 0;
};

}  // namespace NetLib
