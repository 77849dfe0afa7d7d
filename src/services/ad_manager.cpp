/*
 * Keeps a rewarded ad loaded, shows it on request and reports readiness, closing and revenue as
 * events. Init installs the callback set and then starts the bridge, whose initialised callback
 * begins the first load. The callbacks work on a shared State rather than on the manager, so they
 * stay valid after the manager is gone. A failed load leaves an action in State, which Update
 * picks up on the main thread and turns into a delayed retry.
 */
#include "services/ad_manager.h"

#include <algorithm>
#include <cmath>

#include "engine/debug.h"
#include "engine/format.h"
#include "engine/time.h"
#include "engine/world.h"
#include "platform/settings.h"

namespace Vantix {

// What the SDK's threads share with the manager.
struct AdManager::State {
  HubEvent<AdReadyEventArgs> OnAdReady;
  HubEvent<AdCloseEventArgs> OnAdClose;
  HubEvent<AdEarnedEventArgs> OnAdEarned;
  std::mutex raiseMutex;  // one raise at a time, whichever SDK thread it comes from

  std::atomic<int32_t> retryAttempt{0};
  std::atomic<int32_t> adReward{static_cast<int32_t>(RVShowStatus::Init)};
  std::shared_ptr<IAdClientBridge> adClientBridge;
  engine::Ref<AdManager> owner;  // copied on the SDK's threads, read on the main thread only

  std::mutex reloadMutex;
  // Holds at most one pending retry: a later failure replaces an action Update has not taken yet.
  // Guarded by reloadMutex.
  std::function<void()> ReloadAdAction;

