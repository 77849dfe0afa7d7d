/*
 * Moves packed script sets both ways: a download goes to a temporary file, through the signature
 * check and a rename, and is then unpacked, while an upload packs the local sources and sends them
 * with one PUT. Downloads are routines that wait for their request, whereas uploads are static and
 * continue in a completion callback. Both kinds register their requests in one shared list, which
 * OnDestroy uses to abort whatever is still running. The public operations first ask Available, so
 * outside test mode they end with a notice.
 */
#include "lua/remote/lua_remote_helper.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include "boot/base/project_config.h"
#include "content/script_set_trust.h"
#include "content/zip_helper.h"
#include "engine/debug.h"
#include "engine/web/web_request.h"
#include "engine/world.h"
#include "lua/host/lua_host_access.h"
#include "platform/files.h"
#include "platform/path_helper.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace fs = std::filesystem;
using engine::web::WebRequest;

namespace {

constexpr const char* kTestWindow = "TestLuaRemoteWindow";

// Requests of the helper still running; aborted when it goes.
std::vector<std::shared_ptr<WebRequest>>& InFlight() {
  // Allocated once and not deleted, so the list still exists for code that runs while static
  // objects are being destroyed.
  static auto* running = new std::vector<std::shared_ptr<WebRequest>>;
  return *running;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string Combine(const std::string& base, const std::string& name) {
  // Joins with exactly one added slash where needed: "dir" and "dir/" both give "dir/Lua.zip", and
  // an empty base gives just "Lua.zip".
  if (base.empty() || base.back() == '/') return base + name;
  return base + "/" + name;
}

const platform::Settings& S() { return platform::Settings::Current(); }

// A folder name on the server: one plain path segment, so it cannot reach
// other folders of the file server.
bool IsPlainSegment(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The unsigned char parameter matters: std::isalnum is undefined for negative values, which
  // bytes above 127 can be as plain char. "v1.2_test" passes, "a/b" does not.
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.';
  });
}

std::string ApplicationDataFolder() {
  std::string folder = S().GetString("lua_remote.app_data_folder");
  return folder.empty() ? platform::ResourcesFolder() : folder;
}

// Why the downloaded set in `archivePath` may not be used; empty when it may.
std::string TrustProblem(const std::string& archivePath, bool signatureFetched, const std::vector<uint8_t>& signature) {
  const std::string key = S().GetString("content.signing_public_key");
  // A missing key refuses the set instead of skipping the check.
  if (key.empty()) return "no content signing key is set (content.signing_public_key)";
  // When the fetch failed, DownLoadFile has passed its error text in place of the signature bytes,
  // so it can be shown as the reason.
  if (!signatureFetched) return "its signature could not be fetched: " + Text(signature);
  if (!script_set::VerifyScriptSetFile(archivePath, Text(signature), key)) return "it is not signed by the content signing key";
  return {};
}

}  // namespace

LuaRemoteHelper* LuaRemoteHelper::Instance() {
  if (LuaRemoteHelper* helper = _instance.Get()) return helper;
  engine::World& world = engine::World::Current();
  engine::SceneObject* holder = world.CreateObject("LuaRemoteHelper");
  world.MarkSurvivesSceneLoads(holder);
  _instance = holder->AddComponent<LuaRemoteHelper>();
  return _instance.Get();
}

bool LuaRemoteHelper::Available(const char* what) {
  if (ProjectConfig::IS_TEST_MODE()) return true;
  NoticeUI(std::string("[LuaRemoteHelper] ") + what + " refused: only test builds have the remote script tools");
  return false;
}

void LuaRemoteHelper::NoticeUI(const std::string& msg) {
  engine::Debug::Log(msg);
  if (lua_host::HasLuaHost()) lua_host::HostCallLuaMethod(kTestWindow, "SetInputText", {msg});
}

