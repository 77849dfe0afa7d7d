// The machine's network interfaces, as a snapshot: names, index, type and
// status, link speed, hardware address, unicast addresses, gateways, DNS
// servers and traffic counters.
//
// Thread: any; every call reads the system afresh and blocks briefly (host-name
// resolution may block for as long as the system resolver takes).
// Ownership: plain values.
// Failure: what cannot be read is left empty or at its "unknown" value (speed
// -1, type "Unknown", status "Unknown"); nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/ip_address.h"

namespace platform::netif {

struct InterfaceCounters {
  int64_t BytesReceived = 0;
  int64_t BytesSent = 0;
  int64_t IncomingPacketsDiscarded = 0;
  int64_t OutgoingPacketsDiscarded = 0;
  int64_t IncomingPacketsWithErrors = 0;
  int64_t OutgoingPacketsWithErrors = 0;
  int64_t IncomingUnknownProtocolPackets = 0;
};

struct InterfaceInfo {
  std::string Name;
  std::string Id;           // the interface index, as text
  std::string Type;         // "Ethernet", "Wireless80211", "Loopback", "Ppp", "Tunnel", "Unknown"
  std::string Status;       // "Up", "Down", "Testing", "Unknown", "Dormant", "NotPresent", "LowerLayerDown"
  int64_t SpeedBitsPerSecond = -1;  // -1: not known
  std::string Description;
  std::vector<uint8_t> Mac;  // empty when the interface has none
  bool ReceiveOnly = false;
  std::vector<net::IpAddress> Unicast;
  std::vector<net::IpAddress> Gateways;
  std::vector<net::IpAddress> DnsServers;
  InterfaceCounters Counters;
};

// Every interface of the machine, in the system's order.
std::vector<InterfaceInfo> ListInterfaces();

// The machine's host name ("" when it cannot be read).
std::string HostName();

// The addresses name resolves to with the system resolver; empty on failure.
std::vector<net::IpAddress> ResolveHostName(const std::string& name);

// The type name for a link type number of /sys/class/net/*/type.
std::string LinkTypeName(int arphrdType, bool wireless);
// The status name for the text of /sys/class/net/*/operstate.
std::string OperStateName(const std::string& operstate);

}  // namespace platform::netif
