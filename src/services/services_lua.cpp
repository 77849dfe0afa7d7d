// What scripts see of the platform services built so far: PlatformInterface.
// The interface instance lives for the process, so scripts borrow it.
#include "lua/bridge/lua_bridge.h"
#include "services/platform_interface.h"

namespace {

using Vantix::PlatformInterface;

void BindServices(lua_State* L) {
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
