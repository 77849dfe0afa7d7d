/*
 * Keeps one process-wide sign-in client that passes on the answers of whichever bridge is
 * installed, with an inert bridge that answers each login with a failure.
 */
#include "services/login_client.h"

namespace Vantix {

void LoginClientBridge::Login(const std::string&) {
  if (OnLogin.Empty()) return;
  auto e = std::make_shared<LoginEventArgs>();
  e->Result = false;
  e->Log = "Not Support.";
  OnLogin.Invoke(std::move(e));
}

LoginClient& LoginClient::Instance() {
  static LoginClient* instance = new LoginClient();  // the Java side may answer during exit
  return *instance;
}

LoginClient::LoginClient() {
  OnLogin.Add([](std::shared_ptr<LoginEventArgs>) {});
  SetBridge(LoginClientBridge::createInstance());
}

void LoginClient::SetBridge(std::shared_ptr<ILoginClientBridge> bridge) {
  // The old bridge may still be held elsewhere; without this removal its answers would keep being
  // raised here as well.
  if (loginClientBridge_) loginClientBridge_->OnLogin.Remove(forwardId_);
  loginClientBridge_ = bridge ? std::move(bridge) : std::make_shared<LoginClientBridge>();
  forwardId_ = loginClientBridge_->OnLogin.Add([this](std::shared_ptr<LoginEventArgs> e) { OnLogin.Invoke(std::move(e)); });
}

}  // namespace Vantix
