// The kernel notification watch: which netlink messages count as a network
// change, the watch thread fed through a socket pair, and a real subscription
// (which only listens; the tests never change the machine's interfaces).
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "netlib/network_client.h"
#include "netlib/network_watch.h"
#include "support/test_request.h"

namespace {
using NetLib::NetworkWatch;
using NetLibTest::WaitUntil;

// Netlink messages of these types, each with a small payload, back to back.
std::vector<uint8_t> Messages(const std::vector<uint16_t>& types) {
  std::vector<uint8_t> out;
  for (uint16_t type : types) {
    const size_t len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    const size_t at = out.size();
    out.resize(at + NLMSG_ALIGN(len));
    nlmsghdr h{};
    h.nlmsg_len = static_cast<uint32_t>(len);
    h.nlmsg_type = type;
    std::memcpy(out.data() + at, &h, sizeof h);
  }
  return out;
}

TEST(NetworkWatch, CountsAddressAndLinkChangesOnly) {
  struct Case {
    std::vector<uint16_t> Types;
    int Changes;
  };
  const Case cases[] = {
      {{RTM_NEWADDR}, 1},
      {{RTM_DELADDR, RTM_NEWLINK, RTM_DELLINK}, 3},
      {{RTM_NEWROUTE, RTM_NEWNEIGH}, 0},
      {{RTM_NEWROUTE, RTM_DELADDR}, 1},
      {{NLMSG_DONE, RTM_NEWADDR}, 0},  // nothing after the end of a dump
      {{}, 0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = Messages(c.Types);
    EXPECT_EQ(NetworkWatch::CountChanges(bytes.data(), bytes.size()), c.Changes) << c.Types.size() << " messages";
  }
  // A header cut short is not read past the buffer.
  const std::vector<uint8_t> bytes = Messages({RTM_NEWADDR});
  EXPECT_EQ(NetworkWatch::CountChanges(bytes.data(), sizeof(nlmsghdr) - 1), 0);
}

TEST(NetworkWatch, EachBatchWithAChangeCallsBackOnce) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  std::atomic<int> calls{0};
  {
    NetworkWatch watch([&] { ++calls; });
    ASSERT_TRUE(watch.Start(pair[0]));
    auto send = [&](const std::vector<uint16_t>& types) {
      const std::vector<uint8_t> bytes = Messages(types);
      ASSERT_EQ(::send(pair[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    };
    send({RTM_NEWADDR, RTM_NEWLINK});
    ASSERT_TRUE(WaitUntil([&] { return calls.load() == 1; }));
    send({RTM_NEWROUTE});  // no change: no call
    send({RTM_DELADDR});   // read after the route batch, so the count proves it was ignored
    ASSERT_TRUE(WaitUntil([&] { return calls.load() >= 2; }));
    EXPECT_EQ(calls.load(), 2);
  }  // the destructor stops the thread while the socket is still open
  ::close(pair[1]);
}

TEST(NetworkWatch, ClientSubscribesOnceAndStopsWithShutdown) {
  NetLib::NetworkClient client;
  client.SetWaitSliceMs(2);
  client.Startup();
  if (!client.EnableNetworkCheck()) GTEST_SKIP() << "netlink route notifications are not available here";
  EXPECT_TRUE(client.EnableNetworkCheck());  // already subscribed
  client.Shutdown();
  EXPECT_EQ(client.NetworkWatcher, nullptr);
}

}  // namespace
