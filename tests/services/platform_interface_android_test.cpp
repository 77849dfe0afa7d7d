// The device bridge against a real JVM running the application's Java side.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "java_answers.h"
#include "lua/bindings/lua_bindings.h"
#include "lua/bridge/lua_bridge.h"
#include "platform/java/proxy.h"
#include "platform/paths.h"
#include "services/install_referrer_client.h"
#include "services/platform_interface_android.h"
#include "services_fixture.h"

namespace {

using platform::java::JavaError;
using Vantix::PlatformInterfaceAndroid;

// Each test has a data folder of its own, which the disk figures measure.
class AndroidBridgeTest : public ::testing::Test {
 protected:
  // The answers are static on the Java side and shared by all tests in the process, so they are
  // reset both before and after. The folder is emptied first in case an earlier run left files
  // that would change the measured sizes.
  void SetUp() override {
    java_answers::Reset();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    platform::SetWritableDataFolder(dir_.string());
  }
  // The previous data folder is put back before this one is deleted, so the platform is never left
  // pointing at a folder that is gone.
  void TearDown() override {
    java_answers::Reset();
    platform::SetWritableDataFolder(previous_);
    std::filesystem::remove_all(dir_);
  }
  // Read while the fixture is being constructed, before SetUp replaces the folder; reading it
  // later would save the test's own folder.
  const std::string previous_ = platform::WritableDataFolder();
  // The process id keeps parallel runs apart and the test name keeps tests of one run apart.
  const std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("svc-java-data-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  PlatformInterfaceAndroid bridge;
};

TEST_F(AndroidBridgeTest, OsNameIsAndroidWhileTheVersionComesFromJava) {
  java_answers::Set("getOSVersion", "14");
  EXPECT_EQ(bridge.GetOSName(), "Android");
  EXPECT_EQ(bridge.GetOSVersion(), "14");
  // Counts the calls that reached Java, so the version is known to come from there and to have
  // been asked for once.
  EXPECT_EQ(java_answers::Calls("getOSVersion"), 1);
  EXPECT_TRUE(bridge.IsSystemAndroid());
  EXPECT_FALSE(bridge.IsSystemIOS());
  EXPECT_EQ(bridge.GetChannel(), 60);
}

// The locale's answers are kept until the configuration changes: the case
// changes it along with the Java side's answer, as a device does.
TEST_F(AndroidBridgeTest, EveryTextOperationRelaysItsJavaMethod) {
  // Pairs a Java method with the bridge operation that must call it. The names do not always
  // match: getMA serves GetMacAddress and getGoogleAdid serves GetAdvertisingIdentifier.
  struct Case {
    const char* javaMethod;
    std::string (PlatformInterfaceAndroid::*operation)();
    bool kept;
  };
  const Case cases[] = {
      {"getLocale", &PlatformInterfaceAndroid::GetLocale, true},
      {"getCountry", &PlatformInterfaceAndroid::GetCountry, true},
      {"getMCC", &PlatformInterfaceAndroid::GetMCC, false},
      {"getMNC", &PlatformInterfaceAndroid::GetMNC, false},
      {"getGoogleAdid", &PlatformInterfaceAndroid::GetAdvertisingIdentifier, false},
      {"getMA", &PlatformInterfaceAndroid::GetMacAddress, false},
      {"getLanguage", &PlatformInterfaceAndroid::GetCurrentLanguage, true},
      {"getPushToken", &PlatformInterfaceAndroid::GetPushToken, false},
  };
  for (const auto& c : cases) {
    java_answers::Set(c.javaMethod, std::string("answer of ") + c.javaMethod);
    // Without this a kept operation could go on returning an older text and would not see the
    // answer just set. The operations that are not kept must follow without it.
    if (c.kept) java_answers::ConfigurationChanged();
    EXPECT_EQ((bridge.*c.operation)(), std::string("answer of ") + c.javaMethod);
    java_answers::SetNone(c.javaMethod);
    if (c.kept) java_answers::ConfigurationChanged();
    EXPECT_EQ((bridge.*c.operation)(), "") << c.javaMethod << ": none reads as empty text";
  }
}

// Locale, country and language are asked once per configuration, from
// whichever thread the Java side reports the change on; the OS version once a run.
TEST_F(AndroidBridgeTest, LocaleAnswersAreKeptUntilTheConfigurationChanges) {
  struct Case {
    const char* javaMethod;
    std::string (PlatformInterfaceAndroid::*operation)();
    bool followsConfiguration;
  };
  const Case cases[] = {
      {"getLocale", &PlatformInterfaceAndroid::GetLocale, true},
      {"getCountry", &PlatformInterfaceAndroid::GetCountry, true},
      {"getLanguage", &PlatformInterfaceAndroid::GetCurrentLanguage, true},
      {"getOSVersion", &PlatformInterfaceAndroid::GetOSVersion, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.javaMethod);
    java_answers::Set(c.javaMethod, "before");
    // Three reads but one call to Java: the second and third are served from the kept answer.
    for (int i = 0; i < 3; ++i) EXPECT_EQ((bridge.*c.operation)(), "before");
    EXPECT_EQ(java_answers::Calls(c.javaMethod), 1);
    java_answers::Set(c.javaMethod, "after");
    EXPECT_EQ((bridge.*c.operation)(), "before") << "no change reported yet";
    // Reports the change from a thread other than the one that reads. Joining it first makes sure
    // the change has been reported before the next read.
    std::thread javaSide([] { java_answers::ConfigurationChanged(); });
    javaSide.join();
    const std::string expected = c.followsConfiguration ? "after" : "before";
    EXPECT_EQ((bridge.*c.operation)(), expected);
    EXPECT_EQ((bridge.*c.operation)(), expected);
    // For the three locale answers the count goes from 1 to 2: one call before the change, one
    // after it, and none for the repeated read. The OS version stays at 1 and keeps saying
    // "before", although Java would now answer "after".
    EXPECT_EQ(java_answers::Calls(c.javaMethod), c.followsConfiguration ? 2 : 1);
  }
}

// A failed call keeps nothing: the next one asks Java again.
TEST_F(AndroidBridgeTest, AFailedLocaleCallIsAskedAgain) {
  java_answers::Set("getLocale", "en_GB");
  EXPECT_EQ(bridge.GetLocale(), "en_GB");
  java_answers::Fail("getLocale", "locale service gone");
  // Drops the kept "en_GB". Otherwise GetLocale would return it without asking Java, and the
  // failure would not show.
  java_answers::ConfigurationChanged();
  EXPECT_THROW(bridge.GetLocale(), JavaError);
  // Clears the failure and the call count, so the count of 1 below is the new call alone. No
  // configuration change is reported here: the failed call must have left nothing behind that
  // needs dropping.
  java_answers::Reset();
  java_answers::Set("getLocale", "pt_BR");
  EXPECT_EQ(bridge.GetLocale(), "pt_BR");
  EXPECT_EQ(java_answers::Calls("getLocale"), 1);
}

TEST_F(AndroidBridgeTest, NumbersFlagsAndActionsRelayTheirJavaMethods) {
  const std::pair<const char*, int64_t (PlatformInterfaceAndroid::*)()> longs[] = {
      {"getMemoryUsed", &PlatformInterfaceAndroid::GetMemoryUsed},
      {"getRemainingDiskSpaceInBytes", &PlatformInterfaceAndroid::GetRemainingDiskSpaceInBytes},
      {"getTotalDiskSpaceInBytes", &PlatformInterfaceAndroid::GetTotalDiskSpaceInBytes},
      {"getAppDataSize", &PlatformInterfaceAndroid::GetAppDataSize},
  };
  // Raised before each use, so the four methods get 5'000'000'001 to 5'000'000'004. An operation
  // wired to the wrong Java method would return another number, and one cut to 32 bits would not
  // match either.
  int64_t value = 5'000'000'000;  // past 32 bits
  for (const auto& [method, operation] : longs) {
    java_answers::SetLong(method, ++value);
    EXPECT_EQ((bridge.*operation)(), value) << method;
  }
  for (bool answer : {true, false}) {
    java_answers::SetBool("hasNotch", answer);
    // Set to the opposite of the other flags, so that two operations swapped by mistake would be
    // noticed.
    java_answers::SetBool("isNotificationsEnabled", !answer);
    java_answers::SetBool("isAppInstalled:com.example.chat", answer);
    EXPECT_EQ(bridge.HasNotch(), answer);
    EXPECT_EQ(bridge.IsNotificationsEnabled(), !answer);
    EXPECT_EQ(bridge.IsAppInstalled("com.example.chat"), answer);
    // The answer is stored per package name, so a package without one must read as not installed
    // in both rounds.
    EXPECT_FALSE(bridge.IsAppInstalled("com.example.other"));
  }
  bridge.OpenAppSettings();
  bridge.LaunchReviewFLow();
  EXPECT_EQ(java_answers::Calls("openAppSettings"), 1);
  EXPECT_EQ(java_answers::Calls("launchReviewFLow"), 1);
}

// No answers are set in this test, so the figures are what the Java side works out itself. Only
// their plausibility can be checked, as they differ between machines.
TEST_F(AndroidBridgeTest, JavaDefaultsAreTheRunningJvmsFigures) {
  EXPECT_GT(bridge.GetMemoryUsed(), 0);
  EXPECT_GT(bridge.GetTotalDiskSpaceInBytes(), 0);
  EXPECT_LE(bridge.GetRemainingDiskSpaceInBytes(), bridge.GetTotalDiskSpaceInBytes());
  EXPECT_EQ(bridge.GetMacAddress(), "02:00:00:00:00:00");
  EXPECT_FALSE(bridge.GetOSVersion().empty());
}

// The Java side measures the host's data folder, not the JVM's working folder.
TEST_F(AndroidBridgeTest, DiskFiguresAreThoseOfTheDataFolder) {
  namespace fs = std::filesystem;
  const fs::path& dir = dir_;
  fs::create_directories(dir / "sub");
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before
  // the folder is measured. With the 234 in the subfolder they add up to 1234.
  std::ofstream(dir / "a.bin") << std::string(1000, 'x');
  std::ofstream(dir / "sub" / "b.bin") << std::string(234, 'y');
  // If the link were followed, the size would include all of /usr and be far from 1234.
  fs::create_symlink("/usr", dir / "link");  // not followed

  EXPECT_EQ(bridge.GetAppDataSize(), 1234);
  struct statvfs s {};
  ASSERT_EQ(statvfs(dir.c_str(), &s), 0);
  // f_blocks is counted in units of f_frsize, not f_bsize. Both are widened before the
  // multiplication so that the product is computed in 64 bits.
  EXPECT_EQ(bridge.GetTotalDiskSpaceInBytes(), static_cast<int64_t>(s.f_blocks) * static_cast<int64_t>(s.f_frsize));
  // Free space changes while other programs run, so only its sign is compared.
  EXPECT_GT(bridge.GetRemainingDiskSpaceInBytes(), 0);
  std::ofstream(dir / "c.bin") << std::string(766, 'z');
  // 1234 + 766 = 2000: the size is measured at each call, not kept like the locale answers.
  EXPECT_EQ(bridge.GetAppDataSize(), 2000);

  // A folder that is not there has no figures, wherever the JVM runs.
  platform::SetWritableDataFolder((dir / "missing").string());
  // A missing folder gives zeros instead of an error or the figures of some other folder.
  EXPECT_EQ(bridge.GetAppDataSize(), 0);
  EXPECT_EQ(bridge.GetTotalDiskSpaceInBytes(), 0);
  EXPECT_EQ(bridge.GetRemainingDiskSpaceInBytes(), 0);
}

TEST_F(AndroidBridgeTest, DeeplinkIsNoneForALauncherStartAndTheDataOfALinkStart) {
  // A start without a link gives no value at all, which callers can tell apart from an empty link.
  EXPECT_EQ(bridge.GetDeeplinkUri(), std::nullopt);
  java_answers::Set("intent.data", "vorle://open/shop?item=7");
  EXPECT_EQ(bridge.GetDeeplinkUri(), std::optional<std::string>("vorle://open/shop?item=7"));
}

TEST_F(AndroidBridgeTest, JavaExceptionReachesTheCallerAndTheBridgeStaysUsable) {
  java_answers::Fail("getLocale", "locale service gone");
  try {
    bridge.GetLocale();
    FAIL() << "no error";
  } catch (const JavaError& e) {
    // The message names the Java class and method called, then the exception's class, then its own
    // text.
    EXPECT_EQ(std::string(e.what()), "vorle.Platform.getLocale: java.lang.IllegalStateException: locale service gone");
  }
  java_answers::Reset();
  java_answers::Set("getLocale", "en_GB");
  // A call that succeeds on the same thread shows that the exception was cleared from the JVM when
  // it was turned into a C++ one.
  EXPECT_EQ(bridge.GetLocale(), "en_GB");
}

TEST_F(AndroidBridgeTest, MissingJavaMethodReachesTheCallerAsAnError) {
  try {
    // Asks through the general text call for a method that the Java side does not have; this must
    // come back as the same kind of error as an exception thrown by Java code.
    bridge.CallText("getNothingAtAll");
    FAIL() << "no error";
  } catch (const JavaError& e) {
    EXPECT_NE(std::string(e.what()).find("java.lang.NoSuchMethodError"), std::string::npos) << e.what();
  }
  EXPECT_EQ(bridge.GetOSName(), "Android");
}

TEST_F(AndroidBridgeTest, CallsFromAnotherThreadAttachIt) {
  java_answers::Set("getCountry", "BR");
  std::string fromThread;
  // A thread started by C++ is unknown to the JVM, and a JNIEnv is valid only on its own thread,
  // so the bridge must attach this one before it can call. The join makes the result readable
  // here.
  std::thread t([&] { fromThread = bridge.GetCountry(); });
  t.join();
  EXPECT_EQ(fromThread, "BR");
}

// Each case gets a fresh bridge: the flag is cached per bridge for the process.
struct LogFlagCase {
  const char* meta;  // null: no meta-data value
  bool first;
  bool firstFails;
};

TEST(AndroidLogFlagTest, LogFlagAsksJavaOnceEvenWhenFalse) {
  // Surrounding spaces and letter case are ignored, so "  TRUE \n" counts as true; empty text and
  // no value count as false. Anything else, such as "maybe", is an error at the first call.
  const LogFlagCase cases[] = {
      {"true", true, false}, {"  TRUE \n", true, false}, {"false", false, false},
      {"", false, false},    {nullptr, false, false},    {"maybe", false, true},
  };
  for (const auto& c : cases) {
    java_answers::Reset();
    c.meta ? java_answers::Set("getMetaValue", c.meta) : java_answers::SetNone("getMetaValue");
    PlatformInterfaceAndroid bridge;
    if (c.firstFails) {
      // Only the first call throws. The two reads further down return false and the count stays at
      // 1, so a bad value is also settled once and is not asked for again.
      EXPECT_THROW(bridge.GetLogFlag(), std::invalid_argument) << c.meta;
    } else {
      EXPECT_EQ(bridge.GetLogFlag(), c.first) << (c.meta ? c.meta : "(none)");
    }
    EXPECT_EQ(bridge.GetLogFlag(), c.first && !c.firstFails);
    EXPECT_EQ(bridge.GetLogFlag(), c.first && !c.firstFails);
    EXPECT_EQ(java_answers::Calls("getMetaValue"), 1) << (c.meta ? c.meta : "(none)");
  }
  // These tests have no fixture to clean up after them, so the shared answers are reset by hand.
  java_answers::Reset();
}

TEST(AndroidLogFlagTest, DefaultMetaDataEnablesTheLog) {
  java_answers::Reset();
  PlatformInterfaceAndroid bridge;
  // With nothing set after the reset, the Java side's own meta-data decides, and it says true.
  EXPECT_TRUE(bridge.GetLogFlag());
}

// A Java callback through a proxy, from a Java thread, into the services hub.
class JavaCallbackTest : public ServicesTest {};

// Follows a result from a Java thread into the hub: the proxy builds an event from the Java
// arguments and invokes OnReceived, and the hub hands the event to its handlers when the main
// thread runs a frame.
TEST_F(JavaCallbackTest, ProxyCallbackFromAJavaThreadReachesTheHubNextFrame) {
  Vantix::AdManager::BridgeFactory = [] { return std::make_shared<Vantix::AdClientBridge>(); };
  Vantix::SDKManager* hub = Vantix::SDKManager::Instance();
  std::vector<std::pair<int, std::string>> got;
  std::thread::id handlerThread;
  // Runs within a frame on the test's own thread, so got and handlerThread need no lock. The flag
  // below is atomic because the proxy sets it on the Java thread.
  hub->LuaOnInstallReferrerReceived.Add([&](Vantix::SDKManager*, auto e) {
    handlerThread = std::this_thread::get_id();
    got.emplace_back(e->Code, e->Data);
  });
  std::atomic<bool> called{false};
  platform::java::GlobalRef listener = platform::java::NewProxy(
      "vorle/ResultListener", [&](JNIEnv* env, const std::string& method, jobjectArray args) -> jobject {
        EXPECT_EQ(method, "onResult");
        auto e = std::make_shared<Vantix::InstallReferrerEvent>();
        e->Code = static_cast<int32_t>(platform::java::ArgumentAsInteger(env, args, 0));
        // A null Java string arrives as no value and is stored as empty text.
        e->Data = platform::java::ArgumentAsString(env, args, 1).value_or("");
        Vantix::InstallReferrerClient::Instance().OnReceived.Invoke(e);
        called = true;
        // onResult returns nothing in Java, so there is no object to hand back.
        return nullptr;
      });
  JNIEnv* env = platform::java::Env();
  platform::java::GlobalRef answers = platform::java::FindClass(env, "vorle/Answers");
  jmethodID deliver = env->GetStaticMethodID(static_cast<jclass>(answers.get()), "deliverLater",
                                             "(Lvorle/ResultListener;ILjava/lang/String;J)Ljava/lang/Thread;");
  ASSERT_NE(deliver, nullptr);
  platform::java::LocalRef thread(env, env->CallStaticObjectMethod(static_cast<jclass>(answers.get()), deliver, listener.get(),
                                                                    jint{2}, java_answers::Text("utm_source=store"), jlong{5}));
  platform::java::ThrowIfPending(env, "deliverLater");
  ASSERT_TRUE(FramesUntil([&] { return !got.empty(); }));
  EXPECT_TRUE(called.load());
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{2, "utm_source=store"}}));
  // The callback came in on a Java thread, yet the handler must have run on this one.
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST_F(JavaCallbackTest, HandlerFailureIsAJavaExceptionInTheJavaCaller) {
  // A C++ exception must not travel through Java frames, so the proxy has to catch it and raise a
  // Java exception with the same text.
  platform::java::GlobalRef listener = platform::java::NewProxy(
      "vorle/ResultListener", [](JNIEnv*, const std::string&, jobjectArray) -> jobject { throw std::runtime_error("handler refused"); });
  JNIEnv* env = platform::java::Env();
  platform::java::GlobalRef iface = platform::java::FindClass(env, "vorle/ResultListener");
  // The method is looked up on the interface and called on the proxy object, which is possible
  // because the proxy implements that interface.
  jmethodID onResult = env->GetMethodID(static_cast<jclass>(iface.get()), "onResult", "(ILjava/lang/String;)V");
  env->CallVoidMethod(listener.get(), onResult, jint{1}, java_answers::Text("x"));
  try {
    // Here this thread is the Java caller. The exception left pending by the call becomes a
    // JavaError whose message starts with the name given here.
    platform::java::ThrowIfPending(env, "onResult");
    FAIL() << "no error";
  } catch (const JavaError& e) {
    EXPECT_EQ(std::string(e.what()), "onResult: java.lang.RuntimeException: handler refused");
  }
}

