// The host's start-up operations served by the platform services: the
// attribution start, the analytics check and the crash-reporting log. The
// first use also connects the services to start-up's own rules (the abroad
// build, the first-open key, the language) and gives rewarded ads the
// crash-reporting log.
#include "boot/application_manager.h"
#include "boot/base/project_config.h"
#include "host_services.h"
#include "platform/sdk/attribution.h"
#include "services/ad_manager.h"
#include "services/analytics_manager.h"
#include "services/attribution_adapter.h"
#include "services/help_desk_manager.h"

namespace {

void ConnectPlatformServices() {
  static bool connected = false;
  if (connected) return;
  connected = true;
  Vantix::AttributionAdapter::IsAbroadVersion = [] { return ProjectConfig::IsAbroadVersion(); };
  Vantix::AttributionAdapter::FirstOpenTimeKey = [] { return ApplicationManager::FirstOpenTimeKey; };
  Vantix::HelpDeskManager::CurrentLanguage = [] { return static_cast<Language>(StartupServices::Current().CachedLanguage()); };
  Vantix::AdManager::CrashLog = [](const std::string& line) { Vantix::AnalyticsManager::Instance().CrashLog(line); };
}

}  // namespace

void HostServices::StartAttribution(const AttributionConfig& config) {
  ConnectPlatformServices();
  sdk::attribution::Config sdkConfig;
  sdkConfig.appToken = config.appToken;
  sdkConfig.sandbox = config.sandbox;
  sdkConfig.verboseLog = config.verboseLog;
  sdkConfig.launchDeferredDeeplink = config.launchDeferredDeeplink;
  sdkConfig.secretId = config.secretId;
  for (int i = 0; i < 4; ++i) sdkConfig.secret[i] = config.secret[i];
  Vantix::AttributionAdapter::Start(sdkConfig);
}

void HostServices::AnalyticsCheck() {
  ConnectPlatformServices();
  Vantix::AnalyticsManager::Instance().Check();
}

void HostServices::CrashLog(const std::string& message) { Vantix::AnalyticsManager::Instance().CrashLog(message); }
