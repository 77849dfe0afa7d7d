// AdManager: keeps one rewarded ad loaded, shows it on request and raises what
// happened to the services hub. Failed loads are retried after 2, 4, 8, 16, 32
// and then 64 seconds; a successful load resets the sequence.
// Thread: Instance, the script operations and Update on the main thread. The
// shared callbacks run on the SDK's threads: they update atomics, raise the
// On* events (whose handlers only enqueue into the hub) and leave the reload
// for the next frame, which schedules it with a delayed call by name.
// Ownership: the manager lives on its scene object "AdManagerGo", which
// survives scene loads; the state the SDK's threads touch is shared, so a
// callback arriving after the manager is gone changes nothing that is.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/event.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "services/ad_client_bridge.h"
#include "services/delayed_calls.h"
#include "services/event_args.h"

namespace Vantix {

enum class RVShowStatus : int32_t {
  Init = 0,
  Open = 1,
  Start = 2,
  End = 3,
  Reward = 4,
  Click = 5,
  Failed_UnOpen = -2,
  Failed_UnStart = -1,
  Failed_Other = 100,
};

// The callbacks the bridge raises, shared by every bridge.
struct AdCallbacks {
  std::function<void()> _onAdInited;
  std::function<void(bool result, const std::string& message)> _onAdLoadedEvent;
  std::function<void()> _onAdShowedEvent;
  std::function<void(const std::string& type, int count)> _onAdRewardEvent;
  std::function<void()> _onAdClickedEvent;
  std::function<void(const std::string& message)> _onAdShowFailedEvent;
  std::function<void()> _onAdClosedEvent;
  std::function<void(const std::string& currency, double revenue, const std::string& network)> _onAdEarnedEvent;
};

class AdManager : public engine::Component {
 public:
  struct State;

 private:
  // First, so the event references below bind to a constructed state.
  std::shared_ptr<State> state_;

 public:
  template <class T>
  using HubEvent = engine::Event<std::shared_ptr<T>>;

  // The manager, created with its scene object and initialised on first use.
  static AdManager* Instance();

  // The callbacks the bridges raise (any thread): a snapshot, never null.
  static std::shared_ptr<const AdCallbacks> SharedCallbacks();
  // Where ShowRV writes "[AdManager] showAd: <network>" (the crash-reporting
  // log); unset while that service is not ready.
  static inline std::function<void(const std::string&)> CrashLog;
  // The clock of the delayed reload; empty means the engine's game time.
  static inline DelayedCalls::Clock ReloadClock;
  // The bridge factory; empty means AdClientBridge::createInstance.
  static inline std::function<std::shared_ptr<IAdClientBridge>()> BridgeFactory;

  AdManager();
  ~AdManager() override;

  HubEvent<AdReadyEventArgs>& OnAdReady;
  HubEvent<AdCloseEventArgs>& OnAdClose;
  HubEvent<AdEarnedEventArgs>& OnAdEarned;

  // Held while adding or removing handlers of the On* events: the SDK's
  // threads raise them under the same lock.
  std::unique_lock<std::mutex> LockEvents();

  // Scripts.
  bool IsRVReady();
  bool ShowRV();
  std::string GetLoadedNetwork();

  void Init();
  void InitListeners();
  void LoadRewardedAd();

  int32_t retryAttempt() const;
  int32_t adReward() const;
  std::string adUnitId() const { return adUnitId_; }
  bool HasReloadAdAction() const;
  DelayedCalls& delayedCalls() { return delayedCalls_; }

  // Runs a reload scheduled by a failed load, then the delayed calls that are due.
  void Update() override;


 private:
  DelayedCalls delayedCalls_;
  std::string adUnitId_;
  bool inited_ = false;
};

}  // namespace Vantix
