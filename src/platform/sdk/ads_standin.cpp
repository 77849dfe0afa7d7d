// The stand-in advertising SDK: initialisation and loads run on the thread
// "ads-load", shows on "ads-show"; every outcome follows the current script.
// The SDK lives for the process (as a real one does): it is never destroyed,
// so callbacks still running at exit never meet a dead SDK.
#include <atomic>
#include <mutex>

#include "platform/log.h"
#include "platform/sdk/ads.h"
#include "platform/sdk/serial_worker.h"
#include "platform/settings.h"

namespace sdk::ads {

// Shared by the RewardedAd and every task queued for it. The tasks hold the shared_ptr, so this
// state lives on until the last of them has run, even if the ad object is gone. The mutex guards
// the listener and the flags; adUnitId is written in Create before anyone else can see the state,
// so it is read without the lock.
struct RewardedAd::State {
  std::string adUnitId;
  std::mutex mutex;
  Listener listener;
  bool loaded = false;
  bool loading = false;

  // Returns a copy so that callers invoke it with the mutex released. A callback may then call
  // IsLoaded, Load or Show on the same ad, which take this non-recursive mutex themselves.
  Listener Callbacks() {
    std::lock_guard lock(mutex);
    return listener;
  }
};

namespace {

using std::chrono::milliseconds;

class StandInSdk {
 public:
  static StandInSdk& Get() {
    static StandInSdk* sdk = new StandInSdk();
    return *sdk;
  }

  SerialWorker loader{"ads-load"};
  SerialWorker presenter{"ads-show"};
  std::atomic<int> loads{0};
  std::atomic<int> shows{0};

  // A copy taken under the lock: the caller works from one consistent script even if another
  // thread replaces it meanwhile.
  StandInScript Script() {
    std::lock_guard lock(mutex_);
    return script_;
  }
  void SetScript(const StandInScript& script) {
    std::lock_guard lock(mutex_);
    script_ = script;
  }
  // Takes one scripted load failure, if any is left.
  bool TakeLoadFailure() {
    std::lock_guard lock(mutex_);
    // Check and decrement share one lock, so concurrent loads cannot take the same failure. With
    // failNextLoads = 2, two calls return true and leave 1, then 0; the third returns false.
    if (script_.failNextLoads <= 0) return false;
    --script_.failNextLoads;
    return true;
  }
  bool TakeShowFailure() {
    std::lock_guard lock(mutex_);
    // Reads and clears in one step, so the flag fails a single show and has to be set again for
    // another.
    bool fail = script_.failNextShow;
    script_.failNextShow = false;
    return fail;
  }

