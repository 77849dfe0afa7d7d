// A build without a JDK: the device bridge is always this system's own.
#include "engine/debug.h"
#include "platform/settings.h"
#include "services/platform_interface_select.h"

namespace Vantix {

void InstallPlatformInterface(const platform::Settings& settings) {
  if (settings.GetBool("platform.java_side"))
    engine::Debug::LogWarning("[PlatformInterface] built without a JDK: platform.java_side is ignored");
  PlatformInterface::SetInstance(MakePlatformInterface());
}

bool HasJavaSide() { return false; }

}  // namespace Vantix
