/*
 * Turns the advertising SDK's rewarded-ad events into calls on AdManager's shared callbacks and
 * keeps one current ad with the name of the network that filled it. Init stores the ad unit before
 * starting the SDK, because every load creates its ad from that identifier. A load makes a fresh
 * ad and listener, and the listener records the network that the queries and the paid event read
 * later. The mutex guards the identifier, the ad and the network name.
 */
#include "services/ad_client_bridge.h"

#include <cmath>

#include "engine/debug.h"
#include "engine/format.h"
#include "platform/sdk/ads.h"
#include "services/ad_manager.h"

namespace Vantix {
namespace {

void Log(const std::string& line) { engine::Debug::Log("[AdSdk] " + line); }

// Fetched anew for each event, so a listener built earlier still reaches the set installed last.
// Handlers copy the function out before calling it, which keeps it valid if the set is replaced
// meanwhile.
std::shared_ptr<const AdCallbacks> Callbacks() { return AdManager::SharedCallbacks(); }

}  // namespace

std::shared_ptr<IAdClientBridge> AdClientBridge::createInstance() { return std::make_shared<AdClientBridgeRewarded>(); }

void AdClientBridgeRewarded::Init(const std::string& initParameters) {
  {
    std::lock_guard lock(mutex_);
    adUnitId = initParameters;
  }
  sdk::ads::Initialize([] {
    Log("initialised");
    if (auto f = Callbacks()->_onAdInited) f();
  });
}

void AdClientBridgeRewarded::SetNetwork(const std::string& value) {
  std::lock_guard lock(mutex_);
  network = value;
}

void AdClientBridgeRewarded::LoadRewardedAd() {
  std::shared_ptr<sdk::ads::RewardedAd> ad;
  {
    std::lock_guard lock(mutex_);
    // Cleared under the same lock that swaps the ad, so the old network is never reported for the
    // new ad.
    network.clear();
    rewardedAd = sdk::ads::RewardedAd::Create(adUnitId);
    ad = rewardedAd;
  }
  // The handlers hold the bridge weakly: a bridge dropped while its ad still
  // loads ignores what comes back.
  std::weak_ptr<AdClientBridgeRewarded> self = weak_from_this();
  sdk::ads::RewardedAd::Listener listener;
  listener.loaded = [self](const sdk::ads::ResponseInfo& info) {
    Log("loaded from " + info.mediationAdapterClassName);
    // Stored before the event is raised, so a handler asking for the loaded network already gets
    // this name.
    if (auto bridge = self.lock()) bridge->SetNetwork(info.mediationAdapterClassName);
    if (auto f = Callbacks()->_onAdLoadedEvent) f(true, info.mediationAdapterClassName);
  };
  listener.failedToLoad = [](const sdk::ads::AdError& error) {
    Log("failed to load: " + error.message);
    if (auto f = Callbacks()->_onAdLoadedEvent) f(false, error.message);
  };
  listener.opening = [] {
    Log("opening");
    if (auto f = Callbacks()->_onAdShowedEvent) f();
  };
  listener.failedToShow = [](const sdk::ads::AdError& error) {
    Log("failed to show: " + error.message);
    if (auto f = Callbacks()->_onAdShowFailedEvent) f(error.message);
  };
  listener.earnedReward = [](const sdk::ads::RewardItem& reward) {
    // Rounds to the nearest whole number, halves away from zero: 2.5 becomes 3.
    int count = static_cast<int>(std::lround(reward.amount));
    Log(engine::Format("earned reward {0} x{1}", reward.type, count));
    if (auto f = Callbacks()->_onAdRewardEvent) f(reward.type, count);
  };
  listener.closed = [self] {
    Log("closed");
    if (auto f = Callbacks()->_onAdClosedEvent) f();
    if (auto bridge = self.lock()) bridge->LoadRewardedAd();
  };
  listener.paid = [self](const sdk::ads::AdValue& value) {
    // Micros are millionths of a currency unit: 1,250,000 gives 1.25.
    double revenue = static_cast<double>(value.valueMicros) / 1'000'000.0;
    std::string network;
    if (auto bridge = self.lock()) network = bridge->LoadedNetwork();
    Log(engine::Format("paid: network={0}, revenue={1}", network, revenue));
    if (auto f = Callbacks()->_onAdEarnedEvent) f(value.currencyCode, revenue, network);
  };
  ad->SetListener(std::move(listener));
  ad->Load(sdk::ads::AdRequest{});
}

std::string AdClientBridgeRewarded::LoadedNetwork() {
  std::lock_guard lock(mutex_);
  return network;
}

std::string AdClientBridgeRewarded::ShowRewardedAd() {
  std::shared_ptr<sdk::ads::RewardedAd> ad;
  std::string shown;
  {
    std::lock_guard lock(mutex_);
    if (!rewardedAd || !rewardedAd->IsLoaded()) return {};
    ad = rewardedAd;
    shown = network;
  }
  // Called without the mutex, which is not recursive: a listener run inside the call may need it.
  ad->Show();
  return shown;
}

bool AdClientBridgeRewarded::IsRewardedAdReady() {
  std::lock_guard lock(mutex_);
  return rewardedAd && rewardedAd->IsLoaded();
}

}  // namespace Vantix