void LuaRemoteHelper::DownloadLuaCode(const std::string& remoteDir) {
  if (!Available("DownloadLuaCode")) return;
  // This test has to come before a DownloadSlot is made: the slot sets the flag without looking at
  // it, and its destructor would then release the running download's claim.
  if (_downloadRunning) {
    NoticeUI("[LuaRemoteHelper] DownloadLuaCode refused: a download of Lua.zip is already running");
    return;
  }
  // The slot is moved into the routine's frame, and the moved-from one no longer holds the flag,
  // so its destruction here does not clear it.
  StartRoutine(DownloadLuaCodeRoutine(remoteDir, DownloadSlot{}));
}

engine::Routine LuaRemoteHelper::DownloadLuaCodeRoutine(std::string remoteDir, [[maybe_unused]] DownloadSlot slot) {
  const std::string root = PathHelper::GetWritablePath();
  const std::string folder = root + "Lua";
  const std::string archivePath = root + LUA_ZIP_NAME;
  const std::string partPath = root + "temp_" + LUA_ZIP_NAME;
  std::error_code ec;
  // Errors are ignored in these three removals, since on a first run there is nothing to delete.
  // The temporary file may be left from an interrupted download.
  fs::remove_all(folder, ec);
  fs::remove(archivePath, ec);
  fs::remove(partPath, ec);
  NoticeUI("正在下载Lua.zip代码，请勿关闭游戏");

  const std::string url = Combine(remoteDir, LUA_ZIP_NAME);
  std::string failure;
  // `failure` is passed by reference and filled in later; that works because this frame stays
  // suspended at the co_await until the download is over.
  engine::Routine download = DownloadToFile(url, partPath, failure);
  co_await download;
  if (!failure.empty()) {
    fs::remove(partPath, ec);
    NoticeUI(failure);
    co_return;
  }
  // The setting defaults to false, so a configuration that does not mention it requires a
  // signature.
  if (!S().GetBool("lua_remote.allow_unsigned", false)) {
    bool signatureFetched = false;
    std::vector<uint8_t> signature;
    engine::Routine fetchSignature = DownLoadFile(url + script_set::kSignatureSuffix,
                                                  [&](bool ok, const std::vector<uint8_t>& bytes) {
                                                    signatureFetched = ok;
                                                    signature = bytes;
                                                  });
    co_await fetchSignature;
    if (std::string problem = TrustProblem(partPath, signatureFetched, signature); !problem.empty()) {
      fs::remove(partPath, ec);
      NoticeUI("[LuaRemoteHelper] Lua.zip refused: " + problem);
      co_return;
    }
  }
  // The final name appears only after the checks above, so a file called Lua.zip is never a
  // partial transfer.
  fs::rename(partPath, archivePath, ec);
  if (ec) {
    fs::remove(partPath, ec);
    NoticeUI("[LuaRemoteHelper] cannot write " + archivePath);
    co_return;
  }
  NoticeUI("下载Lua.zip完成,正在解压，请勿关闭游戏");
  try {
    ZipHelper::UnZip(archivePath);  // whole or nothing: no half set for the loader
  } catch (const std::exception& e) {
    NoticeUI(e.what());
    // The notice goes out first; the rethrow then ends the routine, so OnDownloadSuccessful is not
    // called for a set that failed to unpack.
    throw;
  }
  NoticeUI("解压代码成功，点击启用远端代码，重启生效");
  lua_host::HostCallLuaMethod(kTestWindow, "OnDownloadSuccessful", {});
}

engine::Routine LuaRemoteHelper::DownloadToFile(std::string url, std::string path, std::string& error) {
  engine::web::GetOptions options;
  options.httpsOnly = true;
  options.timeout = TransferTimeout;
  options.toFile = path;
  // The limit defaults to 256 << 20, which is 268435456 bytes.
  options.maxFileSize = MaxArchiveBytes;
  std::shared_ptr<WebRequest> request = WebRequest::Get(url, options);
  InFlight().push_back(request);
  engine::WaitUntil finished{[request] { return request->IsDone(); }};
  co_await finished;
  // The local shared_ptr keeps the request alive after it leaves the list, so its result can still
  // be read.
  std::erase(InFlight(), request);
  if (!request->Result().Ok()) error = "下载遇到错误, url:" + url + "  error:" + request->Result().error;
}

