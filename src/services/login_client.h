// LoginClient: signs in with the platform's account service through a bridge
// (ILoginClientBridge): over the application's Java side when the build has
// one and the setting "platform.java_side" is on, else the inert bridge that
// answers "Not Support.". Every bridge answer is raised again as OnLogin,
// with the same payload.
// Thread: main thread; OnLogin is raised there (the Java side's answers are
// handed to the main thread first), so scripts may handle it.
// Ownership: one client for the process, created on first use, with its bridge.
#pragma once

#include <memory>
#include <string>

#include "services/event_args.h"
#include "services/main_thread_event.h"

namespace Vantix {

class ILoginClientBridge {
 public:
  virtual ~ILoginClientBridge() = default;
  virtual void Login(const std::string& param) = 0;
  virtual void Logout() = 0;
  ServiceEvent<LoginEventArgs> OnLogin;
};

// The inert bridge of a system without the platform's account service.
class LoginClientBridge : public ILoginClientBridge {
 public:
  // The bridge this build and its settings use.
  static std::shared_ptr<ILoginClientBridge> createInstance();

  void Login(const std::string& param) override;
  void Logout() override {}
};

class LoginClient {
 public:
  static LoginClient& Instance();

  // Replaces the bridge (tests); the new one's answers are forwarded too.
  void SetBridge(std::shared_ptr<ILoginClientBridge> bridge);
  const std::shared_ptr<ILoginClientBridge>& loginClientBridge() const { return loginClientBridge_; }

  void Login(const std::string& param) { loginClientBridge_->Login(param); }
  void Logout() { loginClientBridge_->Logout(); }

  ServiceEvent<LoginEventArgs> OnLogin;

 private:
  LoginClient();
  std::shared_ptr<ILoginClientBridge> loginClientBridge_;
  int forwardId_ = 0;
};

}  // namespace Vantix
