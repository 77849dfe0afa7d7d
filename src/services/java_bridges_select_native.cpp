// A build without the Java side: the sign-in and install-referrer bridges are inert.
#include "services/install_referrer_client.h"
#include "services/login_client.h"

namespace Vantix {

std::shared_ptr<ILoginClientBridge> LoginClientBridge::createInstance() { return std::make_shared<LoginClientBridge>(); }
std::shared_ptr<IInstallReferrerBridge> InstallReferrerBridge::createInstance() {
  return std::make_shared<InstallReferrerBridge>();
}

}  // namespace Vantix
