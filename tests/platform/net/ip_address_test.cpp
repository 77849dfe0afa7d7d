/*
 * Table-driven checks of IpAddress parsing and formatting, then of its equality, order and hash.
 * Each text goes through both Parse and IsIpLiteral, which must agree, and an accepted one is
 * written back plain and in the bracketed form that a URI host needs for IPv6.
 */
#include "platform/net/ip_address.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

using platform::net::IpAddress;

TEST(IpAddressTest, ParsesAndFormatsLiterals) {
  struct Case {
    const char* text;
    bool valid;
    bool v6;
    const char* plain;
    const char* uriHost;
  };
  const Case cases[] = {
      {"127.0.0.1", true, false, "127.0.0.1", "127.0.0.1"},
      {"::1", true, true, "::1", "[::1]"},
      {"[::1]", true, true, "::1", "[::1]"},
      {"2001:DB8::10", true, true, "2001:db8::10", "[2001:db8::10]"},
      {"::ffff:1.2.3.4", true, true, "::ffff:1.2.3.4", "[::ffff:1.2.3.4]"},
      {"localhost", false, false, "", ""},
      {"1.2.3", false, false, "", ""},
      {"", false, false, "", ""},
      {"[1.2.3.4", false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = IpAddress::Parse(c.text);
    ASSERT_EQ(a.has_value(), c.valid);
    EXPECT_EQ(platform::net::IsIpLiteral(c.text), c.valid);
    // Rejected rows stop here, since there is no address to read; their empty plain and uriHost
    // are never compared.
    if (!a) continue;
    EXPECT_EQ(a->IsV6(), c.v6);
    EXPECT_EQ(a->Size(), c.v6 ? 16u : 4u);
    EXPECT_EQ(a->ToString(), c.plain);
    EXPECT_EQ(a->ToUriHost(), c.uriHost);
  }
}

TEST(IpAddressTest, EqualityHashingAndOrderFollowTheAddress) {
  auto a = *IpAddress::Parse("10.0.0.1");
  auto b = *IpAddress::Parse("10.0.0.2");
  auto v6 = *IpAddress::Parse("::a00:1");  // same low bytes, other family
  EXPECT_EQ(a, *IpAddress::Parse("10.0.0.1"));
  EXPECT_NE(a, b);
  EXPECT_NE(a, v6);
  EXPECT_LT(a, b);
  std::unordered_set<IpAddress> set{a, b, v6, *IpAddress::Parse("10.0.0.1")};
  EXPECT_EQ(set.size(), 3u);
}

}  // namespace
