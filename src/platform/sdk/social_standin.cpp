// The stand-in social sign-in SDK: everything runs on the thread "social".
// A sign-in hands out a fresh random access token; the raw responses carry
// no token, as the host writes them to its log.
#include <atomic>
#include <mutex>
#include <random>

#include "platform/sdk/record.h"
#include "platform/sdk/serial_worker.h"
#include "platform/sdk/social.h"
#include "platform/settings.h"

namespace sdk::social {
namespace {

using std::chrono::milliseconds;

// Each thread has its own generator, so no lock is needed. 16 divides the generator's 64-bit range
// evenly, so the remainder favours no digit.
std::string RandomHex(size_t length) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(length, '0');
  for (char& c : out) c = digits[rng() % 16];
  return out;
}

// State shared by the callers' threads and the worker. The counters and the flag are atomic; the
// script and token pass through locked accessors that return copies, so nobody holds a reference
// to something another thread may replace.
class StandInSdk {
 public:
  static StandInSdk& Get() {
    static StandInSdk* sdk = new StandInSdk();  // lives for the process, like a real SDK
    return *sdk;
  }

  SerialWorker worker{"social"};
  std::atomic<int> logins{0};
  std::atomic<int> profiles{0};
  std::atomic<bool> initialized{false};

  StandInScript Script() {
    std::lock_guard lock(mutex_);
    return script_;
  }
  void SetScript(StandInScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  std::optional<AccessToken> Token() {
    std::lock_guard lock(mutex_);
    return token_;
  }
  void SetToken(std::optional<AccessToken> token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }

 private:
  std::mutex mutex_;
  StandInScript script_ = DefaultProfileScript();
  std::optional<AccessToken> token_;
};

// Runs on the worker with the script copied when the sign-in was requested. NoResult gives a null
// pointer and records nothing, while Empty gives a real Result with its fields left at their
// defaults. Only SignedIn touches the token, so a cancelled or failed attempt leaves an earlier
// user signed in.
std::shared_ptr<const Result> SignIn(const StandInScript& script) {
  using Outcome = StandInScript::Outcome;
  StandInSdk& sdk = StandInSdk::Get();
  if (script.login == Outcome::NoResult) return nullptr;
  auto result = std::make_shared<Result>();
  switch (script.login) {
    case Outcome::SignedIn: {
      AccessToken token{script.userId, RandomHex(40)};
      // Stored before the callback runs, so CurrentAccessToken already returns the new token
      // inside it.
      sdk.SetToken(token);
      result->AccessToken = token;
      result->RawResult = "{\"user_id\":\"" + script.userId + "\",\"granted_permissions\":\"public_profile,email\"}";
      Record("social", "sign-in: user " + script.userId);
      break;
    }
    case Outcome::Cancelled:
      result->Cancelled = true;
      result->RawResult = "{\"cancelled\":true}";
      Record("social", "sign-in: cancelled");
      break;
    case Outcome::Error:
      result->Error = script.loginError;
      result->RawResult = "{\"error\":\"" + script.loginError + "\"}";
      Record("social", "sign-in: error " + script.loginError);
      break;
    // Only Empty arrives here, since NoResult returned before the switch.
    default:
      Record("social", "sign-in: empty response");
      break;
  }
  return result;
}

// The checks have a fixed precedence: no result, then missing token, then scripted error, then the
// profile. The token is looked up when the request runs, not when it is posted, so a LogOut in
// between turns the answer into the token error.
std::shared_ptr<const Result> Profile(const StandInScript& script) {
  if (script.profileNoResult) return nullptr;
  auto result = std::make_shared<Result>();
  if (!StandInSdk::Get().Token()) {
    result->Error = "An active access token must be used to query information about the current user.";
  } else if (!script.profileError.empty()) {
    result->Error = script.profileError;
  } else {
    // An unset profile and an empty one look the same to the caller: empty RawResult and no Error.
    result->RawResult = script.profile.value_or("");
  }
  Record("social", "profile request: " + (result->Error.empty() ? std::string("answered") : "error " + result->Error));
  return result;
}

}  // namespace

StandInScript DefaultProfileScript() {
  StandInScript script;
  script.profile = "{\"id\":\"" + script.userId +
                   "\",\"name\":\"Stand-In Player\",\"email\":\"player@example.com\","
                   "\"picture\":{\"data\":{\"height\":50,\"is_silhouette\":false,"
                   "\"url\":\"https://example.com/stand-in-player.png\",\"width\":50}}}";
  return script;
}

// Returns before initialisation has happened. After the script's delay the worker sets the flag
// first, so IsInitialized is already true inside initComplete, and onHideUnity follows.
void Init(std::function<void()> initComplete, std::function<void(bool)> onHideUnity) {
  StandInSdk& sdk = StandInSdk::Get();
  // Without this settings section, a script set earlier through SetStandInScript stays in force.
  if (platform::Settings::Current().Has("social.standin")) sdk.SetScript(StandInScriptFromSettings());
  sdk.worker.Post([initComplete = std::move(initComplete), onHideUnity = std::move(onHideUnity)] {
    StandInSdk::Get().initialized = true;
    Record("social", "initialised");
    if (initComplete) initComplete();
    if (onHideUnity) onHideUnity(true);
  }, milliseconds(sdk.Script().delayMs));
}

bool IsInitialized() { return StandInSdk::Get().initialized.load(); }

// The attempt is counted when requested, not when it completes. The script is copied now, so
// changing it afterwards affects later requests only. The permissions are not consulted: the
// granted list in the response is fixed.
void LogInWithReadPermissions(const std::vector<std::string>&, ResultCallback done) {
  StandInSdk& sdk = StandInSdk::Get();
  sdk.logins.fetch_add(1);
  StandInScript script = sdk.Script();
  sdk.worker.Post([script, done = std::move(done)] {
    auto result = SignIn(script);
    if (done) done(result);
  }, milliseconds(script.delayMs));
}

std::optional<AccessToken> CurrentAccessToken() { return StandInSdk::Get().Token(); }

// A token with an empty user id counts as not signed in.
bool IsLoggedIn() {
  auto token = CurrentAccessToken();
  return token && !token->UserId.empty();
}

// The query is only recorded; the answer comes from the script whatever was asked.
void API(const std::string& query, HttpMethod, ResultCallback done) {
  StandInSdk& sdk = StandInSdk::Get();
  sdk.profiles.fetch_add(1);
  StandInScript script = sdk.Script();
  Record("social", "GET " + query);
  sdk.worker.Post([script, done = std::move(done)] {
    auto result = Profile(script);
    if (done) done(result);
  }, milliseconds(script.delayMs));
}

// Takes effect at once on the calling thread instead of queueing, so a sign-in still waiting on
// the worker can set a token again afterwards.
void LogOut() {
  StandInSdk::Get().SetToken(std::nullopt);
  Record("social", "signed out");
}

void SetStandInScript(const StandInScript& script) { StandInSdk::Get().SetScript(script); }
StandInScript GetStandInScript() { return StandInSdk::Get().Script(); }

std::optional<StandInScript::Outcome> StandInOutcomeNamed(std::string_view name) {
  using Outcome = StandInScript::Outcome;
  static constexpr std::pair<std::string_view, Outcome> kNames[] = {
      {"signed_in", Outcome::SignedIn}, {"cancelled", Outcome::Cancelled}, {"error", Outcome::Error},
      {"empty", Outcome::Empty},        {"none", Outcome::NoResult},
  };
  for (const auto& [known, outcome] : kNames)
    if (name == known) return outcome;
  return std::nullopt;
}

StandInScript StandInScriptFromSettings() {
  const platform::Settings& s = platform::Settings::Current();
  StandInScript script = DefaultProfileScript();
  // The host refuses an unknown name at start (services_settings.cpp).
  script.login = StandInOutcomeNamed(s.GetString("social.standin.login", "signed_in")).value_or(script.login);
  script.delayMs = static_cast<int>(s.GetInt("social.standin.delay_ms", script.delayMs));
  if (auto profile = s.OptionalString("social.standin.profile")) script.profile = *profile;
  return script;
}

bool WaitIdle(int timeoutMs) {
  // One deadline serves both waits, so the second gets only the time the first left over.
  auto deadline = SerialWorker::Clock::now() + milliseconds(timeoutMs);
  // A sign-in's callback may post the profile request: settle twice.
  return StandInSdk::Get().worker.WaitIdle(deadline) && StandInSdk::Get().worker.WaitIdle(deadline);
}

int LoginCount() { return StandInSdk::Get().logins.load(); }
int ProfileRequestCount() { return StandInSdk::Get().profiles.load(); }
// Drops the token alone; the script, the counters and the initialised flag keep their values.
void ResetStandIn() { StandInSdk::Get().SetToken(std::nullopt); }

}  // namespace sdk::social
