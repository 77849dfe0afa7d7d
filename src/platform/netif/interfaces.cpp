/*
 * Builds its snapshot from getifaddrs, /sys/class/net, the routing tables in /proc/net and
 * /etc/resolv.conf. ListInterfaces walks the getifaddrs entries, lets Describe create a record the
 * first time a name appears, and adds addresses to it. Gateways are gathered in a map keyed by
 * interface name and joined to the records afterwards, together with the name servers. Host-name
 * reading and resolution are independent of this, and no state is kept between calls.
 */
#include "platform/netif/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace platform::netif {
namespace {

// A file that cannot be opened gives an empty string, which OperStateName turns into "Unknown".
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The fallback covers a missing file, a failed read and text that is not a number alike.
int64_t ReadNumber(const std::string& path, int64_t fallback) {
  std::ifstream in(path);
  int64_t v;
  return (in >> v) ? v : fallback;
}

std::string SysNet(const std::string& name, const std::string& leaf) { return "/sys/class/net/" + name + "/" + leaf; }

// The socket structures hold addresses in network byte order, which is the order IpAddress stores,
// so the bytes are copied unchanged.
std::optional<net::IpAddress> FromSockaddr(const sockaddr* sa) {
  if (!sa) return std::nullopt;
  if (sa->sa_family == AF_INET)
    return net::IpAddress::FromV4(reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr));
  if (sa->sa_family == AF_INET6)
    return net::IpAddress::FromV6(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr);
  return std::nullopt;
}

// IPv4 default and other gateways per interface, from /proc/net/route
// ("Iface Destination Gateway Flags …", addresses in host byte order hex).
void AddIpv4Gateways(std::map<std::string, std::vector<net::IpAddress>>& out) {
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, dest, gateway;
    unsigned flags = 0;
    if (!(fields >> iface >> dest >> gateway >> std::hex >> flags)) continue;
    constexpr unsigned kRouteGateway = 0x2;
    // A route without this flag is directly attached and has no next hop to report.
    if (!(flags & kRouteGateway)) continue;
    // The kernel prints the network-order address as one host integer, so copying that integer's
    // memory restores the original bytes. On a little-endian machine 0101A8C0 becomes C0 A8 01 01,
    // which is 192.168.1.1.
    const uint32_t g = static_cast<uint32_t>(std::stoul(gateway, nullptr, 16));
    uint8_t bytes[4];
    std::memcpy(bytes, &g, 4);
    const auto ip = net::IpAddress::FromV4(bytes);
    auto& list = out[iface];
    // Several routes often share one gateway; it is listed once per interface.
    if (std::find(list.begin(), list.end(), ip) == list.end()) list.push_back(ip);
  }
}

// IPv6 gateways from /proc/net/ipv6_route (next hop not all zero).
void AddIpv6Gateways(std::map<std::string, std::vector<net::IpAddress>>& out) {
  std::ifstream in("/proc/net/ipv6_route");
  std::string dest, destLen, src, srcLen, nextHop, metric, refs, use, flags, iface;
  while (in >> dest >> destLen >> src >> srcLen >> nextHop >> metric >> refs >> use >> flags >> iface) {
    // The length check guarantees the 16 two-digit pieces cut out below.
    if (nextHop.size() != 32 || nextHop.find_first_not_of('0') == std::string::npos) continue;
    uint8_t bytes[16];
    // Here the digits are already in address order, so no byte-order step is needed: a next hop
    // starting with fe80 gives bytes[0] = 0xfe and bytes[1] = 0x80.
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(std::stoul(nextHop.substr(i * 2, 2), nullptr, 16));
    const auto ip = net::IpAddress::FromV6(bytes);
    auto& list = out[iface];
    if (std::find(list.begin(), list.end(), ip) == list.end()) list.push_back(ip);
  }
}

// The name servers of /etc/resolv.conf; the system resolver uses them for every interface.
std::vector<net::IpAddress> ResolvConfServers() {
  std::vector<net::IpAddress> out;
  std::ifstream in("/etc/resolv.conf");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word, address;
    // A zone suffix is cut off before parsing: fe80::1%eth0 becomes fe80::1. Without a % find
    // returns npos and substr keeps the whole text. Entries that are not address literals are
    // skipped.
    if (fields >> word >> address && word == "nameserver")
      if (auto ip = net::IpAddress::Parse(address.substr(0, address.find('%')))) out.push_back(*ip);
  }
  return out;
}

// A counter that cannot be read is reported as 0.
void ReadCounters(const std::string& name, InterfaceCounters& c) {
  auto stat = [&](const char* leaf) { return ReadNumber(SysNet(name, std::string("statistics/") + leaf), 0); };
  c.BytesReceived = stat("rx_bytes");
  c.BytesSent = stat("tx_bytes");
  c.IncomingPacketsDiscarded = stat("rx_dropped");
  c.OutgoingPacketsDiscarded = stat("tx_dropped");
  c.IncomingPacketsWithErrors = stat("rx_errors");
  c.OutgoingPacketsWithErrors = stat("tx_errors");
  c.IncomingUnknownProtocolPackets = stat("rx_nohandler");
}

