// AnalyticsManager: the analytics and crash-reporting service. Check() starts
// the SDK's asynchronous dependency check; once it succeeds the manager is
// ready and forwards the user id to analytics and crash reporting. Events and
// user properties go to the SDK at once; crash-log lines and crash keys only
// when ready (dropped otherwise); a user id set before then is kept and
// applied when a check succeeds.
// Thread: main thread, except the check's completion, which runs on the SDK's
// thread and sets the readiness there (an atomic; the deferred user id is
// handed over under a lock so a SetUserId racing the completion is applied).
// Ownership: one manager for the process, created on first use.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <functional>
#include <string>

namespace sdk::analytics { class App; }

namespace Vantix {

class AnalyticsManager {
 public:
  static AnalyticsManager& Instance();

  void Check();
  bool IsReady() const { return analyticsApp.load() != nullptr; }

  void SetUserId(const std::string& uid);
  void SetUserEmail(const std::string& email);
  void SetUserProperty(const std::string& key, const std::string& value);
  void LogLevelUpEvent(int64_t newLevel);
  void LogEvent(const std::string& evt, const std::string& parameterName, int64_t parameterValue);
  void LogEvent(const std::string& evt);
  // Told every crash-log line, whether the SDK is ready or not (the host's own crash report keeps the last ones).
  static inline std::function<void(const std::string&)> CrashLogRecorder;
  void CrashLog(const std::string& message);
  void CrashSetKeyValue(const std::string& key, const std::string& value);

  // The user id waiting for the SDK to be ready (empty when none).
  std::string PendingUserId();

 private:
  AnalyticsManager() = default;
  void ApplyUserId(const std::string& uid);

  std::atomic<sdk::analytics::App*> analyticsApp{nullptr};
  std::mutex uidMutex_;
  std::string _uid;
};

}  // namespace Vantix
