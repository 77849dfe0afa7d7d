// Which device bridge the host runs with. Thread: main thread, at start-up,
// after the settings are installed and before start-up asks for device facts.
#pragma once

#include "services/platform_interface.h"

namespace platform { class Settings; }

namespace Vantix {

// Installs this system's bridge, or, with "platform.java_side": true in a
// build that has the Java side, the bridge over it (PlatformInterfaceAndroid).
void InstallPlatformInterface(const platform::Settings& settings);
// Whether the build links the Java side.
bool HasJavaSide();

}  // namespace Vantix
