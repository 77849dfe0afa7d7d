// Java objects implementing a Java interface with host code: a
// java.lang.reflect.Proxy whose one InvocationHandler
// (vorle.NativeInvocationHandler) hands every interface call to a host handler.
// Thread: NewProxy from any thread; the handler runs on whichever Java thread
// calls the interface (attached to the JVM by Java itself), so it must be
// thread-safe and should only hand the call on (enqueue into the services hub).
// Ownership: the handler lives until the JVM collects the proxy.
// Failure: a handler that throws raises java.lang.RuntimeException with the
// message in the Java caller; it never unwinds through Java frames.
#pragma once

#include <functional>
#include <string>

#include "platform/java/jvm.h"

namespace platform::java {

// Called with the method's name and its arguments (none for a method without
// any); returns the method's result as a local reference, or null.
using InvocationHandler = std::function<jobject(JNIEnv* env, const std::string& method, jobjectArray args)>;

// A proxy implementing `interfaceName` ("vorle/ResultListener").
GlobalRef NewProxy(const char* interfaceName, InvocationHandler handler);

// How many host handlers are alive (released when their proxies are collected).
size_t LiveHandlerCount();

// Reads argument i of a proxied call: Integer, Long, Boolean as numbers, String as text.
int64_t ArgumentAsInteger(JNIEnv* env, jobjectArray args, int i);
std::optional<std::string> ArgumentAsString(JNIEnv* env, jobjectArray args, int i);

}  // namespace platform::java
