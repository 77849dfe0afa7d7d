/*
 * Forwards user ids, properties, events and crash notes to the analytics SDK. Check starts the
 * SDK's dependency check, whose callback sets analyticsApp on success. A user id that arrives
 * before IsReady() holds is kept in _uid and applied by that callback, while crash notes and keys
 * are not kept for later.
 */
#include "services/analytics_manager.h"

#include "engine/debug.h"
#include "platform/sdk/analytics.h"
#include "services/platform_interface.h"

namespace Vantix {

AnalyticsManager& AnalyticsManager::Instance() {
  static AnalyticsManager* instance = new AnalyticsManager();  // the check may complete during exit
  return *instance;
}

void AnalyticsManager::Check() {
  sdk::analytics::CheckAndFixDependenciesAsync([this](sdk::analytics::DependencyStatus status) {
    if (status != sdk::analytics::DependencyStatus::Available) {
      engine::Debug::LogError(std::string("[AnalyticsManager] Could not resolve all analytics dependencies: ") +
                              sdk::analytics::DependencyStatusName(status));
      analyticsApp = nullptr;
      return;
    }
    // The lock covers both setting the app and applying the waiting id. A concurrent SetUserId
    // therefore either stores its id before this block, which then applies it, or runs after it.
    std::lock_guard lock(uidMutex_);
    analyticsApp = sdk::analytics::App::DefaultInstance();
    if (!_uid.empty()) ApplyUserId(_uid);
  });
}

// Analytics and crash reports each keep their own user id, so both are set together. Both callers
// hold uidMutex_.
void AnalyticsManager::ApplyUserId(const std::string& uid) {
  sdk::analytics::SetUserId(uid);
  sdk::analytics::crashlytics::SetUserId(uid);
}

void AnalyticsManager::SetUserId(const std::string& uid) {
  std::lock_guard lock(uidMutex_);
  if (IsReady()) {
    ApplyUserId(uid);
  } else {
    // Only the latest id is kept; a second call before readiness replaces the first.
    _uid = uid;
  }
}

std::string AnalyticsManager::PendingUserId() {
  std::lock_guard lock(uidMutex_);
  // Once ready, nothing is pending, even though _uid still holds its old text.
  return IsReady() ? std::string() : _uid;
}

void AnalyticsManager::SetUserEmail(const std::string& email) { PlatformInterface::Instance().SetAnalyticsEmail(email); }

void AnalyticsManager::SetUserProperty(const std::string& key, const std::string& value) {
  sdk::analytics::SetUserProperty(key, value);
}

void AnalyticsManager::LogLevelUpEvent(int64_t newLevel) {
  sdk::analytics::LogEvent(sdk::analytics::kEventLevelUp, sdk::analytics::kParameterLevel, newLevel);
}

void AnalyticsManager::LogEvent(const std::string& evt, const std::string& parameterName, int64_t parameterValue) {
  sdk::analytics::LogEvent(evt, parameterName, parameterValue);
}

void AnalyticsManager::LogEvent(const std::string& evt) { sdk::analytics::LogEvent(evt); }

void AnalyticsManager::CrashLog(const std::string& message) {
  // The recorder receives every message, whether or not the SDK is ready.
  if (CrashLogRecorder) CrashLogRecorder(message);
  if (IsReady()) sdk::analytics::crashlytics::Log(message);
}

void AnalyticsManager::CrashSetKeyValue(const std::string& key, const std::string& value) {
  if (IsReady()) sdk::analytics::crashlytics::SetCustomKey(key, value);
}

}  // namespace Vantix
