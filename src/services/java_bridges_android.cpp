/*
 * Connects the sign-in and install-referrer bridges to Java objects through JNI. Each Create()
 * builds a host-interface proxy first and then the Java client that receives it, and the Login,
 * Logout and Start methods call into that client by name. Answers come back through the proxy's
 * handler, which copies the arguments into a payload and posts it to the main thread to raise the
 * bridge's event.
 */
#include "services/java_bridges_android.h"

#include "engine/debug.h"
#include "engine/format.h"
#include "engine/main_thread.h"
#include "platform/java/proxy.h"

namespace Vantix {
namespace {

using platform::java::Env;
using platform::java::GlobalRef;
using platform::java::LocalRef;
using platform::java::ThrowIfPending;

// The engine player's running activity (vorle.EnginePlayer.currentActivity).
GlobalRef CurrentActivity(JNIEnv* env) {
  GlobalRef player = platform::java::FindClass(env, "vorle/EnginePlayer");
  auto playerClass = static_cast<jclass>(player.get());
  jfieldID field = env->GetStaticFieldID(playerClass, "currentActivity", "Lvorle/Activity;");
  // JNI allows few calls while a Java exception is pending, so each lookup is checked before its
  // result is used.
  ThrowIfPending(env, "EnginePlayer.currentActivity");
  LocalRef activity(env, env->GetStaticObjectField(playerClass, field));
  ThrowIfPending(env, "EnginePlayer.currentActivity");
  // The local reference belongs to this thread and scope; the global one returned can outlive
  // both.
  return GlobalRef(env, activity.get());
}

// new <className>(activity, proxy), with the host interface's descriptor.
GlobalRef NewJavaClient(const char* className, const char* constructorSignature, jobject proxy) {
  JNIEnv* env = Env();
  GlobalRef activity = CurrentActivity(env);
  GlobalRef cls = platform::java::FindClass(env, className);
  jmethodID constructor = env->GetMethodID(static_cast<jclass>(cls.get()), "<init>", constructorSignature);
  ThrowIfPending(env, std::string(className) + " constructor");
  // The constructor arguments must follow the order in constructorSignature: activity first, then
  // the proxy. JNI does not check them against the descriptor for the caller.
  LocalRef object(env, env->NewObject(static_cast<jclass>(cls.get()), constructor, activity.get(), proxy));
  ThrowIfPending(env, std::string("new ") + className);
  return GlobalRef(env, object.get());
}

// Calls a Java method that takes no arguments and returns nothing. The method is looked up on the
// object's own class at every call, and `what` names the operation if either step throws.
void CallVoid(const GlobalRef& object, const char* method, const char* what) {
  JNIEnv* env = Env();
  LocalRef cls(env, env->GetObjectClass(object.get()));
  jmethodID id = env->GetMethodID(static_cast<jclass>(cls.get()), method, "()V");
  ThrowIfPending(env, what);
  env->CallVoidMethod(object.get(), id);
  ThrowIfPending(env, what);
}

}  // namespace

std::shared_ptr<LoginClientBridgeAndroid> LoginClientBridgeAndroid::Create() {
  std::shared_ptr<LoginClientBridgeAndroid> bridge(new LoginClientBridgeAndroid());
  // The handler holds only a weak pointer. A shared one would let the handler keep alive the
  // bridge that itself holds the proxy.
  std::weak_ptr<LoginClientBridgeAndroid> weak = bridge;
  bridge->proxy_ = platform::java::NewProxy("vorle/IHostGoogleSignIn", [weak](JNIEnv* env, const std::string& method,
                                                                             jobjectArray args) -> jobject {
    if (method != "OnSignInCallback") return nullptr;
    using platform::java::ArgumentAsInteger;
    using platform::java::ArgumentAsString;
    auto e = std::make_shared<LoginEventArgs>();
    // Arguments are read by position: result, user id, name, email, log. An integer other than 0
    // counts as success, and a text without a value becomes an empty string.
    e->Result = ArgumentAsInteger(env, args, 0) != 0;
    e->UserId = ArgumentAsString(env, args, 1).value_or("");
    e->Name = ArgumentAsString(env, args, 2).value_or("");
    e->Email = ArgumentAsString(env, args, 3).value_or("");
    e->Log = ArgumentAsString(env, args, 4).value_or("");
    engine::MainThread::Post([weak, e] {
      // The lock happens on the main thread, when the work runs, and `self` keeps the bridge alive
      // until the handlers have returned.
      if (auto self = weak.lock(); self && !self->OnLogin.Empty()) self->OnLogin.Invoke(e);
    });
    return nullptr;
  });
  // The proxy must exist by now, because the Java constructor takes it as its second argument.
  bridge->androidLoginImpl =
      NewJavaClient("vorle/GoogleLoginClient", "(Lvorle/Activity;Lvorle/IHostGoogleSignIn;)V", bridge->proxy_.get());
  return bridge;
}

void LoginClientBridgeAndroid::Login(const std::string&) { CallVoid(androidLoginImpl, "login", "GoogleLoginClient.login"); }
void LoginClientBridgeAndroid::Logout() { CallVoid(androidLoginImpl, "logout", "GoogleLoginClient.logout"); }

std::shared_ptr<InstallReferrerBridgeAndroid> InstallReferrerBridgeAndroid::Create() {
  std::shared_ptr<InstallReferrerBridgeAndroid> bridge(new InstallReferrerBridgeAndroid());
  std::weak_ptr<InstallReferrerBridgeAndroid> weak = bridge;
  bridge->proxy_ = platform::java::NewProxy("vorle/IHostInstallReferrer", [weak](JNIEnv* env, const std::string& method,
                                                                                jobjectArray args) -> jobject {
    if (method != "onReceive") return nullptr;
    // The payload is filled during the Java call, since `args` is not to be used once that call
    // has returned; the posted work shares ownership of `e`.
    auto e = std::make_shared<InstallReferrerEvent>();
    e->Code = static_cast<int32_t>(platform::java::ArgumentAsInteger(env, args, 0));
    e->Data = platform::java::ArgumentAsString(env, args, 1).value_or("");
    engine::Debug::Log(engine::Format("InstallReferrerClient onReceive:code={0}, data={1}", e->Code, e->Data));
    engine::MainThread::Post([weak, e] {
      if (auto self = weak.lock(); self && !self->OnReceived.Empty()) self->OnReceived.Invoke(e);
    });
    return nullptr;
  });
  bridge->androidInstallReferrerClient = NewJavaClient(
      "vorle/VorleInstallReferrerClient", "(Lvorle/Activity;Lvorle/IHostInstallReferrer;)V", bridge->proxy_.get());
  return bridge;
}

void InstallReferrerBridgeAndroid::Start() {
  CallVoid(androidInstallReferrerClient, "start", "VorleInstallReferrerClient.start");
}

}  // namespace Vantix
