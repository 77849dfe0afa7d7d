// Sets what the Java side (vorle.Answers) answers, from the tests, over JNI.
#pragma once

#include <string>

#include "platform/java/jvm.h"

namespace java_answers {

// Calls a static void method of vorle.Answers. The arguments go through C varargs, where nothing
// converts them to what the signature says, so callers must pass the exact JNI type, as the casts
// to jlong and jboolean below do.
inline void CallStatic(const char* name, const char* signature, auto... args) {
  JNIEnv* env = platform::java::Env();
  platform::java::GlobalRef cls = platform::java::FindClass(env, "vorle/Answers");
  jmethodID id = env->GetStaticMethodID(static_cast<jclass>(cls.get()), name, signature);
  // A failed look-up leaves a Java exception pending and no usable id. It has to be raised here,
  // since JNI does not allow the call below while an exception is pending.
  platform::java::ThrowIfPending(env, name);
  env->CallStaticVoidMethod(static_cast<jclass>(cls.get()), id, args...);
  platform::java::ThrowIfPending(env, name);
}

inline jstring Text(const std::string& s) { return platform::java::NewString(platform::java::Env(), s); }

inline void Reset() { CallStatic("reset", "()V"); }
inline void Set(const std::string& method, const std::string& value) {
  CallStatic("set", "(Ljava/lang/String;Ljava/lang/String;)V", Text(method), Text(value));
}
// A null answer, which is not the same as empty text. The cast gives the deduced argument the type
// jstring.
inline void SetNone(const std::string& method) {
  CallStatic("set", "(Ljava/lang/String;Ljava/lang/String;)V", Text(method), static_cast<jstring>(nullptr));
}
inline void SetLong(const std::string& method, int64_t value) {
  CallStatic("setLong", "(Ljava/lang/String;J)V", Text(method), static_cast<jlong>(value));
}
inline void SetBool(const std::string& method, bool value) {
  CallStatic("setBool", "(Ljava/lang/String;Z)V", Text(method), static_cast<jboolean>(value));
}
// Makes the named method throw; the tests see an IllegalStateException carrying this message,
// until Reset or a new setting.
inline void Fail(const std::string& method, const std::string& message) {
  CallStatic("fail", "(Ljava/lang/String;Ljava/lang/String;)V", Text(method), Text(message));
}
// What the application's Java side does when the device's configuration
// changes: the running activity's onConfigurationChanged.
inline void ConfigurationChanged() {
  // Reads the activity from the static field at each call and looks the method up on that object's
  // own class. May be called from a thread the JVM did not start, as one of the bridge tests does.
  JNIEnv* env = platform::java::Env();
  platform::java::GlobalRef player = platform::java::FindClass(env, "vorle/EnginePlayer");
  auto playerClass = static_cast<jclass>(player.get());
  jfieldID field = env->GetStaticFieldID(playerClass, "currentActivity", "Lvorle/Activity;");
  platform::java::ThrowIfPending(env, "currentActivity");
  platform::java::LocalRef activity(env, env->GetStaticObjectField(playerClass, field));
  platform::java::LocalRef activityClass(env, env->GetObjectClass(activity.get()));
  jmethodID id = env->GetMethodID(static_cast<jclass>(activityClass.get()), "onConfigurationChanged", "()V");
  platform::java::ThrowIfPending(env, "onConfigurationChanged");
  env->CallVoidMethod(activity.get(), id);
  platform::java::ThrowIfPending(env, "onConfigurationChanged");
}

// How often the Java side was asked for the method since the last Reset. Setting a new answer does
// not restart the count, which is how the tests tell a kept answer from a fresh one. CallStatic
// cannot be used here because it returns nothing.
inline int Calls(const std::string& method) {
  JNIEnv* env = platform::java::Env();
  platform::java::GlobalRef cls = platform::java::FindClass(env, "vorle/Answers");
  jmethodID id = env->GetStaticMethodID(static_cast<jclass>(cls.get()), "calls", "(Ljava/lang/String;)I");
  jint n = env->CallStaticIntMethod(static_cast<jclass>(cls.get()), id, Text(method));
  platform::java::ThrowIfPending(env, "calls");
  return n;
}

}  // namespace java_answers