  template <class T>
  void Raise(HubEvent<T>& event, std::shared_ptr<T> args) {
    // Handlers run with this mutex held and it is not recursive, so a handler must not call
    // LockEvents or cause another raise on the same thread.
    std::lock_guard lock(raiseMutex);
    try {
      event.Invoke(std::move(args));
    } catch (const std::exception& e) {
      engine::Debug::LogError(std::string("[AdManager] event handler failed: ") + e.what());
    }
  }
  void Load() {
    if (adClientBridge) adClientBridge->LoadRewardedAd();
  }
};

namespace {

engine::Ref<AdManager> g_instance;

// The SDK's threads may still call back while the process exits, after
// ordinary statics are gone: the slot and its lock are never destroyed.
std::mutex& CallbacksMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
// Starts with an empty set instead of null, so callers may dereference the result before any
// manager exists and need only test the single function.
std::shared_ptr<const AdCallbacks>& CallbacksSlot() {
  static auto* slot = new std::shared_ptr<const AdCallbacks>(std::make_shared<AdCallbacks>());
  return *slot;
}

void DoNothing(const auto&) {}

}  // namespace

std::shared_ptr<const AdCallbacks> AdManager::SharedCallbacks() {
  // The lock covers only the copy of the pointer. The caller's copy keeps its set alive even if
  // another is installed while it is in use.
  std::lock_guard lock(CallbacksMutex());
  return CallbacksSlot();
}

AdManager* AdManager::Instance() {
  if (AdManager* existing = g_instance.Get()) return existing;
  engine::World& world = engine::World::Current();
  engine::SceneObject* holder = world.CreateObject("AdManagerGo");
  world.MarkSurvivesSceneLoads(holder);
  AdManager* created = holder->AddComponent<AdManager>();
  // Set before Init runs, so a call to Instance from inside Init finds this manager instead of
  // creating a second one.
  g_instance = created;
  created->Init();
  return created;
}

// The clock function looks at ReloadClock on every reading, so a clock set after construction
// still takes effect.
AdManager::AdManager()
    : state_(std::make_shared<State>()),
      OnAdReady(state_->OnAdReady),
      OnAdClose(state_->OnAdClose),
      OnAdEarned(state_->OnAdEarned),
      delayedCalls_([] { return ReloadClock ? ReloadClock() : engine::Time::time(); }) {
  OnAdReady.Add(DoNothing<std::shared_ptr<AdReadyEventArgs>>);
  OnAdClose.Add(DoNothing<std::shared_ptr<AdCloseEventArgs>>);
  OnAdEarned.Add(DoNothing<std::shared_ptr<AdEarnedEventArgs>>);
  // The name must match the one the retry action passes to Invoke.
  delayedCalls_.Define("LoadRewardedAd", [this] { LoadRewardedAd(); });
}

AdManager::~AdManager() = default;

void AdManager::Init() {
  if (inited_) return;
  inited_ = true;
  state_->owner = this;
  state_->adClientBridge = BridgeFactory ? BridgeFactory() : AdClientBridge::createInstance();
  adUnitId_ = platform::Settings::Current().GetString("ads.rewarded_unit_id");
  if (adUnitId_.empty()) engine::Debug::LogWarning("[AdManager] no rewarded ad unit id in the settings (ads.rewarded_unit_id)");
  // Must come before the bridge's Init: with the initial empty set, the initialised event would
  // find no function and the first load would not start.
  InitListeners();
  state_->adClientBridge->Init(adUnitId_);
}

void AdManager::InitListeners() {
  auto callbacks = std::make_shared<AdCallbacks>();
  std::shared_ptr<State> state = state_;
  callbacks->_onAdInited = [state] {
    engine::Debug::Log("[AdManager]_onAdInited");
    state->Load();
  };
  callbacks->_onAdLoadedEvent = [state](bool result, const std::string& message) {
    engine::Debug::Log(engine::Format("[AdManager]_onAdLoadedEvent: result = {0}, message = {1}", result ? "True" : "False", message));
    auto args = std::make_shared<AdReadyEventArgs>();
    args->Ready = result;
    state->Raise(state->OnAdReady, std::move(args));
    if (result) {
      state->retryAttempt.store(0);
      return;
    }
    // fetch_add returns the old count, so the first failure is attempt 1 and waits 2, the second
    // waits 4, and from the sixth on the wait stays at 64. A successful load starts the series
    // again.
    int32_t attempt = state->retryAttempt.fetch_add(1) + 1;
    double delay = std::pow(2.0, std::min(6, attempt));
    std::lock_guard lock(state->reloadMutex);
    // Only stored here, because the owner may be resolved on the main thread only. If the manager
    // is gone by then, the action does nothing.
    state->ReloadAdAction = [owner = state->owner, delay] {
      if (AdManager* manager = owner.Get()) manager->delayedCalls_.Invoke("LoadRewardedAd", delay);
    };
  };
  callbacks->_onAdShowedEvent = [state] {
    engine::Debug::Log("[AdManager]_onAdShowedEvent");
    state->adReward.store(static_cast<int32_t>(RVShowStatus::Start));
  };
  callbacks->_onAdRewardEvent = [state](const std::string& type, int count) {
    engine::Debug::Log(engine::Format("[AdManager]_onAdRewardEvent: type = {0}, count = {1}", type, count));
    // Replaces the Start value set when the ad opened, so the close event can tell an ad that
    // earned its reward from one merely shown.
    state->adReward.store(static_cast<int32_t>(RVShowStatus::Reward));
  };
  callbacks->_onAdClickedEvent = [state] {
    engine::Debug::Log("[AdManager]_onAdClickedEvent");
    state->adReward.store(static_cast<int32_t>(RVShowStatus::Click));
  };
  callbacks->_onAdShowFailedEvent = [state](const std::string& message) {
    engine::Debug::Log("[AdManager]_onAdShowFailedEvent: message=" + message);
    // Requested before the event is raised, so the next load does not wait for the handlers.
    state->Load();
    auto args = std::make_shared<AdCloseEventArgs>();
    // Set directly rather than read from adReward, which still holds Init when the ad never
    // opened.
    args->Reward = static_cast<int32_t>(RVShowStatus::Failed_UnOpen);
    args->Message = message;
    state->Raise(state->OnAdClose, std::move(args));
  };
  callbacks->_onAdClosedEvent = [state] {
    engine::Debug::Log("[AdManager]_onAdClosedEvent");
    state->Load();
    auto args = std::make_shared<AdCloseEventArgs>();
    // Carries the last status stored since ShowRV reset it: Start if the ad opened and nothing
    // followed.
    args->Reward = state->adReward.load();
    state->Raise(state->OnAdClose, std::move(args));
  };
  callbacks->_onAdEarnedEvent = [state](const std::string& currency, double revenue, const std::string& network) {
    engine::Debug::Log(engine::Format("[AdManager]_onAdEarnedEvent: currency={0}, revenue={1}", currency, revenue));
    auto args = std::make_shared<AdEarnedEventArgs>();
    args->currency = currency;
    args->revenue = revenue;
    args->network = network;
    state->Raise(state->OnAdEarned, std::move(args));
  };
  std::lock_guard lock(CallbacksMutex());
  // Swaps the whole set at once, so a thread sees either the old functions or the new ones, never
  // a mixture.
  CallbacksSlot() = std::move(callbacks);
}

// While the caller holds the returned lock, Raise waits on every thread. Release it before
// anything that raises an event on this thread.
std::unique_lock<std::mutex> AdManager::LockEvents() { return std::unique_lock(state_->raiseMutex); }

void AdManager::LoadRewardedAd() { state_->Load(); }

bool AdManager::IsRVReady() { return state_->adClientBridge && state_->adClientBridge->IsRewardedAdReady(); }

bool AdManager::ShowRV() {
  // Reset before the readiness check, so a refused show also leaves Init rather than the previous
  // ad's result.
  state_->adReward.store(static_cast<int32_t>(RVShowStatus::Init));
  if (!IsRVReady()) return false;
  engine::Debug::Log("[AdManager] ShowRV");
  if (CrashLog) CrashLog("[AdManager] showAd: " + GetLoadedNetwork());
  state_->adClientBridge->ShowRewardedAd();
  return true;
}

std::string AdManager::GetLoadedNetwork() { return state_->adClientBridge ? state_->adClientBridge->LoadedNetwork() : std::string(); }

int32_t AdManager::retryAttempt() const { return state_->retryAttempt.load(); }
int32_t AdManager::adReward() const { return state_->adReward.load(); }

bool AdManager::HasReloadAdAction() const {
  std::lock_guard lock(state_->reloadMutex);
  return static_cast<bool>(state_->ReloadAdAction);
}

void AdManager::Update() {
  std::function<void()> reload;
  {
    std::lock_guard lock(state_->reloadMutex);
    // Swapping with an empty function takes the action out, so it runs once, and it runs after the
    // lock is released so that a failing load on another thread is not held up. The action only
    // schedules the retry; RunDue performs the load once its delay is over.
    reload.swap(state_->ReloadAdAction);
  }
  if (reload) reload();
  delayedCalls_.RunDue();
}

}  // namespace Vantix