// Fills only what follows from the name; ListInterfaces adds addresses, gateways and name servers.
InterfaceInfo Describe(const std::string& name) {
  InterfaceInfo info;
  info.Name = name;
  // if_nametoindex returns 0 for an unknown name, so an interface that has just disappeared gets
  // the Id "0".
  info.Id = std::to_string(if_nametoindex(name.c_str()));
  // Wi-Fi interfaces usually report the Ethernet link type, so these sysfs entries are what tells
  // them apart.
  const bool wireless = std::filesystem::exists(SysNet(name, "wireless")) ||
                        std::filesystem::exists(SysNet(name, "phy80211"));
  // The fallback -1 matches no case in LinkTypeName and ends as "Unknown".
  info.Type = LinkTypeName(static_cast<int>(ReadNumber(SysNet(name, "type"), -1)), wireless);
  info.Status = OperStateName(ReadLine(SysNet(name, "operstate")));
  const int64_t mbps = ReadNumber(SysNet(name, "speed"), -1);
  // The file gives megabits per second: 1000 becomes 1000000000. A negative value, whether read or
  // the fallback, means unknown and must not be multiplied.
  info.SpeedBitsPerSecond = mbps < 0 ? -1 : mbps * 1000000;
  info.Description = name;
  ReadCounters(name, info.Counters);
  return info;
}

}  // namespace

// The wireless flag is tested first because it has to win over the link type number.
std::string LinkTypeName(int arphrdType, bool wireless) {
  if (wireless) return "Wireless80211";
  switch (arphrdType) {
    case ARPHRD_ETHER: return "Ethernet";
    case ARPHRD_LOOPBACK: return "Loopback";
    case ARPHRD_PPP: return "Ppp";
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    // ARPHRD_NONE is the type of devices without a link-layer header, such as tun interfaces.
    case ARPHRD_NONE: return "Tunnel";
    case ARPHRD_IEEE80211: return "Wireless80211";
    default: return "Unknown";
  }
}

// Text that matches none of these, including an empty string and the kernel's own "unknown", gives
// "Unknown".
std::string OperStateName(const std::string& s) {
  if (s == "up") return "Up";
  if (s == "down") return "Down";
  if (s == "testing") return "Testing";
  if (s == "dormant") return "Dormant";
  if (s == "notpresent") return "NotPresent";
  if (s == "lowerlayerdown") return "LowerLayerDown";
  return "Unknown";
}

std::vector<InterfaceInfo> ListInterfaces() {
  std::vector<InterfaceInfo> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  // getifaddrs lists an interface once per address, so the same name comes back several times. The
  // returned reference lasts only until the next push_back, which may move the elements; the loop
  // therefore fetches it anew for each entry.
  auto find = [&](const std::string& name) -> InterfaceInfo& {
    for (auto& i : out)
      if (i.Name == name) return i;
    out.push_back(Describe(name));
    return out.back();
  };
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    InterfaceInfo& info = find(a->ifa_name);
    // Tested after find, so an interface without any address still appears in the list.
    if (!a->ifa_addr) continue;
    if (a->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      // sll_halen can be larger than the sll_addr array, as with 20-byte InfiniBand addresses, so
      // the length is capped at the array's size. A length of 0 leaves Mac empty.
      info.Mac.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr));
    } else if (auto ip = FromSockaddr(a->ifa_addr)) {
      info.Unicast.push_back(*ip);
    }
  }
  freeifaddrs(list);

  std::map<std::string, std::vector<net::IpAddress>> gateways;
  AddIpv4Gateways(gateways);
  AddIpv6Gateways(gateways);
  const std::vector<net::IpAddress> dns = ResolvConfServers();
  for (InterfaceInfo& info : out) {
    if (auto g = gateways.find(info.Name); g != gateways.end()) info.Gateways = g->second;
    if (info.Type != "Loopback") info.DnsServers = dns;
  }
  return out;
}

std::string HostName() {
  // gethostname may leave a truncated name unterminated; the zeroed buffer and the byte held back
  // from the call guarantee a terminator.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::vector<net::IpAddress> ResolveHostName(const std::string& name) {
  std::vector<net::IpAddress> out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a fixed socket type getaddrinfo repeats each address for every type it supports.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  // On failure no list has been allocated, so returning without freeaddrinfo leaks nothing.
  if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0) return out;
  for (addrinfo* a = result; a; a = a->ai_next)
    if (auto ip = FromSockaddr(a->ai_addr))
      if (std::find(out.begin(), out.end(), *ip) == out.end()) out.push_back(*ip);
  freeaddrinfo(result);
  return out;
}

}  // namespace platform::netif
