// The advertising SDK's rewarded-ad API, as the host uses it. The build links
// one implementation: on this system the stand-in (ads_standin.cpp), which
// behaves like a real SDK: it initialises asynchronously, loads and shows on
// its own threads and calls back from them, following a script of outcomes.
// Thread: any thread may call; every callback runs on one of the SDK's
// threads, never on the caller's. Exactly one of loaded or failed-to-load
// follows each Load. An ad object stays valid while anyone holds it; its
// callbacks may still arrive after the caller dropped it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform { class Settings; }

namespace sdk::ads {

struct AdError {
  std::string message;
};
struct ResponseInfo {
  std::string mediationAdapterClassName;  // the mediation network that served the ad
};
struct RewardItem {
  std::string type;
  double amount = 0;
};
struct AdValue {
  int64_t valueMicros = 0;  // millionths of the currency unit
  std::string currencyCode;
};
struct AdRequest {};

// Initialises the SDK; `done` runs once it can load ads.
void Initialize(std::function<void()> done);

class RewardedAd {
 public:
  struct Listener {
    std::function<void(const ResponseInfo&)> loaded;
    std::function<void(const AdError&)> failedToLoad;
    std::function<void()> opening;
    std::function<void(const AdError&)> failedToShow;
    std::function<void(const RewardItem&)> earnedReward;
    std::function<void()> closed;
    std::function<void(const AdValue&)> paid;
  };

  static std::shared_ptr<RewardedAd> Create(const std::string& adUnitId);

  // Set before Load; the callbacks run on the SDK's threads.
  void SetListener(Listener listener);
  void Load(const AdRequest& request);
  bool IsLoaded() const;
  // Shows a loaded ad; an ad that is not loaded fails to show.
  void Show();
  const std::string& AdUnitId() const;

  struct State;
  explicit RewardedAd(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// The stand-in's script of outcomes; a real SDK build ignores it.
struct StandInScript {
  int failNextLoads = 0;                 // this many loads in a row fail
  std::string loadError = "No fill";
  bool failNextShow = false;             // the next show fails to open
  std::string showError = "Ad failed to show";
  bool closeBeforeReward = false;        // the user closes every show before the reward
  std::string rewardType = "coins";
  double rewardAmount = 10;
  int64_t revenueMicros = 25000;         // paid once per show
  std::string currency = "USD";
  std::string network = "StandInMediationAdapter";
  int initDelayMs = 20;
  int loadDelayMs = 30;
  int showDelayMs = 10;                  // between the steps of a show
};

// Replaces the script (tests); FromSettings reads "ads.standin.*".
void SetStandInScript(const StandInScript& script);
StandInScript GetStandInScript();
StandInScript StandInScriptFromSettings(const platform::Settings& settings);
// Waits until the SDK's threads have nothing left to do, at most `timeoutMs`.
bool WaitIdle(int timeoutMs = 5000);
// Counters of the stand-in, for tests: loads requested and shows started.
int LoadCount();
int ShowCount();

}  // namespace sdk::ads
