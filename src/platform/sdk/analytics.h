// The analytics and crash-reporting SDK, as the host uses it. The build links
// one implementation: on this system the stand-in (analytics_standin.cpp),
// whose dependency check completes on its own thread "analytics" and which
// records every event, user property, user id, crash-log line and crash key
// to <data>/sdk/analytics.log (what would have been sent). The SDK's API key
// is the setting "analytics.api_key"; it is never written anywhere.
// Thread: any thread may call; the check's callback runs on the SDK's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sdk::analytics {

enum class DependencyStatus {
  Available,
  UnavailableDisabled,
  UnavailableInvalid,
  UnavailableMissing,
  UnavailablePermission,
  UnavailableUpdating,
  UnavailableUpdaterequired,
  UnavailableOther,
};
const char* DependencyStatusName(DependencyStatus status);

// The SDK's application handle; one per process.
class App {
 public:
  static App* DefaultInstance();
};

// Checks (and fixes) what the SDK needs; `done` runs on the SDK's thread.
void CheckAndFixDependenciesAsync(std::function<void(DependencyStatus)> done);

inline constexpr const char* kEventLevelUp = "level_up";
inline constexpr const char* kParameterLevel = "level";

void SetUserId(const std::string& userId);
void SetUserProperty(const std::string& name, const std::string& value);
void LogEvent(const std::string& name);
void LogEvent(const std::string& name, const std::string& parameterName, int64_t parameterValue);

namespace crashlytics {
void SetUserId(const std::string& userId);
void Log(const std::string& message);
void SetCustomKey(const std::string& key, const std::string& value);
}  // namespace crashlytics

// The stand-in's script; a real SDK build ignores it.
struct StandInScript {
  DependencyStatus status = DependencyStatus::Available;
  int checkDelayMs = 20;
};
void SetStandInScript(const StandInScript& script);
StandInScript GetStandInScript();
bool WaitIdle(int timeoutMs = 5000);

}  // namespace sdk::analytics
