// The resolver against a DNS server of the test's own on 127.0.0.1, so no
// query leaves the machine whatever /etc/resolv.conf says.
#include "platform/net/resolver.h"

#include <ares.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "platform/event.h"
#include "support/loopback_dns_server.h"

namespace {

using platform::net::IpAddress;
using platform::net::KeepPreferredAddresses;
using platform::net::ResolveError;
using platform::net::ResolveQuery;
using platform::net::Resolver;
using platform::net::ResolverOptions;
using platform::net::ResolveResult;
using tembra::test::LoopbackDnsServer;

// Dereferences the result of Parse unchecked, so the text has to be one that parses; the bracketed
// form "[fd00::7]" counts as one.
IpAddress Ip(const char* text) { return *IpAddress::Parse(text); }

std::vector<IpAddress> Ips(std::initializer_list<const char*> texts) {
  std::vector<IpAddress> out;
  for (const char* t : texts) out.push_back(Ip(t));
  return out;
}

// Every test gets its own server with two names: svc has 2 IPv4 and 4 IPv6 records, v6only has the
// same 4 IPv6 and no IPv4. The expected sizes below follow from these numbers: 2 + 3 = 5 for svc,
// because an IPv4 address is present, and all 4 for v6only.
class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dns_.AddRecord("svc.tembra.test", Ip("127.0.0.1"));
    dns_.AddRecord("svc.tembra.test", Ip("127.0.0.2"));
    for (const char* v6 : {"::1", "fd00::2", "fd00::3", "fd00::4"}) {
      dns_.AddRecord("svc.tembra.test", Ip(v6));
      dns_.AddRecord("v6only.tembra.test", Ip(v6));
    }
    dns_.Start();
  }

  // One try only, so against a silent server a look-up ends after about one timeout. Called from
  // the test bodies, when SetUp has already started the server whose address goes into the
  // options.
  ResolverOptions Options(int timeoutMs = 2000) {
    ResolverOptions o;
    o.servers = dns_.ServerSpec();
    o.timeout = std::chrono::milliseconds(timeoutMs);
    o.tries = 1;
    return o;
  }

  // Resolves through the begin/end interface and waits, bounded.
  struct Outcome {
    bool completed = false;
    bool synchronous = false;
    std::vector<IpAddress> addresses;
    int status = 0;
    std::string error;
  };
  static Outcome Lookup(Resolver& resolver, const std::string& host) {
    ResolveQuery query(resolver);
    platform::ManualResetEvent done;
    auto* op = query.BeginResolve(host, [&](platform::net::AsyncOp*) { done.Set(); }, nullptr);
    Outcome out;
    // Ten seconds is far above the timeouts the callers set (2000 and 200 ms), so running out of
    // it means the callback did not come, not that DNS was slow. The operation is read only after
    // this wait has succeeded.
    out.completed = done.Wait(std::chrono::seconds(10));
    if (!out.completed) return out;
    out.synchronous = op->CompletedSynchronously();
    try {
      // EndResolve reports a failed look-up by throwing. The exception is turned into fields here
      // so that a test can compare status and message; a success leaves them at 0 and empty.
      out.addresses = query.EndResolve(op);
    } catch (const ResolveError& e) {
      out.status = e.Status();
      out.error = e.what();
    }
    return out;
  }

  LoopbackDnsServer dns_;
};

TEST_F(ResolverTest, LiteralsAreAnsweredWithoutALookup) {
  Resolver resolver(Options());
  for (const char* literal : {"10.1.2.3", "::1", "[fd00::7]"}) {
    SCOPED_TRACE(literal);
    auto out = Lookup(resolver, literal);
    ASSERT_TRUE(out.completed);
    EXPECT_TRUE(out.synchronous);
    EXPECT_EQ(out.addresses, std::vector<IpAddress>{Ip(literal)});
  }
  // The server would have counted any question, so zero shows that the literals, the bracketed one
  // included, never became a query.
  EXPECT_EQ(dns_.QueryCount(), 0);
}

// Six records go in and five come out: both IPv4 addresses and three of the four IPv6 ones.
TEST_F(ResolverTest, KeepsEveryIpv4AndTheFirstThreeIpv6) {
  Resolver resolver(Options());
  auto out = Lookup(resolver, "svc.tembra.test");
  ASSERT_TRUE(out.completed);
  ASSERT_EQ(out.error, "");
  EXPECT_FALSE(out.synchronous);
  auto v4 = std::count_if(out.addresses.begin(), out.addresses.end(), [](auto& a) { return a.IsV4(); });
  EXPECT_EQ(v4, 2);
  EXPECT_EQ(out.addresses.size(), 5u);
  // Looked up by membership, so the test does not depend on the order in which the two families
  // are answered.
  for (const char* a : {"127.0.0.1", "127.0.0.2"})
    EXPECT_NE(std::find(out.addresses.begin(), out.addresses.end(), Ip(a)), out.addresses.end()) << a;
  EXPECT_GT(dns_.QueryCount(), 0);
}

// The limit of three IPv6 addresses applies only when there is an IPv4 address to fall back on;
// with none, all four stay.
TEST_F(ResolverTest, HostWithoutIpv4KeepsAllItsIpv6) {
  Resolver resolver(Options());
  auto out = Lookup(resolver, "v6only.tembra.test");
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.addresses.size(), 4u);
}

TEST_F(ResolverTest, LocalhostComesFromTheHostsFile) {
  Resolver resolver(Options());
  auto out = Lookup(resolver, "localhost");
  ASSERT_EQ(out.error, "");
  EXPECT_NE(std::find(out.addresses.begin(), out.addresses.end(), Ip("127.0.0.1")), out.addresses.end());
  // The server has no record for localhost, and the zero shows it was not even asked.
  EXPECT_EQ(dns_.QueryCount(), 0);
}

