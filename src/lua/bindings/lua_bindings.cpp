/*
 * Gathers the subsystems' registration functions behind one call. Those declared here have no
 * header included for them, so a new binding file needs both a declaration and a call in the
 * function below to be registered with the rest.
 */
#include "lua/bindings/lua_bindings.h"

#include "lua/host/engine_lua.h"

// Declared by the binding files beside their subsystems.
void RegisterBootLua();
void RegisterStorageLua();
void RegisterVisualLua();
void RegisterVisualRenderLua();
void RegisterServicesLua();
void RegisterContentLua();
void RegisterContentLoaderLua();
void RegisterCdnLua();
void RegisterLuaRemoteLua();
void RegisterDiagnosticsLua();
void RegisterLocalizationLua();

void RegisterHostLuaBindings() {
  RegisterEngineLua();
  RegisterLuaHostLua();
  RegisterBootLua();
  RegisterStorageLua();
  RegisterVisualLua();
  RegisterVisualRenderLua();
  RegisterServicesLua();
  RegisterContentLua();
  RegisterContentLoaderLua();
  RegisterCdnLua();
  RegisterLuaRemoteLua();
  RegisterDiagnosticsLua();
  RegisterLocalizationLua();
}
