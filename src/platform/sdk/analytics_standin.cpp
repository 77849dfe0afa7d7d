// The stand-in analytics and crash-reporting SDK: the check runs on the
// thread "analytics"; everything else is recorded at once.
#include <mutex>

#include "platform/sdk/analytics.h"
#include "platform/sdk/record.h"
#include "platform/sdk/serial_worker.h"
#include "platform/settings.h"

namespace sdk::analytics {
namespace {

// Owns the worker thread, the App handle and the script. The mutex guards only the script, which
// callers replace while others ask for checks.
class StandInSdk {
 public:
  static StandInSdk& Get() {
    static StandInSdk* sdk = new StandInSdk();  // lives for the process, like a real SDK
    return *sdk;
  }
  SerialWorker worker{"analytics"};
  App app;

  StandInScript Script() {
    std::lock_guard lock(mutex_);
    return script_;
  }
  void SetScript(const StandInScript& script) {
    std::lock_guard lock(mutex_);
    script_ = script;
  }

 private:
  std::mutex mutex_;
  StandInScript script_;
};

// Analytics and crash-reporting calls share this one record, so their lines appear together and
// are told apart by their prefixes.
void Note(const std::string& line) { Record("analytics", line); }

}  // namespace

const char* DependencyStatusName(DependencyStatus status) {
  switch (status) {
    case DependencyStatus::Available: return "Available";
    case DependencyStatus::UnavailableDisabled: return "UnavailableDisabled";
    case DependencyStatus::UnavailableInvalid: return "UnavailableInvalid";
    case DependencyStatus::UnavailableMissing: return "UnavailableMissing";
    case DependencyStatus::UnavailablePermission: return "UnavailablePermission";
    case DependencyStatus::UnavailableUpdating: return "UnavailableUpdating";
    case DependencyStatus::UnavailableUpdaterequired: return "UnavailableUpdaterequired";
    // Covers UnavailableOther and any value outside the enum, so the result is never null. The
    // names are string literals and stay valid for the process.
    default: return "UnavailableOther";
  }
}

// Points into the singleton: the same address on each call, valid for the process and not the
// caller's to delete.
App* App::DefaultInstance() { return &StandInSdk::Get().app; }

void CheckAndFixDependenciesAsync(std::function<void(DependencyStatus)> done) {
  StandInSdk& sdk = StandInSdk::Get();
  // The script is copied at the time of the call; one set while the check is waiting affects only
  // later checks.
  StandInScript script = sdk.Script();
  // Without an API key the SDK cannot start, as a real one would refuse to.
  const bool configured = !platform::Settings::Current().GetString("analytics.api_key").empty();
  // The settings were read on the calling thread, and only the yes-or-no answer travels to the
  // worker, not the key.
  sdk.worker.Post([script, configured, done = std::move(done)] {
    // A missing key wins over the script: with a scripted UnavailableUpdating and no key, the
    // caller still gets UnavailableInvalid.
    DependencyStatus status = configured ? script.status : DependencyStatus::UnavailableInvalid;
    // Noted before `done` runs, so this line precedes whatever `done` itself records.
    Note(std::string("dependency check: ") + DependencyStatusName(status));
    if (done) done(status);
  }, std::chrono::milliseconds(script.checkDelayMs));
}

void SetUserId(const std::string& userId) { Note("analytics user id: " + userId); }
void SetUserProperty(const std::string& name, const std::string& value) { Note("user property: " + name + "=" + value); }
void LogEvent(const std::string& name) { Note("event: " + name); }
void LogEvent(const std::string& name, const std::string& parameterName, int64_t parameterValue) {
  // LogEvent("level_up", "level", 7) is recorded as "event: level_up level=7".
  Note("event: " + name + " " + parameterName + "=" + std::to_string(parameterValue));
}

namespace crashlytics {
// Independent of the analytics user id above: setting one does not set the other, so a host that
// wants both has to call both.
void SetUserId(const std::string& userId) { Note("crash user id: " + userId); }
void Log(const std::string& message) { Note("crash log: " + message); }
void SetCustomKey(const std::string& key, const std::string& value) { Note("crash key: " + key + "=" + value); }
}  // namespace crashlytics

void SetStandInScript(const StandInScript& script) { StandInSdk::Get().SetScript(script); }
StandInScript GetStandInScript() { return StandInSdk::Get().Script(); }

bool WaitIdle(int timeoutMs) {
  // The timeout becomes a fixed point in time here, because the worker waits until a deadline and
  // not for a duration.
  return StandInSdk::Get().worker.WaitIdle(SerialWorker::Clock::now() + std::chrono::milliseconds(timeoutMs));
}

}  // namespace sdk::analytics
