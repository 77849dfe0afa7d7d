// A build with the Java side: the sign-in and install-referrer bridges go
// over it when the setting "platform.java_side" is on.
#include "engine/debug.h"
#include "platform/settings.h"
#include "services/java_bridges_android.h"

namespace Vantix {

std::shared_ptr<ILoginClientBridge> LoginClientBridge::createInstance() {
  if (!platform::Settings::Current().GetBool("platform.java_side")) return std::make_shared<LoginClientBridge>();
  try {
    return LoginClientBridgeAndroid::Create();
  } catch (const platform::java::JavaError& e) {
    engine::Debug::LogError(std::string("[LoginClient] the Java side is not usable: ") + e.what());
    return std::make_shared<LoginClientBridge>();
  }
}

std::shared_ptr<IInstallReferrerBridge> InstallReferrerBridge::createInstance() {
  if (!platform::Settings::Current().GetBool("platform.java_side")) return std::make_shared<InstallReferrerBridge>();
  try {
    return InstallReferrerBridgeAndroid::Create();
  } catch (const platform::java::JavaError& e) {
    engine::Debug::LogError(std::string("[InstallReferrerClient] the Java side is not usable: ") + e.what());
    return std::make_shared<InstallReferrerBridge>();
  }
}

}  // namespace Vantix
