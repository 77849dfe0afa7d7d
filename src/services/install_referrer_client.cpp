/*
 * Relays the answers of the current bridge to the client's own OnReceived, so subscribers stay
 * attached when SetBridge swaps the source.
 */
#include "services/install_referrer_client.h"

namespace Vantix {

InstallReferrerClient& InstallReferrerClient::Instance() {
  static InstallReferrerClient* instance = new InstallReferrerClient();  // the Java side may answer during exit
  return *instance;
}

InstallReferrerClient::InstallReferrerClient() {
  OnReceived.Add([](std::shared_ptr<InstallReferrerEvent>) {});
  SetBridge(InstallReferrerBridge::createInstance());
}

void InstallReferrerClient::SetBridge(std::shared_ptr<IInstallReferrerBridge> bridge) {
  // Another owner may keep the old bridge alive, so its forwarding handler is removed first;
  // otherwise its answers would still arrive here.
  if (installReferrerBridge_) installReferrerBridge_->OnReceived.Remove(forwardId_);
  // A null bridge is replaced by a default one, so the pointer is never null afterwards.
  installReferrerBridge_ = bridge ? std::move(bridge) : std::make_shared<InstallReferrerBridge>();
  forwardId_ = installReferrerBridge_->OnReceived.Add(
      [this](std::shared_ptr<InstallReferrerEvent> e) { OnReceived.Invoke(std::move(e)); });
}

}  // namespace Vantix
