/*
 * Lets Java call C++ handlers through proxy objects. NewProxy stores the handler in a table under
 * a number and hands that number to the Java handler class; calls come back with it to
 * InvokeNative, and Release drops the entry. The table is shared between threads under g_mutex,
 * and the native methods are registered before the first proxy is made.
 */
#include "platform/java/proxy.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace platform::java {
namespace {

std::mutex g_mutex;
std::map<jlong, std::shared_ptr<InvocationHandler>> g_handlers;
// Handles only count up, so a late call with a released handle finds nothing instead of another
// proxy's handler.
jlong g_nextHandle = 1;
std::once_flag g_natives;
GlobalRef* g_handlerClass = nullptr;  // kept for the process, like the registration

// The returned shared_ptr keeps the handler alive if Release runs during a call, and the lock is
// gone by then, so a handler may make proxies itself.
std::shared_ptr<InvocationHandler> Find(jlong handle) {
  std::lock_guard lock(g_mutex);
  auto it = g_handlers.find(handle);
  return it == g_handlers.end() ? nullptr : it->second;
}

// A C++ exception must not unwind into the JVM, so each one becomes a Java RuntimeException; a
// Java exception already pending is kept.
jobject JNICALL InvokeNative(JNIEnv* env, jclass, jlong handle, jstring method, jobjectArray args) {
  try {
    std::shared_ptr<InvocationHandler> handler = Find(handle);
    if (!handler) throw JavaError("no host handler for this proxy");
    return (*handler)(env, ToString(env, method).value_or(""), args);
  } catch (const std::exception& e) {
    if (!env->ExceptionCheck()) env->ThrowNew(env->FindClass("java/lang/RuntimeException"), e.what());
  } catch (...) {
    if (!env->ExceptionCheck()) env->ThrowNew(env->FindClass("java/lang/RuntimeException"), "host handler failed");
  }
  // Java sees the pending exception, not this null.
  return nullptr;
}

void JNICALL Release(JNIEnv*, jclass, jlong handle) {
  std::lock_guard lock(g_mutex);
  g_handlers.erase(handle);
}

void RegisterNatives(JNIEnv* env) {
  std::call_once(g_natives, [env] {
    // Allocated and never deleted, so no destructor touches the JVM at process exit.
    g_handlerClass = new GlobalRef(FindClass(env, "vorle/NativeInvocationHandler"));
    JNINativeMethod methods[] = {
        {const_cast<char*>("invokeNative"), const_cast<char*>("(JLjava/lang/String;[Ljava/lang/Object;)Ljava/lang/Object;"),
         reinterpret_cast<void*>(&InvokeNative)},
        {const_cast<char*>("release"), const_cast<char*>("(J)V"), reinterpret_cast<void*>(&Release)},
    };
    env->RegisterNatives(static_cast<jclass>(g_handlerClass->get()), methods, 2);
    ThrowIfPending(env, "registering the native invocation handler");
  });
}

}  // namespace

GlobalRef NewProxy(const char* interfaceName, InvocationHandler handler) {
  JNIEnv* env = Env();
  RegisterNatives(env);
  GlobalRef iface = FindClass(env, interfaceName);
  jclass handlerClass = static_cast<jclass>(g_handlerClass->get());
  jmethodID newProxy = env->GetStaticMethodID(handlerClass, "newProxy", "(Ljava/lang/Class;J)Ljava/lang/Object;");
  ThrowIfPending(env, "NativeInvocationHandler.newProxy");
  jlong handle;
  {
    std::lock_guard lock(g_mutex);
    handle = g_nextHandle++;
    // Stored before Java learns the handle, so even a call made at once finds its handler.
    g_handlers.emplace(handle, std::make_shared<InvocationHandler>(std::move(handler)));
  }
  LocalRef proxy(env, env->CallStaticObjectMethod(handlerClass, newProxy, iface.get(), handle));
  try {
    ThrowIfPending(env, std::string("a proxy of ") + interfaceName);
  } catch (...) {
    // With no proxy made, the entry is taken out here.
    Release(env, nullptr, handle);
    throw;
  }
  // The global reference is taken before the local one is deleted at the end of the scope.
  return GlobalRef(env, proxy.get());
}

size_t LiveHandlerCount() {
  std::lock_guard lock(g_mutex);
  return g_handlers.size();
}

int64_t ArgumentAsInteger(JNIEnv* env, jobjectArray args, int i) {
  LocalRef value(env, env->GetObjectArrayElement(args, i));
  // An index outside the array surfaces here as a JavaError.
  ThrowIfPending(env, "proxy argument " + std::to_string(i));
  if (value.get() == nullptr) throw JavaError("proxy argument " + std::to_string(i) + " is none");
  LocalRef number(env, env->FindClass("java/lang/Number"));
  if (env->IsInstanceOf(value.get(), static_cast<jclass>(number.get()))) {
    jmethodID longValue = env->GetMethodID(static_cast<jclass>(number.get()), "longValue", "()J");
    // longValue drops fractions: a Double of 2.9 gives 2.
    jlong n = env->CallLongMethod(value.get(), longValue);
    ThrowIfPending(env, "Number.longValue");
    return n;
  }
  // Boolean is not a Number in Java, so it needs its own branch and gives 1 or 0.
  LocalRef boolean(env, env->FindClass("java/lang/Boolean"));
  if (env->IsInstanceOf(value.get(), static_cast<jclass>(boolean.get()))) {
    jmethodID booleanValue = env->GetMethodID(static_cast<jclass>(boolean.get()), "booleanValue", "()Z");
    return env->CallBooleanMethod(value.get(), booleanValue) ? 1 : 0;
  }
  throw JavaError("proxy argument " + std::to_string(i) + " is not a number");
}

std::optional<std::string> ArgumentAsString(JNIEnv* env, jobjectArray args, int i) {
  LocalRef value(env, env->GetObjectArrayElement(args, i));
  ThrowIfPending(env, "proxy argument " + std::to_string(i));
  // The cast is unchecked: the argument must be a Java String or null, and null gives nullopt.
  return ToString(env, static_cast<jstring>(value.get()));
}

}  // namespace platform::java
