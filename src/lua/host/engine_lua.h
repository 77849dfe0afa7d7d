// Registration of the script bindings of the engine and of the Lua host's own
// classes. Thread: main thread, once at start-up before any state opens.
#pragma once

void RegisterEngineLua();
void RegisterLuaHostLua();
