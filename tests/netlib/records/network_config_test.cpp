// The network description: field formats, JSON layout, the machine's real
// loopback interface, and the address query.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <thread>

#include "netlib/network_client.h"
#include "netlib/network_config.h"
#include "platform/netif/interfaces.h"
#include "support/test_request.h"

namespace NetLibTest {
namespace {

using platform::net::IpAddress;

TEST(NetworkConfigText, SpeedAndMac) {
  struct Case {
    int64_t Bits;
    const char* Text;
  };
  // The rate is cut to whole megabits before it is printed: 1500000 gives "1.0Mbps", not 1.5, and
  // 999999 gives "0.0Mbps". A negative speed of -1 also reads as zero. The last case needs the
  // 64-bit parameter, since 10000000000 does not fit in 32 bits.
  for (Case c : {Case{54000000, "54.0Mbps"}, Case{100000000, "100.0Mbps"}, Case{1500000, "1.0Mbps"},
                 Case{999999, "0.0Mbps"}, Case{-1, "0.0Mbps"}, Case{10000000000, "10000.0Mbps"}})
    EXPECT_EQ(NetLib::SpeedText(c.Bits), c.Text) << c.Bits;
  // Each byte takes exactly two upper-case hex digits with no separator, so the leading 0x00 must
  // stay "00". An empty address gives an empty text.
  EXPECT_EQ(NetLib::MacText({0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xef}), "001A2BC3D4EF");
  EXPECT_EQ(NetLib::MacText({}), "");
}

TEST(NetworkConfigText, TypeAndStatusNames) {
  // The number alone does not settle the name: 1 is Ethernet or Wireless80211 depending on the
  // flag. A number with no name, such as -1, falls back to "Unknown".
  EXPECT_EQ(platform::netif::LinkTypeName(1, false), "Ethernet");
  EXPECT_EQ(platform::netif::LinkTypeName(1, true), "Wireless80211");
  EXPECT_EQ(platform::netif::LinkTypeName(772, false), "Loopback");
  EXPECT_EQ(platform::netif::LinkTypeName(65534, false), "Tunnel");
  EXPECT_EQ(platform::netif::LinkTypeName(-1, false), "Unknown");
  EXPECT_EQ(platform::netif::OperStateName("up"), "Up");
  EXPECT_EQ(platform::netif::OperStateName("down"), "Down");
  // Raising only the first letter would give "Lowerlayerdown", so this state needs its own
  // mapping.
  EXPECT_EQ(platform::netif::OperStateName("lowerlayerdown"), "LowerLayerDown");
  EXPECT_EQ(platform::netif::OperStateName(""), "Unknown");
}

// The whole text is compared, so key order, the lack of spaces and quoting are all fixed here.
// IsReceiveOnly, for one, is the string "False" and not a JSON boolean.
TEST(NetworkConfigJson, InterfaceObjectLayout) {
  platform::netif::InterfaceInfo info;
  info.Name = "wlan0";
  info.Id = "3";
  info.Type = "Wireless80211";
  info.Status = "Up";
  info.SpeedBitsPerSecond = 54000000;
  info.Description = "wlan0";
  info.Mac = {0xaa, 0xbb, 0x0c, 0x0d, 0x0e, 0x0f};
  // One address of each kind shows that Family is worked out per address, while gateways and DNS
  // servers are written as bare strings.
  info.Unicast = {*IpAddress::Parse("192.168.1.5"), *IpAddress::Parse("fe80::1")};
  info.Gateways = {*IpAddress::Parse("192.168.1.1")};
  info.DnsServers = {*IpAddress::Parse("192.168.1.1"), *IpAddress::Parse("2001:db8::53")};
  // Seven different values, so two counters written under each other's keys would fail the
  // comparison.
  info.Counters = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(NetLib::CNetworkInterface::From(info).ToJson(),
            "{\"Name\":\"wlan0\",\"Id\":\"3\",\"NetworkInterfaceType\":\"Wireless80211\",\"OperationalStatus\":\"Up\","
            "\"Speed\":\"54.0Mbps\",\"Description\":\"wlan0\",\"MAC\":\"AABB0C0D0E0F\",\"IsReceiveOnly\":\"False\","
            "\"IPProperties\":{\"Address\":[{\"IP\":\"192.168.1.5\",\"Family\":\"InterNetwork\"},"
            "{\"IP\":\"fe80::1\",\"Family\":\"InterNetworkV6\"}],\"Gateway\":[\"192.168.1.1\"],"
            "\"DNS\":[\"192.168.1.1\",\"2001:db8::53\"]},"
            "\"IPv4Statistics\":{\"BytesReceived\":1,\"BytesSent\":2,\"IncomingPacketsDiscarded\":3,"
            "\"OutgoingPacketsDiscarded\":4,\"IncomingPacketsWithErrors\":5,\"OutgoingPacketsWithErrors\":6,"
            "\"IncomingUnknownProtocolPackets\":7}}");
}

TEST(NetworkConfigJson, LocalAddressKeepsOnlyIpv4) {
  NetLib::NetworkConfig config;
  config.HostName = "box";
  config.DnsIps = {*IpAddress::Parse("::1")};
  EXPECT_EQ(config.ToJson(), "{\"HostName\":\"box\",\"LocalAddress\":[],\"NetworkInterface\":[]}");
  config.DnsIps.push_back(*IpAddress::Parse("10.1.2.3"));
  EXPECT_EQ(config.ToJson(), "{\"HostName\":\"box\",\"LocalAddress\":[\"10.1.2.3\"],\"NetworkInterface\":[]}");
}

// The values depend on the host, so only facts that hold on different machines are checked: the
// key order, IPv4-only local addresses and the loopback entry.
TEST(NetworkConfigJson, DescribesThisMachineIncludingLoopback) {
  const std::string json = NetLib::NetworkClient::GetNetworkConfig();
  rapidjson::Document doc;
  ASSERT_FALSE(doc.Parse(json.c_str()).HasParseError()) << json;
  ASSERT_TRUE(doc.IsObject());
  const char* order[] = {"HostName", "LocalAddress", "NetworkInterface"};
  int i = 0;
  for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m, ++i) ASSERT_STREQ(m->name.GetString(), order[i]);
  EXPECT_EQ(doc["HostName"].GetString(), platform::netif::HostName());
  for (const auto& ip : doc["LocalAddress"].GetArray()) EXPECT_TRUE(IpAddress::Parse(ip.GetString())->IsV4());
  // Without this flag the loop would pass even if no loopback interface had been listed.
  bool sawLoopback = false;
  for (const auto& nic : doc["NetworkInterface"].GetArray()) {
    ASSERT_TRUE(nic.HasMember("IPv4Statistics"));
    if (std::string(nic["NetworkInterfaceType"].GetString()) != "Loopback") continue;
    sawLoopback = true;
    // Loopback has six zero bytes as its address, hence twelve zeros and not the empty text of a
    // missing one.
    EXPECT_STREQ(nic["MAC"].GetString(), "000000000000");
    bool sawV4 = false;
    for (const auto& a : nic["IPProperties"]["Address"].GetArray())
      if (std::string(a["IP"].GetString()) == "127.0.0.1") sawV4 = std::string(a["Family"].GetString()) == "InterNetwork";
    EXPECT_TRUE(sawV4);
    // The count changes with traffic, so only its type is checked: a JSON integer, not a string.
    EXPECT_TRUE(nic["IPv4Statistics"]["BytesReceived"].IsInt64());
  }
  EXPECT_TRUE(sawLoopback);
}

// With no client there is no network thread to answer, so Notify itself must finish the query;
// otherwise a caller polling IsDone would wait forever.
TEST(NetworkGetIpsQuery, WithoutAClientItIsDoneAtOnce) {
  ASSERT_EQ(NetLib::NetworkClient::Current(), nullptr);
  NetLib::NetworkGetIps query("svc.example");
  query.Notify();
  EXPECT_TRUE(query.IsDone());
  EXPECT_FALSE(query.ips.has_value());
}

// Being done and having addresses are separate: an unknown host ends with IsDone true and ips
// empty, so callers must test both before they read the list.
TEST(NetworkGetIpsQuery, KnownHostGivesItsAddressesAndUnknownOneNull) {
  NetLib::NetworkClient client;
  client.SetWaitSliceMs(2);
  client.LoadUriConfig("udp://127.0.0.1:7000", nullptr);  // an address literal: known at once
  client.Startup();
  NetLib::NetworkGetIps unknown("not-in-use.example");
  unknown.Notify();
  // The answer comes from the network thread, so the result is read only after IsDone turns true.
  ASSERT_TRUE(WaitUntil([&] { return unknown.IsDone(); }));
  EXPECT_FALSE(unknown.ips.has_value());

  NetLib::NetworkGetIps known("127.0.0.1");
  known.Notify();
  ASSERT_TRUE(WaitUntil([&] { return known.IsDone(); }));
  // This has to stop the test on failure, because the lines below dereference the optional.
  ASSERT_TRUE(known.ips.has_value());
  ASSERT_EQ(known.ips->size(), 1u);
  EXPECT_EQ((*known.ips)[0].ToString(), "127.0.0.1");
  client.Shutdown();
}

}  // namespace
}  // namespace NetLibTest
