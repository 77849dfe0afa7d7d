#include "platform/java/jvm.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/settings.h"

namespace platform::java {
namespace {

std::mutex g_createMutex;
JavaVM* g_vm = nullptr;

// Detaches a thread that this code attached, when the thread ends.
struct Attachment {
  bool attached = false;
  ~Attachment() {
    if (attached && g_vm) g_vm->DetachCurrentThread();
  }
};
thread_local Attachment t_attachment;

JavaVM* CreateVm() {
  std::string classPath = "-Djava.class.path=" + ClassPath();
  std::vector<JavaVMOption> options;
  options.push_back({const_cast<char*>(classPath.c_str()), nullptr});
  // The host keeps its own signal handlers (SIGINT and SIGTERM end a run cleanly).
  options.push_back({const_cast<char*>("-Xrs"), nullptr});
  options.push_back({const_cast<char*>("-Xmx128m"), nullptr});
  options.push_back({const_cast<char*>("-XX:+UseSerialGC"), nullptr});
  options.push_back({const_cast<char*>("-XX:TieredStopAtLevel=1"), nullptr});
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(options.size());
  args.options = options.data();
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  jint status = JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
  if (status != JNI_OK) throw JavaError("cannot create the Java VM (JNI status " + std::to_string(status) + ")");
  // The creating thread stays attached for the process: the JVM treats it
  // as its main thread.
  return vm;
}

JavaVM* Vm() {
  std::lock_guard lock(g_createMutex);
  if (g_vm == nullptr) {
    // A process has at most one JVM: one made elsewhere is used as it is.
    jsize count = 0;
    if (JNI_GetCreatedJavaVMs(&g_vm, 1, &count) != JNI_OK || count == 0) g_vm = CreateVm();
  }
  return g_vm;
}

}  // namespace

std::string ClassPath() {
  if (const char* env = std::getenv("TEMBRA_JAVA_CLASSPATH"); env && *env) return env;
  std::string fromSettings = Settings::Current().GetString("java.class_path");
  if (!fromSettings.empty()) return fromSettings;
  return TEMBRA_VORLE_JAR;
}

JNIEnv* Env() {
  JavaVM* vm = Vm();
  JNIEnv* env = nullptr;
  jint status = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8);
  if (status == JNI_OK) return env;
  if (status != JNI_EDETACHED) throw JavaError("the Java VM refused this thread (JNI status " + std::to_string(status) + ")");
  JavaVMAttachArgs args{JNI_VERSION_1_8, const_cast<char*>("tembra-native"), nullptr};
  if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &args) != JNI_OK)
    throw JavaError("cannot attach this thread to the Java VM");
  t_attachment.attached = true;
  return env;
}

void ThrowIfPending(JNIEnv* env, const std::string& what) {
  jthrowable pending = env->ExceptionOccurred();
  if (pending == nullptr) return;
  env->ExceptionClear();
  std::string text = "Java exception";
  jclass throwable = env->FindClass("java/lang/Throwable");
  jmethodID toString = throwable ? env->GetMethodID(throwable, "toString", "()Ljava/lang/String;") : nullptr;
  if (toString != nullptr) {
    auto description = static_cast<jstring>(env->CallObjectMethod(pending, toString));
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
    } else if (auto s = ToString(env, description)) {
      text = *s;
    }
    if (description) env->DeleteLocalRef(description);
  }
  if (throwable) env->DeleteLocalRef(throwable);
  env->DeleteLocalRef(pending);
  throw JavaError(what + ": " + text);
}

GlobalRef::GlobalRef(JNIEnv* env, jobject local) : ref_(local ? env->NewGlobalRef(local) : nullptr) {}

GlobalRef::~GlobalRef() {
  // Global references outliving the JVM's users are harmless; they go with the process.
  if (ref_ && g_vm) {
    JNIEnv* env = nullptr;
    if (g_vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) == JNI_OK) env->DeleteGlobalRef(ref_);
  }
}

GlobalRef& GlobalRef::operator=(GlobalRef&& other) noexcept {
  if (this != &other) {
    GlobalRef old(std::move(*this));
    ref_ = other.ref_;
    other.ref_ = nullptr;
  }
  return *this;
}

GlobalRef FindClass(JNIEnv* env, const char* name) {
  jclass local = env->FindClass(name);
  ThrowIfPending(env, std::string("class ") + name);
  if (local == nullptr) throw JavaError(std::string("class ") + name + " not found");
  GlobalRef global(env, local);
  env->DeleteLocalRef(local);
  return global;
}

std::optional<std::string> ToString(JNIEnv* env, jstring text) {
  if (text == nullptr) return std::nullopt;
  // Modified UTF-8 matches UTF-8 outside NUL and supplementary characters,
  // which the bridge's texts (locales, identifiers, links) do not carry.
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) {
    ThrowIfPending(env, "reading a Java string");
    return std::string();
  }
  std::string out(chars, static_cast<size_t>(env->GetStringUTFLength(text)));
  env->ReleaseStringUTFChars(text, chars);
  return out;
}

jstring NewString(JNIEnv* env, const std::string& text) {
  jstring s = env->NewStringUTF(text.c_str());
  ThrowIfPending(env, "making a Java string");
  return s;
}

}  // namespace platform::java