 private:
  std::mutex mutex_;
  StandInScript script_;
};

// A show, step by step on the presenter thread: opening, paid, the reward
// unless the user leaves early, closed.
void PlayShow(const std::shared_ptr<RewardedAd::State>& state, const StandInScript& script) {
  StandInSdk& sdk = StandInSdk::Get();
  // All steps are posted now, with delays counted from this call; the growing multiples give them
  // their order. With showDelayMs = 10 they fall at 10 (opening), 20 (paid), 30 (reward) and 40 ms
  // (closed). Each step fetches the listener afresh, so one replaced during a show gets the
  // remaining steps.
  const milliseconds step(script.showDelayMs);
  sdk.presenter.Post([state] { if (auto f = state->Callbacks().opening) f(); }, step);
  sdk.presenter.Post([state, value = AdValue{script.revenueMicros, script.currency}] {
    if (auto f = state->Callbacks().paid) f(value);
  }, 2 * step);
  // Leaving early drops only the reward: paid is still reported, and closed keeps its place at
  // four steps.
  if (!script.closeBeforeReward) {
    sdk.presenter.Post([state, item = RewardItem{script.rewardType, script.rewardAmount}] {
      if (auto f = state->Callbacks().earnedReward) f(item);
    }, 3 * step);
  }
  sdk.presenter.Post([state] { if (auto f = state->Callbacks().closed) f(); }, 4 * step);
}

}  // namespace

void Initialize(std::function<void()> done) {
  StandInSdk& sdk = StandInSdk::Get();
  // Settings that hold a script replace the current one; tests set theirs directly.
  if (platform::Settings::Current().Has("ads.standin")) sdk.SetScript(StandInScriptFromSettings(platform::Settings::Current()));
  // The delay is read after the settings' script has been installed, so init_delay_ms from the
  // settings already applies to this call.
  sdk.loader.Post([done = std::move(done)] {
    if (done) done();
  }, milliseconds(sdk.Script().initDelayMs));
}

std::shared_ptr<RewardedAd> RewardedAd::Create(const std::string& adUnitId) {
  auto state = std::make_shared<State>();
  state->adUnitId = adUnitId;
  return std::make_shared<RewardedAd>(std::move(state));
}

void RewardedAd::SetListener(Listener listener) {
  std::lock_guard lock(state_->mutex);
  state_->listener = std::move(listener);
}

const std::string& RewardedAd::AdUnitId() const { return state_->adUnitId; }

bool RewardedAd::IsLoaded() const {
  std::lock_guard lock(state_->mutex);
  return state_->loaded;
}

void RewardedAd::Load(const AdRequest&) {
  StandInSdk& sdk = StandInSdk::Get();
  sdk.loads.fetch_add(1);
  {
    std::lock_guard lock(state_->mutex);
    state_->loading = true;
  }
  // Captures the state, not `this`, so the ad may be dropped while the load waits. The delay comes
  // from the script at the time of the call, but the outcome is read when the task runs: a script
  // set in between changes the result and not the wait.
  sdk.loader.Post([state = state_] {
    StandInSdk& sdk = StandInSdk::Get();
    // The empty id is tested first, so such a load fails without using up a scripted failure.
    bool fail = state->adUnitId.empty() || sdk.TakeLoadFailure();
    StandInScript script = sdk.Script();
    {
      std::lock_guard lock(state->mutex);
      state->loading = false;
      // Set before the callbacks run, so a loaded callback sees IsLoaded() as true and may call
      // Show at once. A failed load also clears the flag left by an earlier success.
      state->loaded = !fail;
    }
    Listener callbacks = state->Callbacks();
    if (fail) {
      AdError error{state->adUnitId.empty() ? "Invalid ad unit id" : script.loadError};
      if (callbacks.failedToLoad) callbacks.failedToLoad(error);
    } else if (callbacks.loaded) {
      callbacks.loaded(ResponseInfo{script.network});
    }
  }, milliseconds(sdk.Script().loadDelayMs));
}

void RewardedAd::Show() {
  StandInSdk& sdk = StandInSdk::Get();
  StandInScript script = sdk.Script();
  bool loaded;
  {
    std::lock_guard lock(state_->mutex);
    // Reading and clearing under one lock lets just one of two concurrent Show calls have the ad.
    // The flag is cleared before the scripted failure is looked at, so an ad that fails to show
    // needs a new Load too.
    loaded = state_->loaded;
    state_->loaded = false;  // an ad shows once
  }
  // An ad that is not loaded fails here without consuming failNextShow, which stays set for the
  // next loaded one.
  if (!loaded || sdk.TakeShowFailure()) {
    std::string message = loaded ? script.showError : "The ad is not ready";
    sdk.presenter.Post([state = state_, message] {
      if (auto f = state->Callbacks().failedToShow) f(AdError{message});
    }, milliseconds(script.showDelayMs));
    return;
  }
  sdk.shows.fetch_add(1);
  PlayShow(state_, script);
}

void SetStandInScript(const StandInScript& script) { StandInSdk::Get().SetScript(script); }
StandInScript GetStandInScript() { return StandInSdk::Get().Script(); }

StandInScript StandInScriptFromSettings(const platform::Settings& s) {
  // Starts from the struct's defaults, which are passed on as the fallback for each key.
  // loadError, showError and rewardType have no key here and keep their defaults.
  StandInScript script;
  script.failNextLoads = static_cast<int>(s.GetInt("ads.standin.fail_next_loads", script.failNextLoads));
  script.failNextShow = s.GetBool("ads.standin.fail_next_show", script.failNextShow);
  script.closeBeforeReward = s.GetBool("ads.standin.close_before_reward", script.closeBeforeReward);
  script.revenueMicros = s.GetInt("ads.standin.revenue_micros", script.revenueMicros);
  script.currency = s.GetString("ads.standin.currency", script.currency);
  script.network = s.GetString("ads.standin.network", script.network);
  script.rewardAmount = s.GetDouble("ads.standin.reward_amount", script.rewardAmount);
  script.loadDelayMs = static_cast<int>(s.GetInt("ads.standin.load_delay_ms", script.loadDelayMs));
  script.initDelayMs = static_cast<int>(s.GetInt("ads.standin.init_delay_ms", script.initDelayMs));
  script.showDelayMs = static_cast<int>(s.GetInt("ads.standin.show_delay_ms", script.showDelayMs));
  return script;
}

bool WaitIdle(int timeoutMs) {
  StandInSdk& sdk = StandInSdk::Get();
  // One deadline for all four waits below, so together they are bounded by timeoutMs instead of
  // each getting the full time.
  auto deadline = SerialWorker::Clock::now() + milliseconds(timeoutMs);
  // A callback on one thread may post to the other: settle both twice.
  for (int round = 0; round < 2; ++round) {
    if (!sdk.loader.WaitIdle(deadline) || !sdk.presenter.WaitIdle(deadline)) return false;
  }
  return true;
}

int LoadCount() { return StandInSdk::Get().loads.load(); }
int ShowCount() { return StandInSdk::Get().shows.load(); }

}  // namespace sdk::ads
