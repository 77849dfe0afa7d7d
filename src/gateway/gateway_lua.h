// Registers what scripts see of the gateway (Host.NetLibManager, Host.NetLib.*).
// Thread: main thread, once at start-up, before states are opened.
#pragma once

void RegisterGatewayLua();
