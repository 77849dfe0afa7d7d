// The device's network set-up as one JSON object (for support and analytics),
// and the query for the addresses currently known for a host name.
//
// Thread: the description classes are plain values, built and written on any
// thread; NetworkClient::GetNetworkConfig reads the system, not the engine.
// NetworkGetIps: Notify from any thread; the network thread fills ips and then
// publishes isDone (release); the asker polls IsDone() (acquire) and only then
// reads ips.
// Ownership: the asker owns a NetworkGetIps and keeps it alive until it is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "netlib/list/slist_node.h"
#include "netlib/message_class.h"
#include "platform/net/ip_address.h"
#include "platform/netif/interfaces.h"

namespace NetLib {

class JsonDump {
 public:
  virtual ~JsonDump() = default;
  virtual std::string ToJson() const = 0;
};

class CIPv4InterfaceStatistics : public JsonDump {
 public:
  int64_t BytesReceived = 0;
  int64_t BytesSent = 0;
  int64_t IncomingPacketsDiscarded = 0;
  int64_t OutgoingPacketsDiscarded = 0;
  int64_t IncomingPacketsWithErrors = 0;
  int64_t OutgoingPacketsWithErrors = 0;
  int64_t IncomingUnknownProtocolPackets = 0;
  std::string ToJson() const override;
};

class CIPInterfaceProperties : public JsonDump {
 public:
  std::vector<platform::net::IpAddress> Address;  // unicast
  std::vector<platform::net::IpAddress> Gateway;
  std::vector<platform::net::IpAddress> DNS;
  std::string ToJson() const override;
};

class CNetworkInterface : public JsonDump {
 public:
  std::string Name, Id, NetworkInterfaceType, OperationalStatus, Speed, Description, MAC, IsReceiveOnly;
  CIPInterfaceProperties IPProperties;
  CIPv4InterfaceStatistics IPv4Statistics;

  static CNetworkInterface From(const platform::netif::InterfaceInfo& info);
  std::string ToJson() const override;
};

class NetworkConfig : public JsonDump {
 public:
  std::string HostName;
  std::vector<platform::net::IpAddress> DnsIps;
  std::vector<CNetworkInterface> Adapters;

  // The machine's: its host name, what that name resolves to (or, when it does
  // not resolve, the local machine's own addresses), and every interface.
  static NetworkConfig Current();
  // {"HostName":…,"LocalAddress":[IPv4 addresses of DnsIps],"NetworkInterface":[…]}
  std::string ToJson() const override;
};

// "54.0Mbps": bits per second divided by 1 000 000 (integer), one decimal; a
// negative (unknown) speed is 0.0Mbps.
std::string SpeedText(int64_t bitsPerSecond);
// Upper-case hexadecimal digits without separators ("" for no address).
std::string MacText(const std::vector<uint8_t>& mac);

// Asks the network thread for the addresses currently known for host.
class NetworkGetIps : public Quolari::List::SlistLinker {
 public:
  explicit NetworkGetIps(std::string hostName) : host(std::move(hostName)) {}
  int32_t ClassId() const noexcept override { return ToId(MessageClass::NetworkGetIps); }

  std::string host;
  std::atomic<bool> isDone{false};
  // The host's current addresses; null when it is not in use or has none.
  std::optional<std::vector<platform::net::IpAddress>> ips;

  // Posts the query; without a client it is done at once (ips null).
  void Notify();
  bool IsDone() const noexcept { return isDone.load(std::memory_order_acquire); }
  // Network thread: sets ips, then publishes isDone.
  void Complete(std::optional<std::vector<platform::net::IpAddress>> found);
};

}  // namespace NetLib
