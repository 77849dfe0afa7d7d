// The sign-in and install-referrer bridges over the application's Java side.
// Each makes its Java object (vorle.GoogleLoginClient,
// vorle.VorleInstallReferrerClient) with the running activity and a proxy of
// the host interface (vorle.IHostGoogleSignIn, vorle.IHostInstallReferrer).
// Thread: main thread. The Java side calls the proxy from its own threads;
// the proxy hands each answer to the main thread, where the bridge's event
// is raised. An answer arriving after the bridge is gone is dropped.
// Failure: construction and the calls throw platform::java::JavaError (a Lua
// error in scripts); the host never crashes on them.
#pragma once

#include <memory>
#include <string>

#include "platform/java/jvm.h"
#include "services/install_referrer_client.h"
#include "services/login_client.h"

namespace Vantix {

class LoginClientBridgeAndroid : public ILoginClientBridge {
 public:
  static std::shared_ptr<LoginClientBridgeAndroid> Create();
  void Login(const std::string& param) override;  // param is not used
  void Logout() override;

 private:
  LoginClientBridgeAndroid() = default;
  void Call(const char* method);
  platform::java::GlobalRef proxy_;
  platform::java::GlobalRef androidLoginImpl;
};

class InstallReferrerBridgeAndroid : public IInstallReferrerBridge {
 public:
  static std::shared_ptr<InstallReferrerBridgeAndroid> Create();
  void Start() override;

 private:
  InstallReferrerBridgeAndroid() = default;
  platform::java::GlobalRef proxy_;
  platform::java::GlobalRef androidInstallReferrerClient;
};

}  // namespace Vantix
