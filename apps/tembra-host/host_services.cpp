#include "host_services.h"

#include "gateway/net_lib_manager.h"

HostServices::HostServices() : ForwardingStartupServices(MakeStandInStartupServices()) {}

void HostServices::NetLibInit() {
  // The gateway sits in the start scene; without it there is nothing to start.
  if (NetLibManager* gateway = NetLibManager::Instance.Get()) {
    gateway->Init();
  } else {
    inner().NetLibInit();
  }
}
