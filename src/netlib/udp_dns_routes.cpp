/*
 * Turns a URL into a UDP destination by descending from channel info to best config to best
 * channel. Find gives its caller three outcomes: a route with an address, an error text, or
 * neither, which means there is nowhere to send yet.
 */
#include "netlib/udp_dns_routes.h"

#include "netlib/dns_cache.h"

namespace NetLib {
namespace {
std::optional<UdpTarget> TargetOf(ConfigUri* config) {
  ChannelStatistic* channel = config ? config->GetBestChannel() : nullptr;
  if (!channel) return std::nullopt;
  return UdpTarget{channel, channel->Ip, static_cast<uint16_t>(channel->BaseUri.Port)};
}
}  // namespace

UdpRoute DnsUdpRoutes::Find(const std::string& url) {
  UdpRoute route;
  ChannelInfo* info = cache_.TryAddChannel(url, nullptr);
  if (!info) {
    route.Except = "Invalid URL: " + url;
    return route;
  }
  route.Info = info;
  route.Key = info->Key;
  if (ConfigUri* config = info->GetBestConfigUri()) {
    route.Best = TargetOf(config);
    // Config is set only together with Best, so a config without a best channel leaves both empty.
    if (route.Best) route.Config = config;
    return route;
  }
  if (const std::string* error = info->GetExcept()) route.Except = *error;
  return route;
}

std::optional<UdpTarget> DnsUdpRoutes::Best(ChannelInfo* info) {
  return info ? TargetOf(info->GetBestConfigUri()) : std::nullopt;
}

bool DnsUdpRoutes::Report(ResultCode rcode, std::string_view msg, ReportCtx& report) {
  return cache_.ReportUdp(rcode, msg, report);
}

}  // namespace NetLib