TEST(JavaProxyTest, MissingInterfaceIsAnError) {
  // The error comes while the proxy is being made, so the handler passed in is never run.
  EXPECT_THROW(platform::java::NewProxy("vorle/NoSuchListener", [](JNIEnv*, const std::string&, jobjectArray) -> jobject {
    return nullptr;
  }), JavaError);
}

TEST(AndroidBridgeLuaTest, JavaFailureIsALuaErrorForTheScriptNotACrash) {
  RegisterHostLuaBindings();
  lua::ScriptState state = lua::NewScriptState();
  java_answers::Reset();
  java_answers::Fail("getCountry", "no SIM");
  java_answers::Set("getOSVersion", "13");
  // Hands the bridge to the process-wide instance, which the script reaches as
  // Host.PlatformInterface.Instance.
  Vantix::PlatformInterface::SetInstance(std::make_unique<PlatformInterfaceAndroid>());
  std::string error;
  // pcall catches the failed call, so the chunk as a whole succeeds. Its last line uses the bridge
  // again afterwards, which shows that both the script and the bridge carry on. The results are
  // left in globals for the checks below.
  ASSERT_TRUE(lua::RunChunk(state.get(), R"(
    local p = Host.PlatformInterface.Instance
    ok, message = pcall(function() return p:GetCountry() end)
    os = p:GetOSName() .. ' ' .. p:GetOSVersion())", "test", &error)) << error;
  lua_State* L = state.get();
  lua_getglobal(L, "ok");
  EXPECT_FALSE(lua_toboolean(L, -1));
  lua_getglobal(L, "message");
  // The pointer from lua_tostring is valid only while the value is on the stack, so the values
  // stay there until the settop at the end.
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("java.lang.IllegalStateException: no SIM"), std::string::npos) << lua_tostring(L, -1);
  lua_getglobal(L, "os");
  EXPECT_STREQ(lua_tostring(L, -1), "Android 13");
  lua_settop(L, 0);
  // The instance outlives this test, so it is removed to keep later tests from reaching the Java
  // bridge through it.
  Vantix::PlatformInterface::SetInstance(nullptr);
  java_answers::Reset();
}

}  // namespace
