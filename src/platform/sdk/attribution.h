// The two attribution SDKs, as the host uses them. The build links one
// implementation of each: on this system the stand-ins
// (attribution_standin.cpp), which record every tracked event to
// <data>/sdk/attribution.log and <data>/sdk/conversion.log. The app tokens
// and the app secret come from the start configuration (settings); the SDKs
// never write them anywhere.
// Thread: any thread may call. Failures are thrown as sdk::attribution::Error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sdk::attribution {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Config {
  std::string appToken;
  bool sandbox = false;
  bool verboseLog = false;
  bool launchDeferredDeeplink = true;
  int64_t secretId = 0;
  uint32_t secret[4] = {0, 0, 0, 0};
};

struct Attribution {
  std::string networkName;
  std::string trackerName;
};

// An event to track: its token and its callback parameters, a flat list of
// texts, key then value for each parameter.
struct Event {
  std::string token;
  std::vector<std::string> callbackParameters;
  void AddCallbackParameter(const std::string& key, const std::string& value) {
    callbackParameters.push_back(key);
    callbackParameters.push_back(value);
  }
};

// Starts the SDK; throws Error for a configuration it refuses (no app token).
void Start(const Config& config);
bool IsStarted();
// The install's attribution once the SDK knows it; throws Error before Start.
std::optional<Attribution> GetAttribution();
// The SDK's device id; throws Error before Start.
std::string GetAdid();
// Throws Error before Start.
void TrackEvent(const Event& event);

// Stand-in only: forgets the start (tests).
void ResetStandIn();
// Stand-in only: the events tracked so far, oldest first.
std::vector<Event> TrackedEvents();

}  // namespace sdk::attribution

namespace sdk::conversion {

// The second attribution SDK. Its device id throws sdk::attribution::Error
// when the stand-in is told to fail.
void SetCustomerUserId(const std::string& userId);
std::string GetDeviceId();
void TrackEvent(const std::string& name, const std::map<std::string, std::string>& values);

struct Tracked {
  std::string name;
  std::map<std::string, std::string> values;
};
std::vector<Tracked> TrackedEvents();
void SetFailDeviceId(bool fail);
std::string CustomerUserId();
void ResetStandIn();

}  // namespace sdk::conversion
