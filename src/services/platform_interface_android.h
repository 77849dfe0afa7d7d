// PlatformInterfaceAndroid: the device bridge over the application's Java
// side: static methods of vorle.Platform, called through JNI on the calling
// thread. Construction looks up the class and the running activity (the
// static field currentActivity of vorle.EnginePlayer).
// Thread: main thread, like the base; the Java calls run on the calling thread.
// Kept answers: what the Java side cannot change while the application runs
// is asked once and kept: the OS version for the run, and the locale, country
// and language until the Java side reports a configuration change
// (vorle.Platform.configurationChanged, from any thread), after which the next
// call asks again. A failed call keeps nothing.
// Failure: a missing class, method or field and any Java exception reach the
// caller as platform::java::JavaError (scripts see a Lua error); the host
// never crashes on them. A text result that Java gives as none is empty text,
// except GetDeeplinkUri, which keeps none.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/java/jvm.h"
#include "services/platform_interface.h"

namespace Vantix {

class PlatformInterfaceAndroid : public PlatformInterface {
 public:
  PlatformInterfaceAndroid();

  bool IsSystemIOS() override { return false; }
  bool IsSystemAndroid() override { return true; }
  std::string GetLocale() override { return Kept(locale_, "getLocale"); }
  std::string GetCountry() override { return Kept(country_, "getCountry"); }
  std::string GetMCC() override { return Text("getMCC"); }
  std::string GetMNC() override { return Text("getMNC"); }
  std::string GetOSName() override { return "Android"; }
  std::string GetOSVersion() override { return Kept(osVersion_, "getOSVersion", /*forRun=*/true); }
  std::string GetAdvertisingIdentifier() override { return Text("getGoogleAdid"); }
  std::string GetMacAddress() override { return Text("getMA"); }
  bool HasNotch() override { return Bool("hasNotch"); }
  std::string GetCurrentLanguage() override { return Kept(language_, "getLanguage"); }
  std::string GetPushToken() override { return Text("getPushToken"); }
  std::optional<std::string> GetDeeplinkUri() override;
  void OpenAppSettings() override { Void("openAppSettings"); }
  bool IsAppInstalled(const std::string& packageName) override;
  int64_t GetMemoryUsed() override { return Long("getMemoryUsed"); }
  // The disk figures are those of the writable data folder, passed to the
  // Java side (vorle.Platform.setDataFolder) whenever it changed.
  int64_t GetRemainingDiskSpaceInBytes() override { return DataFolderLong("getRemainingDiskSpaceInBytes"); }
  int64_t GetTotalDiskSpaceInBytes() override { return DataFolderLong("getTotalDiskSpaceInBytes"); }
  int64_t GetAppDataSize() override { return DataFolderLong("getAppDataSize"); }
  void LaunchReviewFLow() override { Void("launchReviewFLow"); }
  // Read once per process: the meta-data "pendra.log.enable" of the activity.
  bool GetLogFlag() override;
  bool IsNotificationsEnabled() override { return Bool("isNotificationsEnabled"); }

  // Calls a static method of vorle.Platform taking no arguments.
  std::optional<std::string> CallText(const char* method);

  // What the Java side's configuration-change event does: the kept locale,
  // country and language are asked again on their next use. Any thread.
  static void ConfigurationChanged() { configurationGeneration_.fetch_add(1, std::memory_order_release); }

 private:
  // A text answer kept from the Java side, with the configuration it was read under.
  struct KeptText {
    std::string value;
    uint64_t generation = 0;
    bool read = false;
  };
  // The kept answer while the configuration is the one it was read under (any,
  // `forRun`), else the Java method's answer, kept.
  std::string Kept(KeptText& kept, const char* method, bool forRun = false);
  jmethodID StaticMethod(const char* name, const char* signature);
  std::string Text(const char* method) { return CallText(method).value_or(""); }
  bool Bool(const char* method);
  int64_t Long(const char* method);
  void Void(const char* method);
  int64_t DataFolderLong(const char* method);

  platform::java::GlobalRef androidUtilClass;
  platform::java::GlobalRef androidActivity;
  int flag = 0;  // the log flag: 0 not yet read, -1 false, 1 true
  std::mutex methodsMutex_;
  std::unordered_map<std::string, jmethodID> methods_;  // by name and signature
  KeptText locale_, country_, language_, osVersion_;
  static inline std::atomic<uint64_t> configurationGeneration_{0};
};

}  // namespace Vantix
