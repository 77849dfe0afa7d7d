// What scripts see of the platform services: the hub (SDKManager) with its
// events and payloads, rewarded ads (AdManager, RVShowStatus), Channels and
// PlatformInterface. The interface instance lives for the process, so scripts
// borrow it; the managers are components, held weakly (engine_handles.h).
#include "lua/bridge/lua_bridge.h"
#include "lua/host/engine_handles.h"
#include "services/ad_manager.h"
#include "services/platform_interface.h"
#include "services/sdk_manager.h"

namespace {

using namespace Vantix;

void BindPayloads(lua_State* L) {
  lua::Class<LoginEventArgs>(L, "Vantix.LoginEventArgs")
      .SharedConstructor<>()
      .Property("Result", &LoginEventArgs::Result)
      .Property("UserId", &LoginEventArgs::UserId)
      .Property("AccessToken", &LoginEventArgs::AccessToken)
      .Property("Name", &LoginEventArgs::Name)
      .Property("Email", &LoginEventArgs::Email)
      .Property("AuthCode", &LoginEventArgs::AuthCode)
      .Property("Picture", &LoginEventArgs::Picture)
      .Property("RawResult", &LoginEventArgs::RawResult)
      .Property("Log", &LoginEventArgs::Log);
  lua::Class<AdReadyEventArgs>(L, "Vantix.AdReadyEventArgs").SharedConstructor<>().Property("Ready", &AdReadyEventArgs::Ready);
  lua::Class<AdCloseEventArgs>(L, "Vantix.AdCloseEventArgs")
      .SharedConstructor<>()
      .Property("Reward", &AdCloseEventArgs::Reward)
      .Property("Message", &AdCloseEventArgs::Message);
  lua::Class<AdEarnedEventArgs>(L, "Vantix.AdEarnedEventArgs")
      .SharedConstructor<>()
      .Property("currency", &AdEarnedEventArgs::currency)
      .Property("revenue", &AdEarnedEventArgs::revenue)
      .Property("network", &AdEarnedEventArgs::network)
      .Property("country", &AdEarnedEventArgs::country)
      .Property("ltv", &AdEarnedEventArgs::ltv)
      .Property("data", &AdEarnedEventArgs::data);
  lua::Class<HelpMessageEventArgs>(L, "Vantix.HelpMessageEventArgs")
      .SharedConstructor<>()
      .Property("Count", &HelpMessageEventArgs::Count);
  lua::Class<InstallReferrerEvent>(L, "Vantix.InstallReferrerEvent")
      .SharedConstructor<>()
      .Property("Code", &InstallReferrerEvent::Code)
      .Property("Data", &InstallReferrerEvent::Data);
}

void BindHub(lua_State* L) {
  lua::Class<SDKManager>(L, "Vantix.SDKManager")
      .Base<engine::Component>()
      .StaticProperty("Instance", [] { return SDKManager::Instance(); })
      .Property("adManager", &SDKManager::adManager)
      .Event("LuaOnLogin", &SDKManager::LuaOnLogin)
      .Event("LuaOnAdReady", &SDKManager::LuaOnAdReady)
      .Event("LuaOnAdClose", &SDKManager::LuaOnAdClose)
      .Event("LuaOnAdEarned", &SDKManager::LuaOnAdEarned)
      .Event("LuaOnMessageCountArrived", &SDKManager::LuaOnMessageCountArrived)
      .Event("LuaOnInstallReferrerReceived", &SDKManager::LuaOnInstallReferrerReceived);
  lua::Class<AdManager>(L, "Vantix.AdManager")
      .Base<engine::Component>()
      .StaticProperty("Instance", [] { return AdManager::Instance(); })
      .Method("IsRVReady", &AdManager::IsRVReady)
      .Method("ShowRV", &AdManager::ShowRV)
      .Method("GetLoadedNetwork", &AdManager::GetLoadedNetwork);
  lua::Enum<RVShowStatus>(L, "Vantix.RVShowStatus")
      .Value("Init", RVShowStatus::Init)
      .Value("Open", RVShowStatus::Open)
      .Value("Start", RVShowStatus::Start)
      .Value("End", RVShowStatus::End)
      .Value("Reward", RVShowStatus::Reward)
      .Value("Click", RVShowStatus::Click)
      .Value("Failed_UnOpen", RVShowStatus::Failed_UnOpen)
      .Value("Failed_UnStart", RVShowStatus::Failed_UnStart)
      .Value("Failed_Other", RVShowStatus::Failed_Other);
}

void BindServices(lua_State* L) {
  BindPayloads(L);
  BindHub(L);
  lua::Class<Channels>(L, "Vantix.Channels")
      .Constant("GOOGLEPLAY", Channels::GOOGLEPLAY)
      .Constant("IOS_GLOBAL", Channels::IOS_GLOBAL);
  lua::Class<PlatformInterface>(L, "Vantix.PlatformInterface")
      .StaticProperty("Instance", [] { return &PlatformInterface::Instance(); })
      .Method("IsSystemIOS", &PlatformInterface::IsSystemIOS)
      .Method("IsSystemAndroid", &PlatformInterface::IsSystemAndroid)
      .Method("GetChannel", &PlatformInterface::GetChannel)
      .Method("GetLocale", &PlatformInterface::GetLocale)
      .Method("GetCountry", &PlatformInterface::GetCountry)
      .Method("GenerateUUID", &PlatformInterface::GenerateUUID)
      .Method("GetMCC", &PlatformInterface::GetMCC)
      .Method("GetMNC", &PlatformInterface::GetMNC)
      .Method("GetVendorID", &PlatformInterface::GetVendorID)
      .Method("GetVendorIDFromKeychain", &PlatformInterface::GetVendorIDFromKeychain)
      .Method("GetDeviceModel", &PlatformInterface::GetDeviceModel)
      .Method("GetOSName", &PlatformInterface::GetOSName)
      .Method("GetOSVersion", &PlatformInterface::GetOSVersion)
      .Method("GetPackageName", &PlatformInterface::GetPackageName)
      .Method("GetAdvertisingIdentifier", &PlatformInterface::GetAdvertisingIdentifier)
      .Method("GetIMEI", &PlatformInterface::GetIMEI)
      .Method("GetAndroidDeviceID", &PlatformInterface::GetAndroidDeviceID)
      .Method("GetMacAddress", &PlatformInterface::GetMacAddress)
      .Method("HasNotch", &PlatformInterface::HasNotch)
      .Method("GetCurrentLanguage", &PlatformInterface::GetCurrentLanguage)
      .Method("GetStringFromClipboard", &PlatformInterface::GetStringFromClipboard)
      .Method("SetString2Clipboard", &PlatformInterface::SetString2Clipboard)
      .Method("GetPushToken", &PlatformInterface::GetPushToken)
      .Method("GetDeeplinkUri", &PlatformInterface::GetDeeplinkUri)
      .Method("OpenAppSettings", &PlatformInterface::OpenAppSettings)
      .Method("IsAppInstalled", &PlatformInterface::IsAppInstalled)
      .Method("GetMemoryUsed", &PlatformInterface::GetMemoryUsed)
      .Method("GetRemainingDiskSpaceInBytes", &PlatformInterface::GetRemainingDiskSpaceInBytes)
      .Method("GetTotalDiskSpaceInBytes", &PlatformInterface::GetTotalDiskSpaceInBytes)
      .Method("GetAppDataSize", &PlatformInterface::GetAppDataSize)
      .Method("LaunchReviewFLow", &PlatformInterface::LaunchReviewFLow)
      .Method("GetLogFlag", &PlatformInterface::GetLogFlag)
      .Method("RequestATTPermission", &PlatformInterface::RequestATTPermission)
      .Method("IsNotificationsEnabled", &PlatformInterface::IsNotificationsEnabled)
      .Method("SetAnalyticsEmail", &PlatformInterface::SetAnalyticsEmail);
}

}  // namespace

void RegisterServicesLua() { lua::AddBindings(&BindServices); }
