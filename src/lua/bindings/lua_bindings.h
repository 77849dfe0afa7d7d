// Registers every script binding of the host (engine, Lua host, start-up,
// storage, visual helpers, platform services) for the states opened later.
// Thread: main thread, once at start-up; calling it again adds nothing.
#pragma once

void RegisterHostLuaBindings();
