// The start-up services of the host: the real subsystems where they exist,
// the stand-ins for the rest.
// Thread: main thread.
#pragma once

#include <memory>

#include "boot/forwarding_startup_services.h"

class HostServices : public ForwardingStartupServices {
 public:
  HostServices();
  void NetLibInit() override;
  bool HasLuaHost() override;
  void LuaInitialize(ScriptMap scripts) override;
  void LuaClearComponentsUpdate() override;
};
