/*
 * Builds the machine's network description as hand-written JSON and answers queries for a host's
 * known addresses. Current copies host name, interfaces and resolved addresses from the platform
 * layer into plain values; the nested ToJson methods then write them, each object starting from
 * its own "{" string so that the shared Key helper can place the commas. Separately, a
 * NetworkGetIps query is posted to the network thread, where ResolveHostIps looks the host up in
 * the DNS cache and either completes the query or parks it while a resolution is under way.
 */
#include "netlib/network_config.h"

#include <cctype>

#include "netlib/dns_cache.h"
#include "netlib/network_client.h"
#include "netlib/record.h"

namespace NetLib {
namespace {

using platform::net::IpAddress;

// The length decides the comma: "{" alone has size 1 and gets none, anything longer already holds
// a member. So out must hold exactly one object, begun with its brace. The key is written without
// escaping, so it has to be a plain literal.
void Key(std::string& out, const char* key) {
  if (out.size() > 1) out.push_back(',');
  out.push_back('"');
  out += key;
  out += "\":";
}
void Field(std::string& out, const char* key, const std::string& value) {
  Key(out, key);
  AppendJsonString(out, value);
}
void Number(std::string& out, const char* key, int64_t value) {
  Key(out, key);
  out += std::to_string(value);
}
// A skipped address must not leave a comma behind, so the separator depends on whether an element
// was written, not on the position: with v4Only, one IPv6 address followed by one IPv4 address
// gives a single element.
void AddressArray(std::string& out, const char* key, const std::vector<IpAddress>& ips, bool v4Only = false) {
  Key(out, key);
  out.push_back('[');
  bool first = true;
  for (const IpAddress& ip : ips) {
    if (v4Only && !ip.IsV4()) continue;
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, ip.ToString());
  }
  out.push_back(']');
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, hence the step through unsigned char
  // for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string SpeedText(int64_t bitsPerSecond) {
  // The division truncates and the decimal is fixed text: 1500000 gives "1.0Mbps", and 999999
  // gives "0.0Mbps".
  const int64_t mbps = bitsPerSecond < 0 ? 0 : bitsPerSecond / 1000000;
  return std::to_string(mbps) + ".0Mbps";
}

std::string MacText(const std::vector<uint8_t>& mac) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : mac) {
    // High half first, and leading zeros stay: the bytes 0x0A 0x1F become "0A1F".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string CIPv4InterfaceStatistics::ToJson() const {
  std::string out = "{";
  Number(out, "BytesReceived", BytesReceived);
  Number(out, "BytesSent", BytesSent);
  Number(out, "IncomingPacketsDiscarded", IncomingPacketsDiscarded);
  Number(out, "OutgoingPacketsDiscarded", OutgoingPacketsDiscarded);
  Number(out, "IncomingPacketsWithErrors", IncomingPacketsWithErrors);
  Number(out, "OutgoingPacketsWithErrors", OutgoingPacketsWithErrors);
  Number(out, "IncomingUnknownProtocolPackets", IncomingUnknownProtocolPackets);
  out.push_back('}');
  return out;
}

std::string CIPInterfaceProperties::ToJson() const {
  std::string out = "{";
  Key(out, "Address");
  out.push_back('[');
  for (size_t i = 0; i < Address.size(); ++i) {
    if (i) out.push_back(',');
    // Each entry is built in a separate string because Key, given the already long out, would put
    // a comma straight after the entry's brace.
    std::string entry = "{";
    Field(entry, "IP", Address[i].ToString());
    Field(entry, "Family", Address[i].IsV4() ? "InterNetwork" : "InterNetworkV6");
    entry.push_back('}');
    out += entry;
  }
  out.push_back(']');
  AddressArray(out, "Gateway", Gateway);
  AddressArray(out, "DNS", DNS);
  out.push_back('}');
  return out;
}

CNetworkInterface CNetworkInterface::From(const platform::netif::InterfaceInfo& info) {
  CNetworkInterface n;
  n.Name = info.Name;
  n.Id = info.Id;
  n.NetworkInterfaceType = info.Type;
  n.OperationalStatus = info.Status;
  n.Speed = SpeedText(info.SpeedBitsPerSecond);
  n.Description = info.Description;
  n.MAC = MacText(info.Mac);
  // Kept as text, so the JSON holds a quoted "True" or "False" rather than a boolean.
  n.IsReceiveOnly = info.ReceiveOnly ? "True" : "False";
  n.IPProperties.Address = info.Unicast;
  n.IPProperties.Gateway = info.Gateways;
  n.IPProperties.DNS = info.DnsServers;
  const auto& c = info.Counters;
  auto& s = n.IPv4Statistics;
  s.BytesReceived = c.BytesReceived;
  s.BytesSent = c.BytesSent;
  s.IncomingPacketsDiscarded = c.IncomingPacketsDiscarded;
  s.OutgoingPacketsDiscarded = c.OutgoingPacketsDiscarded;
  s.IncomingPacketsWithErrors = c.IncomingPacketsWithErrors;
  s.OutgoingPacketsWithErrors = c.OutgoingPacketsWithErrors;
  s.IncomingUnknownProtocolPackets = c.IncomingUnknownProtocolPackets;
  return n;
}

