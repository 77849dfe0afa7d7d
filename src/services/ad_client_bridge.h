// The bridge between AdManager and the advertising SDK.
// Thread: Init and the queries on the main thread; LoadRewardedAd also from the
// SDK's threads (a close reloads from its callback), so bridges are
// thread-safe. Results come back through AdManager's shared callbacks, raised
// on the SDK's threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace sdk::ads { class RewardedAd; }

namespace Vantix {

class IAdClientBridge {
 public:
  virtual ~IAdClientBridge() = default;
  virtual void Init(const std::string& initParameters) = 0;  // the ad unit identifier
  virtual void LoadRewardedAd() = 0;
  virtual std::string LoadedNetwork() = 0;
  // Shows the loaded ad and returns its network; empty text without showing.
  virtual std::string ShowRewardedAd() = 0;
  virtual bool IsRewardedAdReady() = 0;
};

// The inert bridge for a system without the advertising SDK: never ready.
class AdClientBridge : public IAdClientBridge {
 public:
  // The bridge to use: the one over the SDK the build links.
  static std::shared_ptr<IAdClientBridge> createInstance();

  void Init(const std::string&) override {}
  void LoadRewardedAd() override {}
  std::string LoadedNetwork() override { return {}; }
  std::string ShowRewardedAd() override { return {}; }
  bool IsRewardedAdReady() override { return false; }
};

// The bridge over the advertising SDK's rewarded-ad API.
class AdClientBridgeRewarded : public IAdClientBridge,
                               public std::enable_shared_from_this<AdClientBridgeRewarded> {
 public:
  void Init(const std::string& initParameters) override;
  void LoadRewardedAd() override;
  std::string LoadedNetwork() override;
  std::string ShowRewardedAd() override;
  bool IsRewardedAdReady() override;

 private:
  void SetNetwork(const std::string& network);

  std::mutex mutex_;
  std::string adUnitId;
  std::shared_ptr<sdk::ads::RewardedAd> rewardedAd;
  std::string network;  // the mediation network of the loaded ad, empty while none
};

}  // namespace Vantix
