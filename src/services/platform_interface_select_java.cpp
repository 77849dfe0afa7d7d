// A build with the Java side: the setting "platform.java_side" puts the
// device bridge over it (the host then answers as the Android build would).
#include "engine/debug.h"
#include "platform/settings.h"
#include "services/platform_interface_android.h"
#include "services/platform_interface_select.h"

namespace Vantix {

void InstallPlatformInterface(const platform::Settings& settings) {
  if (!settings.GetBool("platform.java_side")) return PlatformInterface::SetInstance(MakePlatformInterface());
  try {
    PlatformInterface::SetInstance(std::make_unique<PlatformInterfaceAndroid>());
    engine::Debug::Log("[PlatformInterface] device bridge over the Java side (" + platform::java::ClassPath() + ")");
  } catch (const platform::java::JavaError& e) {
    engine::Debug::LogError(std::string("[PlatformInterface] the Java side is not usable, keeping this system's answers: ") + e.what());
    PlatformInterface::SetInstance(MakePlatformInterface());
  }
}

bool HasJavaSide() { return true; }

}  // namespace Vantix
