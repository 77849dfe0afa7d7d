// What scripts see of the remote script tools of test builds: LuaRemoteHelper.
// Its download routines run on the helper itself; scripts hear back through
// their callbacks and the test window.
#include <string>
#include <vector>

#include "lua/bridge/engine_handles.h"
#include "lua/bridge/lua_bridge.h"
#include "lua/remote/lua_remote_helper.h"

namespace {

void BindLuaRemote(lua_State* L) {
  lua::Class<LuaRemoteHelper>(L, "LuaRemoteHelper")
      .Base<engine::Component>()
      .StaticProperty("Instance", [] { return LuaRemoteHelper::Instance(); })
      .StaticProperty("LUA_ZIP_NAME", [] { return LuaRemoteHelper::LUA_ZIP_NAME; })
      .Method("DownloadLuaCode", &LuaRemoteHelper::DownloadLuaCode)
      .Method("DownLoadFile", [](LuaRemoteHelper& self, const std::string& remoteUrl, LuaRemoteHelper::FileDone callback) {
        self.StartRoutine(self.DownLoadFile(remoteUrl, std::move(callback)));
      })
      .Static("UploadFile", [](const std::string& url, const std::vector<uint8_t>& bodyData, LuaRemoteHelper::TextDone callback) {
        LuaRemoteHelper::UploadFile(url, bodyData, std::move(callback));
      })
      .Static("UploadLuaFile", [](LuaRemoteHelper::TextDone callback, const std::string& m_sDir) {
        LuaRemoteHelper::UploadLuaFile(std::move(callback), m_sDir);
      })
      .Static("NoticeUI", &LuaRemoteHelper::NoticeUI);
}

}  // namespace

void RegisterLuaRemoteLua() { lua::AddBindings(&BindLuaRemote); }
