// Device and installation queries, and a few platform actions.
// Thread: main thread. The base class answers for a system without a native
// side. Instance() creates the bridge the build links for this system
// (MakePlatformInterface: PlatformInterfaceLinux here); the host or a test may
// install another with SetInstance (PlatformInterfaceAndroid over a JVM).
// Failure: the base and Linux answers never fail; a bridge over a native
// side raises that side's failures to the caller as exceptions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Vantix {

struct Channels {
  static constexpr int GOOGLEPLAY = 60;
  static constexpr int IOS_GLOBAL = 61;
};

class PlatformInterface {
 public:
  virtual ~PlatformInterface() = default;

  // The bridge, created on first use.
  static PlatformInterface& Instance();
  // Replaces the bridge; none means the next Instance() creates the default.
  static void SetInstance(std::unique_ptr<PlatformInterface> instance);

  virtual bool IsSystemIOS() { return false; }
  virtual bool IsSystemAndroid() { return false; }
  virtual int GetChannel() { return Channels::GOOGLEPLAY; }
  virtual std::string GetLocale() { return "zh_CN"; }
  virtual std::string GetCountry() { return "CN"; }
  virtual std::string GenerateUUID();
  virtual std::string GetMCC() { return {}; }
  virtual std::string GetMNC() { return {}; }
  virtual std::string GetVendorID();
  virtual std::string GetVendorIDFromKeychain() { return {}; }
  virtual std::string GetDeviceModel();
  virtual std::string GetOSName();
  virtual std::string GetOSVersion();
  virtual std::string GetPackageName();
  virtual std::string GetAdvertisingIdentifier() { return {}; }
  virtual std::string GetIMEI() { return {}; }
  virtual std::string GetAndroidDeviceID();
  virtual std::string GetMacAddress() { return {}; }
  virtual bool HasNotch() { return false; }
  virtual std::string GetCurrentLanguage() { return "zh_CN"; }
  virtual std::string GetStringFromClipboard() { return clipboard_; }
  virtual void SetString2Clipboard(const std::string& text) { clipboard_ = text; }
  virtual std::string GetPushToken() { return {}; }
  // None (not empty text) when the app was not started from a link.
  virtual std::optional<std::string> GetDeeplinkUri() { return std::nullopt; }
  virtual void OpenAppSettings() {}
  virtual bool IsAppInstalled(const std::string& /*packageName*/) { return false; }
  virtual int64_t GetMemoryUsed() { return 0; }
  virtual int64_t GetRemainingDiskSpaceInBytes() { return 0; }
  virtual int64_t GetTotalDiskSpaceInBytes() { return 0; }
  virtual int64_t GetAppDataSize() { return 0; }
  virtual void LaunchReviewFLow() {}
  virtual bool GetLogFlag() { return true; }
  virtual void RequestATTPermission() {}
  // Makes sure the notification manager exists (in the current world), then
  // answers as it does: false.
  virtual bool IsNotificationsEnabled();
  virtual void SetAnalyticsEmail(const std::string& /*email*/) {}
  // Opens a web address in what the system shows web pages with. Only http
  // and https addresses (IsWebAddress) are opened; any other is refused with
  // a log line. The base has nothing to open pages with and says so in the log.
  virtual void OpenURL(const std::string& url);

  // An http or https address with a host, without spaces or control characters.
  static bool IsWebAddress(std::string_view url);
  // The scheme and host of a web address ("https://example.com"), for log lines
  // that should not carry a path or query.
  static std::string WebAddressOrigin(std::string_view url);

 private:
  std::string clipboard_;
};

// The bridge of this system, defined by the file the build links
// (platform_interface_linux.cpp).
std::unique_ptr<PlatformInterface> MakePlatformInterface();

}  // namespace Vantix
