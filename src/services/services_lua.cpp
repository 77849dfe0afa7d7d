// What scripts see of the platform services: the hub (SDKManager) with its
// events and payloads, rewarded ads (AdManager, RVShowStatus), sign-in
// (SocialLoginManager, LoginClient), analytics and attribution
// (AnalyticsManager, AttributionAdapter, ConversionAttributionAdapter,
// InstallReferrerClient), the help desk, notifications, Channels and
// PlatformInterface. The interface instance lives for the process, so scripts
// borrow it; the managers are components, held weakly (engine_handles.h).
#include "lua/bridge/engine_handles.h"
#include "lua/bridge/lua_bridge.h"
#include "services/ad_manager.h"
#include "services/analytics_manager.h"
#include "services/attribution_adapter.h"
#include "services/help_desk_manager.h"
#include "services/install_referrer_client.h"
#include "services/login_client.h"
#include "services/notification_manager.h"
#include "services/platform_interface.h"
#include "services/sdk_manager.h"
#include "services/social_login_manager.h"

namespace {

using namespace Vantix;

// Registers the payload types that the hub's events hand to scripts. Those events carry shared_ptr
// payloads, which is why each type here gets a shared constructor: an object made by a script has
// the same kind of ownership as one made by a service. The quoted names are what scripts use, so a
// C++ member can be renamed freely while its text stays.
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
  // These property names start in lower case, unlike those of the other payloads, and Lua names
  // are case-sensitive: a script reads e.revenue, not e.Revenue.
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

// Binds the hub, the ad manager and the ad status values. Scripts get the hub's events but not its
// Post methods, Init or DrainQueues, so through this binding they listen and do not feed the
// queues.
void BindHub(lua_State* L) {
  // Reading Instance has a side effect: when no hub exists, it creates the scene object and runs
  // Init, which starts the services. Init also sets adManager, so that property is filled by the
  // time a script receives the hub.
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
  // Only operations are bound here. The ad manager's own ready, close and earned events are left
  // to the hub, whose LuaOnAd events raise them from the queues during a drain.
  lua::Class<AdManager>(L, "Vantix.AdManager")
      .Base<engine::Component>()
      .StaticProperty("Instance", [] { return AdManager::Instance(); })
      .Method("IsRVReady", &AdManager::IsRVReady)
      .Method("ShowRV", &AdManager::ShowRV)
      .Method("GetLoadedNetwork", &AdManager::GetLoadedNetwork);
  // Scripts refer to these values by name, and the numbers come from the C++ enum. A new
  // enumerator becomes visible to scripts only when it gets a line here.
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

// Both sign-in services give out a reference from Instance, so the getters take its address; the
// hub and the ad manager return a pointer already.
void BindSignIn(lua_State* L) {
  // Registered without the Vantix prefix that LoginClient has, so scripts must look it up under
  // this bare name. It exposes no event: its results reach scripts through the hub's LuaOnLogin.
  lua::Class<SocialLoginManager>(L, "SocialLoginManager")
      .StaticProperty("Instance", [] { return &SocialLoginManager::Instance(); })
      .Method("Login", &SocialLoginManager::Login)
      .Method("isLogined", &SocialLoginManager::isLogined)
      .Method("Logout", &SocialLoginManager::Logout);
  // The hub subscribes to this same OnLogin event. A script that listens both here and to
  // LuaOnLogin is therefore told of one login twice: here directly, and there when the hub drains
  // its queue.
  lua::Class<LoginClient>(L, "Vantix.LoginClient")
      .StaticProperty("Instance", [] { return &LoginClient::Instance(); })
      .Method("Login", &LoginClient::Login)
      .Method("Logout", &LoginClient::Logout)
      .Event("OnLogin", &LoginClient::OnLogin);
}

// A dictionary handed over by the attribution SDK's callbacks: text, number
// and flag values are kept (a number or flag reads back as not text), keys
// that are not text and other values are left out; nil is no dictionary.
std::optional<ConversionAttributionAdapter::Dict> ReadDict(lua::StackValue v) {
  // Anything but a table gives no dictionary, while an empty table gives an empty one, so the
  // adapter can tell the two apart.
  if (v.type() != LUA_TTABLE) return std::nullopt;
  ConversionAttributionAdapter::Dict dict;
  // The loop pushes keys and values, which shifts positions counted from the top: an index of -1
  // would name the pushed nil instead of the table. The absolute index stays valid throughout.
  const int table = lua_absindex(v.L, v.index);
  // A nil key asks lua_next for the first entry.
  lua_pushnil(v.L);
  while (lua_next(v.L, table) != 0) {
    // The type is checked before lua_tostring because that call turns a number into text in place,
    // and a key changed this way would confuse the next lua_next. For { "y", media = "x", count =
    // 3 } the entry under key 1 is skipped, and media and count are kept.
    if (lua_type(v.L, -2) == LUA_TSTRING) {
      std::string key = lua_tostring(v.L, -2);
      // The choice goes by the actual Lua type, with no conversion between text and number: "12"
      // stays text, and 12 is stored as the double 12.0. A nested table or a function falls to the
      // default and is dropped.
      switch (lua_type(v.L, -1)) {
        case LUA_TSTRING: dict.emplace(std::move(key), std::string(lua_tostring(v.L, -1))); break;
        case LUA_TNUMBER: dict.emplace(std::move(key), static_cast<double>(lua_tonumber(v.L, -1))); break;
        case LUA_TBOOLEAN: dict.emplace(std::move(key), lua_toboolean(v.L, -1) != 0); break;
        default: break;
      }
    }
    // Removes the value and leaves the key, which lua_next needs to find the following entry. It
    // stands outside the key check so that skipped entries are popped as well. At the end lua_next
    // pops the last key and pushes nothing, so the stack is back at its starting height.
    lua_pop(v.L, 1);
  }
  return dict;
}

// Binds analytics, the two attribution adapters and the install referrer client. Analytics and the
// referrer client are reached through an Instance property; the adapters have only static
// functions, which scripts call on the class itself.
void BindAnalytics(lua_State* L) {
  using A = AnalyticsManager;
  // LogEvent has two C++ forms under one script name, either a text alone or two texts and an
  // integer. Overload picks each form by its signature, since the bare member name would be
  // ambiguous; a changed parameter list has to be changed here too.
  lua::Class<AnalyticsManager>(L, "Vantix.AnalyticsManager")
      .StaticProperty("Instance", [] { return &AnalyticsManager::Instance(); })
      .Method("Check", &A::Check)
      .Method("SetUserId", &A::SetUserId)
      .Method("SetUserEmail", &A::SetUserEmail)
      .Method("SetUserProperty", &A::SetUserProperty)
      .Method("LogLevelUpEvent", &A::LogLevelUpEvent)
      .Method("LogEvent", lua::Overload<void(const std::string&, const std::string&, int64_t)>(&A::LogEvent))
      .Method("LogEvent", lua::Overload<void(const std::string&)>(&A::LogEvent))
      .Method("CrashLog", &A::CrashLog)
      .Method("CrashSetKeyValue", &A::CrashSetKeyValue);
  lua::Class<AttributionAdapter>(L, "AttributionAdapter")
      .Static("GetNetworkName", &AttributionAdapter::GetNetworkName)
      .Static("GetTrackerName", &AttributionAdapter::GetTrackerName)
      .Static("GetAdid", &AttributionAdapter::GetAdid)
      .Static("TrackEvent", &AttributionAdapter::TrackEvent)
      .Static("TrackEventWithUidAndTime", &AttributionAdapter::TrackEventWithUidAndTime)
      .Static("IsEditor", &AttributionAdapter::IsEditor);
  using C = ConversionAttributionAdapter;
  // The two dictionary setters take the raw stack value, so that ReadDict can walk the table
  // itself. Passing nil reaches the adapter as an empty optional. The other functions are bound
  // directly.
  lua::Class<ConversionAttributionAdapter>(L, "ConversionAttributionAdapter")
      .Static("GetNetworkName", &C::GetNetworkName)
      .Static("SetCuid", &C::SetCuid)
      .Static("GetPid", &C::GetPid)
      .Static("GetTrackerName", &C::GetTrackerName)
      .Static("SetConversionDict", [](lua::StackValue dict) { C::SetConversionDict(ReadDict(dict)); })
      .Static("SetAttribution", [](lua::StackValue attr) { C::SetAttribution(ReadDict(attr)); })
      .Static("GetAttributionId", &C::GetAttributionId)
      .Static("TrackEvent", &C::TrackEvent)
      .Static("TrackEventWithUidAndTime", &C::TrackEventWithUidAndTime);
  // Only Start is bound. The result comes back through the client's OnReceived event, which the
  // hub queues and raises as LuaOnInstallReferrerReceived, so a script needs the hub to hear it.
  lua::Class<InstallReferrerClient>(L, "Vantix.InstallReferrerClient")
      .StaticProperty("Instance", [] { return &InstallReferrerClient::Instance(); })
      .Method("Start", &InstallReferrerClient::Start);
}

void BindHelpDeskAndNotifications(lua_State* L) {
  // isInited is a property, read without a call, unlike isLogined of SocialLoginManager, which is
  // a method. OnMessageCountArrived is also forwarded by the hub as LuaOnMessageCountArrived, so
  // listening to both reports a count twice.
  lua::Class<HelpDeskManager>(L, "Vantix.HelpDeskManager")
      .StaticProperty("Instance", [] { return &HelpDeskManager::Instance(); })
      .Method("UpdateLang", &HelpDeskManager::UpdateLang)
      .Method("UpdateUserInfo", &HelpDeskManager::UpdateUserInfo)
      .Method("ShowFAQ", &HelpDeskManager::ShowFAQ)
      .Property("isInited", &HelpDeskManager::isInited)
      .Event("OnMessageCountArrived", &HelpDeskManager::OnMessageCountArrived);
  // A component like the hub and the ad manager, so its Instance already returns a pointer and the
  // Component base is declared.
  lua::Class<NotificationManager>(L, "Vantix.NotificationManager")
      .Base<engine::Component>()
      .StaticProperty("Instance", [] { return NotificationManager::Instance(); })
      .Method("ScheduleNotifi", &NotificationManager::ScheduleNotifi)
      .Method("CancelAllNotifi", &NotificationManager::CancelAllNotifi)
      .Method("RequestAuthorization", &NotificationManager::RequestAuthorization)
      .Method("IsNotificationsEnabled", &NotificationManager::IsNotificationsEnabled);
}

// Runs all groups on one Lua state, then adds the channel constants and the device bridge. A new
// group has to be called from here to be seen by scripts.
void BindServices(lua_State* L) {
  BindPayloads(L);
  BindHub(L);
  BindSignIn(L);
  BindAnalytics(L);
  BindHelpDeskAndNotifications(L);
  lua::Class<Channels>(L, "Vantix.Channels")
      .Constant("GOOGLEPLAY", Channels::GOOGLEPLAY)
      .Constant("IOS_GLOBAL", Channels::IOS_GLOBAL);
  // The methods are bound on the base class, and those that are virtual reach the bridge installed
  // at start-up: GetOSName gives "Linux" from PlatformInterfaceLinux and "Android" from
  // PlatformInterfaceAndroid. GetDeeplinkUri returns an optional, which keeps having no link apart
  // from an empty one. The script names repeat the C++ spelling exactly, LaunchReviewFLow
  // included, so correcting a name here would break its callers.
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

// Hands over the function's address and needs no Lua state itself; the bindings are made when
// BindServices is called with one. This is the one function here outside the unnamed namespace, so
// other code can call it.
void RegisterServicesLua() { lua::AddBindings(&BindServices); }
