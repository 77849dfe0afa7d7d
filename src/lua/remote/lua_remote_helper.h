// LuaRemoteHelper: the developer tools of test builds that move packed script
// sets (Lua.zip) between a developer file server and the writable data
// folder, where the script loader's developer source reads them (the folder
// "Lua", test mode with "use_remote_code" on). Progress and results go to the
// log and to the scripts' test window (TestLuaRemoteWindow.SetInputText).
//
// Trust: downloaded scripts are code. A set is unpacked only in test mode
// and only when "Lua.zip.sig" beside it holds a valid signature by the
// content signing key ("content.signing_public_key", see
// content/script_set_trust.h), unless the developer setting
// "lua_remote.allow_unsigned" is true. Unpacking is confined to the "Lua"
// folder (content/zip_helper.h). Outside test mode every operation is refused.
//
// One set at a time: DownloadLuaCode while a download runs is refused with a
// notice. The archive streams to "temp_Lua.zip" in the data folder (memory
// stays at the transfer's blocks, and the file may not grow past
// MaxArchiveBytes), is checked there, and becomes "Lua.zip" only once
// trusted; unpacking moves the whole set into "Lua" at once, so the folder
// holds one whole signed set or none.
//
// Settings: "lua_remote.upload_base_url" (the developer upload server, e.g.
// "https://dev-files.example:8443"), "lua_remote.app_data_folder" (where
// Scripts/LuaRaw holds a developer machine's script sources; default: the
// resources folder), "lua_remote.allow_unsigned".
// Thread: main thread only. Transfers are the engine's web requests (server
// certificates always checked); callbacks run on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/routine.h"
#include "engine/scene_object.h"

class LuaRemoteHelper : public engine::Component {
 public:
  using FileDone = std::function<void(bool, const std::vector<uint8_t>&)>;
  using TextDone = std::function<void(bool, const std::string&)>;

  static inline const std::string LUA_ZIP_NAME = "Lua.zip";
  // One transfer gives up after this long.
  static inline std::chrono::milliseconds TransferTimeout{120000};
  // A downloaded Lua.zip larger than this is refused while it streams in.
  static inline int64_t MaxArchiveBytes = int64_t{256} << 20;

  // The one instance, made on first use on a scene object "LuaRemoteHelper"
  // that survives scene loads.
  static LuaRemoteHelper* Instance();

  // Replaces the local script set with the one at `remoteDir` (a base
  // address; "Lua.zip" is appended): the old set is deleted first, so a
  // failure leaves none. Runs as a routine on this component; refused while
  // another runs.
  void DownloadLuaCode(const std::string& remoteDir);
  // One GET over https; the callback gets (true, body) or (false, the UTF-8
  // text "下载遇到错误, url:<url>  error:<reason>").
  engine::Routine DownLoadFile(std::string remoteUrl, FileDone callback);
  // One PUT of `bodyData`; the callback gets (true, "") or (false, reason).
  static void UploadFile(const std::string& url, std::vector<uint8_t> bodyData, TextDone callback);
  // Packs the ".lua" files of <app data>/Scripts/LuaRaw into
  // <app data>/Scripts/Lua.zip and uploads it to the upload server under
  // /packages1/Tembra/Codes/<m_sDir>/Lua.zip.
  static void UploadLuaFile(TextDone callback, const std::string& m_sDir);
  // Logs `msg` and, when there is a Lua host, shows it in the test window.
  static void NoticeUI(const std::string& msg);

  void OnDestroy() override;

 private:
  // Held by the one running download, in its routine's frame: released when
  // the routine ends or is destroyed with the component.
  class DownloadSlot {
   public:
    DownloadSlot() { _downloadRunning = true; }
    DownloadSlot(DownloadSlot&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    DownloadSlot& operator=(DownloadSlot&&) = delete;
    ~DownloadSlot() {
      if (held_) _downloadRunning = false;
    }

   private:
    bool held_ = true;
  };

  engine::Routine DownloadLuaCodeRoutine(std::string remoteDir, DownloadSlot slot);
  // One GET streamed into `path`; `error` is the notice text on failure.
  engine::Routine DownloadToFile(std::string url, std::string path, std::string& error);
  static bool Available(const char* what);

  static inline engine::Ref<LuaRemoteHelper> _instance;
  static inline bool _downloadRunning = false;
};