engine::Routine LuaRemoteHelper::DownLoadFile(std::string remoteUrl, FileDone callback) {
  if (!Available("DownLoadFile")) {
    // A refusal also reaches the callback, so a caller waiting for an answer gets one in either
    // case.
    if (callback) callback(false, Bytes("下载遇到错误, url:" + remoteUrl + "  error:not a test build"));
    co_return;
  }
  engine::web::GetOptions options;
  options.httpsOnly = true;
  options.timeout = TransferTimeout;
  std::shared_ptr<WebRequest> request = WebRequest::Get(remoteUrl, options);
  InFlight().push_back(request);
  engine::WaitUntil finished{[request] { return request->IsDone(); }};
  co_await finished;
  std::erase(InFlight(), request);
  const engine::web::WebResult& result = request->Result();
  if (!callback) co_return;
  if (!result.Ok()) {
    callback(false, Bytes("下载遇到错误, url:" + remoteUrl + "  error:" + result.error));
  } else {
    callback(true, Bytes(result.body));
  }
}

void LuaRemoteHelper::UploadFile(const std::string& url, std::vector<uint8_t> bodyData, TextDone callback) {
  if (!Available("UploadFile")) {
    if (callback) callback(false, "not a test build");
    return;
  }
  engine::web::GetOptions options;
  options.timeout = TransferTimeout;
  auto request = WebRequest::Put(url, Text(bodyData), options, [callback = std::move(callback)](const WebRequest& r) {
    // The callback receives only a reference, so the entry is found by address. It is removed
    // before the caller's callback runs.
    std::erase_if(InFlight(), [&r](const auto& held) { return held.get() == &r; });
    if (!callback) return;
    if (r.Result().Ok()) {
      callback(true, "");
    } else {
      callback(false, r.Result().error);
    }
  });
  // The request may already be done when Put returns, its callback having run; adding it then
  // would leave an entry that nothing removes.
  if (!request->IsDone()) InFlight().push_back(request);
}

void LuaRemoteHelper::UploadLuaFile(TextDone callback, const std::string& m_sDir) {
  // Holds `callback` by reference, so it may only be used inside this call and before the callback
  // is moved into the upload's lambda.
  auto fail = [&callback](const std::string& error) {
    if (callback) callback(false, error);
    NoticeUI("上传失败，error:" + error);
  };
  if (!Available("UploadLuaFile")) return fail("not a test build");
  std::string base = S().GetString("lua_remote.upload_base_url");
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return fail("the developer upload server is not set (lua_remote.upload_base_url)");
  if (!IsPlainSegment(m_sDir)) return fail("the folder name \"" + m_sDir + "\" is not one plain path segment");

  const std::string scripts = ApplicationDataFolder() + "/Scripts";
  const std::string archivePath = scripts + "/" + LUA_ZIP_NAME;
  std::vector<uint8_t> archive;
  try {
    std::error_code ec;
    fs::remove(archivePath, ec);
    ZipHelper::CreateZip(scripts + "/LuaRaw", archivePath, ".lua");
    // Thrown as a ZipError so that a failed read ends in the same handler as a failed packing.
    if (!platform::ReadBinaryFile(archivePath, archive)) throw ZipError("cannot read " + archivePath);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  NoticeUI("创建 Lua.zip 成功");
  UploadFile(base + "/packages1/Tembra/Codes/" + m_sDir + "/" + LUA_ZIP_NAME, std::move(archive),
             [archivePath, callback = std::move(callback)](bool ok, const std::string& error) {
               if (!ok) {
                 if (callback) callback(false, error);
                 NoticeUI("上传失败，error:" + error);
                 return;
               }
               // The packed archive is deleted only after a successful upload; after a failure it
               // stays until the next call replaces it.
               std::error_code ec;
               fs::remove(archivePath, ec);
               if (callback) callback(true, "");
               NoticeUI("上传Lua.zip成功");
             });
}

void LuaRemoteHelper::OnDestroy() {
  // The list is shared, so uploads started through the static functions are aborted here as well.
  for (auto& request : InFlight()) request->Abort();
}
