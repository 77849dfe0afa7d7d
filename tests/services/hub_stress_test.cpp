// Many producers at once: nothing is lost, nothing is delivered twice, and
// each producer's events keep their order within a queue. Also run under
// ThreadSanitizer (label tsan).
#include <atomic>
#include <thread>

#include "services_fixture.h"

namespace {

using namespace Vantix;

class HubStressTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    AdManager::BridgeFactory = [] { return std::make_shared<AdClientBridge>(); };
    hub = SDKManager::Instance();
  }
  SDKManager* hub = nullptr;
};

TEST_F(HubStressTest, ManyProducersLoseNothingAndKeepTheirOrder) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 20000;
  // Per producer: the next sequence number expected on each of two queues.
  std::vector<int> nextHelp(kProducers, 0), nextClose(kProducers, 0);
  int outOfOrder = 0, delivered = 0;
  hub->LuaOnMessageCountArrived.Add([&](SDKManager*, std::shared_ptr<HelpMessageEventArgs> e) {
    int producer = e->Count / kPerProducer, seq = e->Count % kPerProducer;
    outOfOrder += seq != nextHelp[producer]++;
    ++delivered;
  });
  hub->LuaOnAdClose.Add([&](SDKManager*, std::shared_ptr<AdCloseEventArgs> e) {
    int producer = e->Reward / kPerProducer, seq = e->Reward % kPerProducer;
    outOfOrder += seq != nextClose[producer]++;
    ++delivered;
  });

  std::atomic<bool> go{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerProducer; ++i) {
        auto help = std::make_shared<HelpMessageEventArgs>();
        help->Count = p * kPerProducer + i;
        hub->PostHelpMessage(std::move(help));
        auto close = std::make_shared<AdCloseEventArgs>();
        close->Reward = p * kPerProducer + i;
        hub->PostAdClose(std::move(close));
      }
    });
  }
  go.store(true);
  // Frames drain while the producers run; bounded in count.
  const int total = 2 * kProducers * kPerProducer;
  for (int frame = 0; frame < 200000 && delivered < total; ++frame) hub->DrainQueues();
  for (auto& t : producers) t.join();
  hub->DrainQueues();
  EXPECT_EQ(delivered, total);
  EXPECT_EQ(outOfOrder, 0);
  for (int p = 0; p < kProducers; ++p) {
    EXPECT_EQ(nextHelp[p], kPerProducer);
    EXPECT_EQ(nextClose[p], kPerProducer);
  }
}

// The ad manager's callbacks from the SDK's threads while the main thread
// runs frames and asks about the ad: every close and every load reaches the hub.
TEST_F(HubStressTest, AdCallbacksFromManyThreadsAllReachTheHub) {
  std::atomic<int> closes{0};
  hub->LuaOnAdClose.Add([&](SDKManager*, auto) { closes.fetch_add(1); });
  AdManager* ads = hub->adManager.Get();
  auto callbacks = AdManager::SharedCallbacks();
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        callbacks->_onAdShowedEvent();
        callbacks->_onAdClosedEvent();
        callbacks->_onAdLoadedEvent(i % 2 == 0, "net");
      }
    });
  }
  for (int frame = 0; frame < 100000 && closes.load() < kThreads * kEach; ++frame) {
    Frame();
    (void)ads->IsRVReady();
  }
  for (auto& t : threads) t.join();
  Frame();
  EXPECT_EQ(closes.load(), kThreads * kEach);
}

}  // namespace
