// The stand-in attribution SDKs: the first knows its attribution as soon as it
// is started (an organic install), the second needs no start.
#include <mutex>
#include <random>

#include "platform/sdk/attribution.h"
#include "platform/sdk/record.h"

namespace sdk {
namespace {

// Returns `length` random lowercase hex digits. Each thread has its own generator, seeded once, so
// no lock is needed and it can be called with Mutex() held or not. 16 divides the generator's
// 64-bit range evenly, so the remainder favours no digit.
std::string RandomHex(size_t length) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(length, '0');
  for (char& c : out) c = digits[rng() % 16];
  return out;
}

// One mutex guards the state of both SDKs. It is not recursive: code that holds it must not call a
// public function of this file that locks it again.
std::mutex& Mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

struct AttributionState {
  bool started = false;
  std::string adid;
  std::vector<attribution::Event> tracked;
};
// Hands out a reference without locking; callers hold Mutex() for as long as they use it. Conv()
// follows the same rule.
AttributionState& Attr() {
  static auto* state = new AttributionState();
  return *state;
}

struct ConversionState {
  std::string customerUserId;
  std::string deviceId;
  bool failDeviceId = false;
  std::vector<conversion::Tracked> tracked;
};
ConversionState& Conv() {
  static auto* state = new ConversionState();
  return *state;
}

// Reads the flag without locking, so the caller must already hold Mutex(); when this throws, the
// caller's lock_guard releases it.
void RequireStarted(const char* operation) {
  if (!Attr().started) throw attribution::Error(std::string(operation) + ": the attribution SDK is not started");
}

}  // namespace

namespace attribution {

void Start(const Config& config) {
  // Checked before any state is touched, so a refused configuration leaves an earlier start and
  // its device id as they were.
  if (config.appToken.empty()) throw Error("the app token is missing");
  std::lock_guard lock(Mutex());
  AttributionState& s = Attr();
  // A repeated Start keeps the id it already has; only a Start after ResetStandIn draws a new one.
  if (!s.started) s.adid = RandomHex(32);
  s.started = true;
  Record("attribution", std::string("started: ") + (config.sandbox ? "sandbox" : "production") + ", log level " +
                            (config.verboseLog ? "verbose" : "info") +
                            (config.launchDeferredDeeplink ? ", deferred deep links" : ""));
}

bool IsStarted() {
  std::lock_guard lock(Mutex());
  return Attr().started;
}

std::optional<Attribution> GetAttribution() {
  std::lock_guard lock(Mutex());
  RequireStarted("attribution");
  return Attribution{"Organic", "Organic"};
}

std::string GetAdid() {
  std::lock_guard lock(Mutex());
  RequireStarted("adid");
  return Attr().adid;
}

void TrackEvent(const Event& event) {
  std::string line = "track " + event.token;
  {
    std::lock_guard lock(Mutex());
    // Throws before the event is stored or recorded, so a refused event leaves no trace in either
    // place.
    RequireStarted("trackEvent");
    Attr().tracked.push_back(event);
  }
  // Steps through key and value pairs. Testing i + 1 skips a last key without a value (of five
  // texts, the pairs at 0 and 2 are written) and avoids the wrap-around that size() - 1 would have
  // on an empty list.
  for (size_t i = 0; i + 1 < event.callbackParameters.size(); i += 2)
    line += " " + event.callbackParameters[i] + "=" + event.callbackParameters[i + 1];
  Record("attribution", line);
}

void ResetStandIn() {
  std::lock_guard lock(Mutex());
  Attr() = AttributionState{};
}

std::vector<Event> TrackedEvents() {
  std::lock_guard lock(Mutex());
  return Attr().tracked;
}

}  // namespace attribution

namespace conversion {

void SetCustomerUserId(const std::string& userId) {
  {
    std::lock_guard lock(Mutex());
    Conv().customerUserId = userId;
  }
  Record("conversion", "customer user id: " + userId);
}

std::string GetDeviceId() {
  std::lock_guard lock(Mutex());
  ConversionState& s = Conv();
  // Tested before the stored id, so the switch also works once an id has been handed out.
  // Switching it off again brings back the same id.
  if (s.failDeviceId) throw attribution::Error("the device id is not available yet");
  // Drawn on first use and kept until ResetStandIn: 8 digits, a dash and 16 digits, 25 characters
  // in all.
  if (s.deviceId.empty()) s.deviceId = RandomHex(8) + "-" + RandomHex(16);
  return s.deviceId;
}

void TrackEvent(const std::string& name, const std::map<std::string, std::string>& values) {
  std::string line = "track " + name;
  // A std::map iterates in key order, so the line does not depend on insertion order: b=2 added
  // before a=1 still gives "a=1 b=2".
  for (const auto& [key, value] : values) line += " " + key + "=" + value;
  {
    std::lock_guard lock(Mutex());
    Conv().tracked.push_back({name, values});
  }
  Record("conversion", line);
}

std::vector<Tracked> TrackedEvents() {
  std::lock_guard lock(Mutex());
  return Conv().tracked;
}

void SetFailDeviceId(bool fail) {
  std::lock_guard lock(Mutex());
  Conv().failDeviceId = fail;
}

std::string CustomerUserId() {
  std::lock_guard lock(Mutex());
  return Conv().customerUserId;
}

void ResetStandIn() {
  std::lock_guard lock(Mutex());
  // Also clears the device id and the failure switch. The first SDK's state is separate and has
  // its own reset.
  Conv() = ConversionState{};
}

}  // namespace conversion
}  // namespace sdk