std::string CNetworkInterface::ToJson() const {
  std::string out = "{";
  Field(out, "Name", Name);
  Field(out, "Id", Id);
  Field(out, "NetworkInterfaceType", NetworkInterfaceType);
  Field(out, "OperationalStatus", OperationalStatus);
  Field(out, "Speed", Speed);
  Field(out, "Description", Description);
  Field(out, "MAC", MAC);
  Field(out, "IsReceiveOnly", IsReceiveOnly);
  Key(out, "IPProperties");
  // Appended raw, since it is already JSON; Field would escape and quote it as a string.
  out += IPProperties.ToJson();
  Key(out, "IPv4Statistics");
  out += IPv4Statistics.ToJson();
  out.push_back('}');
  return out;
}

NetworkConfig NetworkConfig::Current() {
  NetworkConfig config;
  config.HostName = platform::netif::HostName();
  // The adapters are collected before the name is resolved because the fallback below reads their
  // addresses.
  for (const auto& info : platform::netif::ListInterfaces()) config.Adapters.push_back(CNetworkInterface::From(info));
  config.DnsIps = platform::netif::ResolveHostName(config.HostName);
  if (config.DnsIps.empty())  // the name does not resolve: the local machine's own addresses
    for (const auto& adapter : config.Adapters)
      for (const IpAddress& ip : adapter.IPProperties.Address) config.DnsIps.push_back(ip);
  return config;
}

std::string NetworkConfig::ToJson() const {
  std::string out = "{";
  Field(out, "HostName", HostName);
  // DnsIps may also hold IPv6 addresses; they are left out here, so a host with nothing else
  // yields an empty array.
  AddressArray(out, "LocalAddress", DnsIps, /*v4Only=*/true);
  Key(out, "NetworkInterface");
  out.push_back('[');
  for (size_t i = 0; i < Adapters.size(); ++i) {
    if (i) out.push_back(',');
    out += Adapters[i].ToJson();
  }
  out.push_back(']');
  out.push_back('}');
  return out;
}

// NetworkGetIps -----------------------------------------------------------------------

void NetworkGetIps::Notify() {
  // Once posted, the query may be completed on the network thread at any moment, so nothing here
  // touches it afterwards.
  if (NetworkClient* c = NetworkClient::Current())
    c->Notify(this);
  else
    Complete(std::nullopt);
}

void NetworkGetIps::Complete(std::optional<std::vector<IpAddress>> found) {
  ips = std::move(found);
  // This store comes last: it makes ips visible to an asker that sees true, and from then on the
  // asker may destroy the query.
  isDone.store(true, std::memory_order_release);
}

// The client's side -------------------------------------------------------------------

std::string NetworkClient::GetNetworkConfig() { return NetworkConfig::Current().ToJson(); }

void NetworkClient::ResolveHostIps(SlistLinker* m) {
  repostedOnly_ = false;
  auto* query = static_cast<NetworkGetIps*>(m);
  // Entries are found by their lower-case name, so "Example.COM" and "example.com" ask for the
  // same host.
  auto it = DnsCacher.Demains.find(Lower(query->host));
  if (it == DnsCacher.Demains.end()) {
    query->Complete(std::nullopt);
    return;
  }
  DemainInfo* demain = it->second;
  // Ips is the resolver's while a resolution runs or waits to be handled here.
  if (demain->State.load(std::memory_order_acquire) != DemainInfo::StateBeforeFresh) {
    if (HandleMode == HandleModeClear)
      query->Complete(std::nullopt);  // shutting down: resolutions are no longer handled
    else
      PendingMessages.PushTail(query);  // asked again on the next one-second check
    return;
  }
  // An empty list is answered with null as well, so an asker that gets a value has at least one
  // address. The list is copied, which leaves the asker independent of later changes to the cache.
  if (demain->Ips && !demain->Ips->empty())
    query->Complete(*demain->Ips);
  else
    query->Complete(std::nullopt);
}

}  // namespace NetLib
