/*
 * Answers device queries by calling static methods of the Java class vorle.Platform through JNI.
 * The constructor takes global references to that class and to the running activity; the typed
 * helpers (CallText, Bool, Long, Void) get a method id from StaticMethod, make the call and check
 * for a Java exception before using the result. Kept holds text answers until the configuration
 * generation changes, or for the whole run. The deep link comes from the activity's intent
 * instead.
 */
#include "services/platform_interface_android.h"

#include <algorithm>
#include <cctype>

#include "platform/paths.h"

namespace Vantix {
namespace {

using platform::java::Env;
using platform::java::JavaError;
using platform::java::LocalRef;
using platform::java::ThrowIfPending;

// The reverse search's base() is one past the last non-space character: for "  true " first is
// index 2 and last is index 6. When the text is all white space, first is the end and last the
// beginning, so the comparison yields empty text. The lambda takes unsigned char because
// std::isspace is undefined for negative values other than EOF.
std::string Trim(const std::string& s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  auto first = std::find_if(s.begin(), s.end(), notSpace);
  auto last = std::find_if(s.rbegin(), s.rend(), notSpace).base();
  return first < last ? std::string(first, last) : std::string();
}

// "true" or "false" in any case, around white space; anything else fails.
bool ParseBoolean(const std::string& text) {
  std::string t = Trim(text);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  if (t == "true") return true;
  if (t == "false") return false;
  // The message quotes the text as it was before trimming. This is not a JavaError, so a handler
  // for that type alone does not catch it.
  throw std::invalid_argument("String '" + text + "' was not recognized as a valid Boolean.");
}

// Java calls this as a static native method, so there is no bridge object at hand and the change
// goes through a static member.
void JNICALL OnConfigurationChanged(JNIEnv*, jclass) { PlatformInterfaceAndroid::ConfigurationChanged(); }

// Routes vorle.Platform.configurationChanged to the bridge; registering again
// (another bridge) binds the same function.
void RegisterConfigurationEvent(JNIEnv* env, jclass platformClass) {
  // The const_casts fit JNI headers whose JNINativeMethod fields are plain char*. The signature
  // "()V" has to match the Java declaration: no arguments, no result.
  JNINativeMethod method{const_cast<char*>("configurationChanged"), const_cast<char*>("()V"),
                         reinterpret_cast<void*>(&OnConfigurationChanged)};
  env->RegisterNatives(platformClass, &method, 1);
  ThrowIfPending(env, "vorle.Platform.configurationChanged");
}

}  // namespace

// A Java failure in any step leaves the constructor as an exception, so no half-built bridge
// remains. The activity is read once, here, and used for the bridge's whole life.
PlatformInterfaceAndroid::PlatformInterfaceAndroid() {
  JNIEnv* env = Env();
  androidUtilClass = platform::java::FindClass(env, "vorle/Platform");
  RegisterConfigurationEvent(env, static_cast<jclass>(androidUtilClass.get()));
  platform::java::GlobalRef player = platform::java::FindClass(env, "vorle/EnginePlayer");
  auto playerClass = static_cast<jclass>(player.get());
  jfieldID field = env->GetStaticFieldID(playerClass, "currentActivity", "Lvorle/Activity;");
  ThrowIfPending(env, "EnginePlayer.currentActivity");
  LocalRef activity(env, env->GetStaticObjectField(playerClass, field));
  ThrowIfPending(env, "EnginePlayer.currentActivity");
  // A local reference is valid only on this thread and for a limited time, so the activity is
  // promoted to a global one for later calls.
  androidActivity = platform::java::GlobalRef(env, activity.get());
}

// Ids are kept by name plus signature, so overloads stay apart: one key is
// "isAppInstalled(Ljava/lang/String;)Z". They stay valid while the class is loaded, which the
// global reference in androidUtilClass ensures. A failed lookup throws before the emplace, so the
// next call tries again.
jmethodID PlatformInterfaceAndroid::StaticMethod(const char* name, const char* signature) {
  std::string key = std::string(name) + signature;
  std::lock_guard lock(methodsMutex_);
  if (auto it = methods_.find(key); it != methods_.end()) return it->second;
  JNIEnv* env = Env();
  jmethodID id = env->GetStaticMethodID(static_cast<jclass>(androidUtilClass.get()), name, signature);
  ThrowIfPending(env, std::string("vorle.Platform.") + name);
  if (id == nullptr) throw JavaError(std::string("vorle.Platform.") + name + " not found");
  methods_.emplace(std::move(key), id);
  return id;
}

std::optional<std::string> PlatformInterfaceAndroid::CallText(const char* method) {
  jmethodID id = StaticMethod(method, "()Ljava/lang/String;");
  JNIEnv* env = Env();
  LocalRef result(env, env->CallStaticObjectMethod(static_cast<jclass>(androidUtilClass.get()), id));
  // Checked before the result is used: while a Java exception is pending the returned value means
  // nothing and most JNI calls are not allowed.
  ThrowIfPending(env, std::string("vorle.Platform.") + method);
  return platform::java::ToString(env, static_cast<jstring>(result.get()));
}

std::string PlatformInterfaceAndroid::Kept(KeptText& kept, const char* method, bool forRun) {
  // Read before the call: a change reported during it makes the next call ask again.
  const uint64_t now = configurationGeneration_.load(std::memory_order_acquire);
  // With forRun an answer once read is returned for good; otherwise only while the generation
  // matches. An answer read at generation 3 is returned until the counter moves to 4, then Java is
  // asked again.
  if (kept.read && (forRun || kept.generation == now)) return kept.value;
  kept.value = Text(method);  // a Java failure leaves the answer unread
  kept.read = true;
  kept.generation = now;
  return kept.value;
}

bool PlatformInterfaceAndroid::Bool(const char* method) {
  // The signature's return type and the Call function must agree: Z with CallStaticBooleanMethod
  // here, J and V with their counterparts in Long and Void.
  jmethodID id = StaticMethod(method, "()Z");
  JNIEnv* env = Env();
  jboolean value = env->CallStaticBooleanMethod(static_cast<jclass>(androidUtilClass.get()), id);
  ThrowIfPending(env, std::string("vorle.Platform.") + method);
  return value == JNI_TRUE;
}

int64_t PlatformInterfaceAndroid::Long(const char* method) {
  jmethodID id = StaticMethod(method, "()J");
  JNIEnv* env = Env();
  jlong value = env->CallStaticLongMethod(static_cast<jclass>(androidUtilClass.get()), id);
  ThrowIfPending(env, std::string("vorle.Platform.") + method);
  return value;
}

void PlatformInterfaceAndroid::Void(const char* method) {
  jmethodID id = StaticMethod(method, "()V");
  JNIEnv* env = Env();
  env->CallStaticVoidMethod(static_cast<jclass>(androidUtilClass.get()), id);
  ThrowIfPending(env, std::string("vorle.Platform.") + method);
}

int64_t PlatformInterfaceAndroid::DataFolderLong(const char* method) {
  // The Java side keeps one folder for the process, as the data folder is one.
  static std::mutex mutex;
  static std::string passed;
  {
    // The lock covers both the comparison and the hand-over, so concurrent callers do not pass the
    // same folder twice. It is released before the query itself runs.
    std::lock_guard lock(mutex);
    const std::string& folder = platform::WritableDataFolder();
    if (folder != passed) {
      jmethodID id = StaticMethod("setDataFolder", "(Ljava/lang/String;)V");
      JNIEnv* env = Env();
      LocalRef text(env, platform::java::NewString(env, folder));
      env->CallStaticVoidMethod(static_cast<jclass>(androidUtilClass.get()), id, text.get());
      ThrowIfPending(env, "vorle.Platform.setDataFolder");
      // Recorded only after the Java call succeeded, so a failed hand-over is repeated by the next
      // query.
      passed = folder;
    }
  }
  return Long(method);
}

bool PlatformInterfaceAndroid::IsAppInstalled(const std::string& packageName) {
  jmethodID id = StaticMethod("isAppInstalled", "(Ljava/lang/String;)Z");
  JNIEnv* env = Env();
  LocalRef name(env, platform::java::NewString(env, packageName));
  jboolean value = env->CallStaticBooleanMethod(static_cast<jclass>(androidUtilClass.get()), id, name.get());
  ThrowIfPending(env, "vorle.Platform.isAppInstalled");
  return value == JNI_TRUE;
}

std::optional<std::string> PlatformInterfaceAndroid::GetDeeplinkUri() {
  JNIEnv* env = Env();
  LocalRef activityClass(env, env->GetObjectClass(androidActivity.get()));
  jmethodID getIntent = env->GetMethodID(static_cast<jclass>(activityClass.get()), "getIntent", "()Lvorle/Intent;");
  ThrowIfPending(env, "Activity.getIntent");
  LocalRef intent(env, env->CallObjectMethod(androidActivity.get(), getIntent));
  ThrowIfPending(env, "Activity.getIntent");
  // GetObjectClass must not be given null, so a missing intent is answered here as no link.
  if (intent.get() == nullptr) return std::nullopt;
  LocalRef intentClass(env, env->GetObjectClass(intent.get()));
  jmethodID getData = env->GetMethodID(static_cast<jclass>(intentClass.get()), "getDataString", "()Ljava/lang/String;");
  ThrowIfPending(env, "Intent.getDataString");
  LocalRef data(env, env->CallObjectMethod(intent.get(), getData));
  ThrowIfPending(env, "Intent.getDataString");
  return platform::java::ToString(env, static_cast<jstring>(data.get()));
}

bool PlatformInterfaceAndroid::GetLogFlag() {
  // flag is 0 before the first read, then -1 for off or 1 for on. The text "true" gives 1; "false"
  // or empty text leaves -1. Other text throws out of this first call.
  if (flag == 0) {
    // Marked read first: a failing read is not retried, later calls answer false.
    flag = -1;
    jmethodID id = StaticMethod("getMetaValue", "(Lvorle/Activity;Ljava/lang/String;)Ljava/lang/String;");
    JNIEnv* env = Env();
    LocalRef name(env, platform::java::NewString(env, "pendra.log.enable"));
    LocalRef value(env, env->CallStaticObjectMethod(static_cast<jclass>(androidUtilClass.get()), id, androidActivity.get(),
                                                    name.get()));
    ThrowIfPending(env, "vorle.Platform.getMetaValue");
    std::string text = platform::java::ToString(env, static_cast<jstring>(value.get())).value_or("");
    if (!text.empty() && ParseBoolean(text)) flag = 1;
  }
  return flag > 0;
}

}  // namespace Vantix