TEST_F(ResolverTest, FailuresCarryTheResolversMessage) {
  {
    Resolver resolver(Options());
    auto out = Lookup(resolver, "nothing-here.invalid");
    ASSERT_TRUE(out.completed);
    EXPECT_EQ(out.status, ARES_ENOTFOUND);
    EXPECT_EQ(out.error, "Domain name not found");
    EXPECT_TRUE(out.addresses.empty());
  }
  // From here the server leaves questions unanswered, so the second resolver meets a timeout
  // instead of a negative answer. Its 200 ms keep the test short.
  dns_.SetSilent(true);
  {
    Resolver resolver(Options(200));
    auto out = Lookup(resolver, "silent.invalid");
    ASSERT_TRUE(out.completed);
    EXPECT_EQ(out.status, ARES_ETIMEOUT);
    EXPECT_EQ(out.error, "Timeout while contacting DNS servers");
  }
}

TEST_F(ResolverTest, CallbackFormDeliversOnTheResolverThread) {
  Resolver resolver(Options());
  platform::ManualResetEvent done;
  ResolveResult result;
  std::thread::id caller = std::this_thread::get_id(), where;
  resolver.Resolve("svc.tembra.test", [&](const ResolveResult& r) {
    // The result is copied because the callback only has a reference to it. Setting the event
    // comes last, so the main thread reads result and where only after both are written.
    result = r;
    where = std::this_thread::get_id();
    done.Set();
  });
  ASSERT_TRUE(done.Wait(std::chrono::seconds(10)));
  EXPECT_TRUE(result.Ok()) << result.error;
  EXPECT_EQ(result.addresses.size(), 5u);
  EXPECT_NE(where, caller);
}

TEST_F(ResolverTest, AbandonedAndInterruptedLookupsAreSafe) {
  dns_.SetSilent(true);
  // The counter, the event and the status are declared outside the block because the callbacks
  // refer to them and the resolver's destructor still runs one of those callbacks.
  std::atomic<int> calls{0};
  platform::ManualResetEvent ended;
  int status = 0;
  {
    Resolver resolver(Options(300));
    {
      ResolveQuery query(resolver);
      query.BeginResolve("abandoned.invalid", [&](platform::net::AsyncOp*) { ++calls; }, nullptr);
    }  // abandoned: its callback must never run
    resolver.Resolve("pending.invalid", [&](const ResolveResult& r) {
      status = r.status;
      ended.Set();
    });
  }  // destroying the resolver ends the pending look-up with an error
  // Checked without waiting: the destructor must have run the pending callback before it returned.
  // The status tells this ending apart from the 300 ms timeout, which would give ARES_ETIMEOUT.
  EXPECT_TRUE(ended.IsSet());
  EXPECT_EQ(status, ARES_EDESTRUCTION);
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(ResolverTest, QueryIsReusableAndOneLookupAtATime) {
  // Short tries, retried: the first look-up's questions go unanswered while
  // the second is asked for, so it is still pending however fast loopback is.
  ResolverOptions options = Options(200);
  options.tries = 8;
  Resolver resolver(options);
  ResolveQuery query(resolver);
  platform::ManualResetEvent done;
  platform::net::AsyncCallback cb = [&](platform::net::AsyncOp*) { done.Set(); };
  dns_.SetSilent(true);
  auto* first = query.BeginResolve("svc.tembra.test", cb, nullptr);
  // A second look-up on a busy query throws and leaves the first one pending, which the unset
  // event on the next line confirms.
  EXPECT_THROW(query.BeginResolve("v6only.tembra.test", cb, nullptr), std::logic_error);
  EXPECT_FALSE(done.IsSet());
  // The server answers again, so one of the remaining tries of the first look-up gets through.
  dns_.SetSilent(false);
  ASSERT_TRUE(done.Wait(std::chrono::seconds(10)));
  EXPECT_EQ(query.EndResolve(first).size(), 5u);
  // A manual-reset event stays set; without this the next wait would return at once, before the
  // second look-up had finished.
  done.Reset();
  auto* second = query.BeginResolve("v6only.tembra.test", cb, first);
  EXPECT_NE(first, second);
  ASSERT_TRUE(done.Wait(std::chrono::seconds(10)));
  EXPECT_EQ(query.EndResolve(second).size(), 4u);
}

TEST(KeepPreferredAddressesTest, FiltersByFamily) {
  struct Case {
    std::vector<IpAddress> in, out;
  };
  const Case cases[] = {
      {{}, {}},
      {Ips({"1.1.1.1", "::1", "::2", "2.2.2.2", "::3", "::4", "3.3.3.3"}),
       Ips({"1.1.1.1", "::1", "::2", "2.2.2.2", "::3", "3.3.3.3"})},
      {Ips({"::1", "::2", "::3", "::4", "::5"}), Ips({"::1", "::2", "::3", "::4", "::5"})},
      {Ips({"::1", "::2", "::3", "::4", "9.9.9.9"}), Ips({"::1", "::2", "::3", "9.9.9.9"})},
  };
  for (const Case& c : cases) EXPECT_EQ(KeepPreferredAddresses(c.in), c.out);
}

TEST(ResolverOptionsTest, BadServerListIsRefused) {
  ResolverOptions o;
  o.servers = "not an address";
  // The server list is checked in the constructor, so a bad one is reported before any look-up is
  // made.
  EXPECT_THROW(Resolver{o}, std::runtime_error);
}

}  // namespace
