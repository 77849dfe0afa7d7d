/*
 * Answers a request for an image address from memory, then from the disk cache if the caller asked
 * for it, and otherwise by a download. Callers asking for an address already being downloaded join
 * its waiting list, and the routine that runs the download answers them all when it ends. The
 * class-wide tables hold finished images and waiting callers by address, while the running
 * requests belong to the instance so that they can be aborted. Caller callbacks for images go
 * through one guarded function.
 */
#include "content/load_url_image.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "boot/startup_components.h"
#include "content/addressable_loader.h"
#include "content/cdn_loader.h"
#include "content/cdn_writer.h"
#include "content/path_helper.h"
#include "engine/debug.h"
#include "storage/string_helper.h"

using engine::Debug;

namespace {

// Empty text counts as blank, as all_of is true for an empty range. The unsigned char parameter
// keeps bytes above 127 within the range isspace accepts.
bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The texture goes first because it is reached through the sprite.
void DestroySprite(engine::Sprite* sprite) {
  if (!sprite) return;
  engine::Resources::Destroy(sprite->texture());
  engine::Resources::Destroy(sprite);
}

}  // namespace

std::string LoadUrlImage::UrlImagePath(const std::string& url) {
  // No separator is added after the CDN path, so that path has to end with one for URLImage to be
  // a folder inside it.
  return PathHelper::GetCdnPath() + "URLImage/" + StringHelper::GetMD5(url) + ".png";
}

void LoadUrlImage::LoadSprite(const std::string& url, ImageCallback callback, bool bSave2Local, const std::string& defFileKey,
                              SpriteCallback defCallback) {
  DownInfo info{bSave2Local, {}, std::move(callback)};
  if (auto it = _sprites.find(url); it != _sprites.end()) {
    if (engine::Sprite* sprite = it->second.Get()) {
      Debug::Log("[LoadUrlImage] 有缓存" + url);
      return Notify(info, true, sprite, 0);
    }
    _sprites.erase(it);  // destroyed elsewhere: as if never shown
  }
  std::error_code ec;
  const std::string file = UrlImagePath(url);
  if (bSave2Local && std::filesystem::is_regular_file(file, ec)) {
    engine::Sprite* fromDisk = nullptr;
    // Capturing a local by reference works because LoadImage calls back before it returns, so
    // fromDisk is set by the next line.
    CDNLoader::LoadImage(file, [&fromDisk](engine::Sprite* s) { fromDisk = s; });
    if (fromDisk) {
      _sprites[url] = fromDisk;
      return Notify(info, true, fromDisk, 0);
    }
    // A damaged cache file: fetch it again, and say at once that it is not here.
    ImageCallback first = info.cb;
    // The callback was copied above because info is moved away here. This caller hears twice:
    // false at once, then the outcome of the download.
    StartDownload(url, std::move(info), defFileKey, defCallback);
    return Notify(DownInfo{false, {}, std::move(first)}, false, nullptr, 0);
  }
  StartDownload(url, std::move(info), defFileKey, defCallback);
}

void LoadUrlImage::StartDownload(const std::string& url, DownInfo info, const std::string& defFileKey,
                                 const SpriteCallback& defCallback) {
  // Comes before the test for a running download, so a caller who joins one can get a placeholder
  // too.
  ShowPlaceholder(defFileKey, defCallback);
  if (auto it = _downloading.find(url); it != _downloading.end()) {
    Debug::Log("[LoadUrlImage] 已经在下载了" + url);
    it->second.push_back(std::move(info));
    return;
  }
  Debug::Log("[LoadUrlImage] 下载" + url);
  StartRoutine(DownloadImage(url, std::move(info)));
}

void LoadUrlImage::ShowPlaceholder(const std::string& defFileKey, const SpriteCallback& defCallback) {
  // Without a receiver or a key there is nothing to show. A missing configuration list or entry
  // also ends quietly, without calling defCallback.
  if (!defCallback || IsBlank(defFileKey)) return;
  auto list = DataResource::ConfigMap.find("ImageFileConfig");
  if (list == DataResource::ConfigMap.end() || !list->second) return;
  const ResConfig* entry = list->second->GetConfig(defFileKey);
  if (!entry) return;
  AddressableLoader::LoadSprite(entry->fileKey, AssetReference{entry->assetReference}, defCallback);
}

// The address and info are taken by value: the routine is suspended during the download and must
// not refer to arguments of a caller that has returned.
engine::Routine LoadUrlImage::DownloadImage(std::string url, DownInfo info) {
  // Creates the entry before the wait, so that later callers find it and join.
  _downloading[url].push_back(std::move(info));
  engine::web::GetOptions options;
  options.timeout = DownloadTimeout;
  std::shared_ptr<engine::web::WebRequest> request = engine::web::WebRequest::GetTexture(url, options);
  requests_.push_back(request);
  engine::WaitUntil finished{[request] { return request->IsDone(); }};
  co_await finished;
  std::erase(requests_, request);

  // The list leaves the table before anyone is called, so a caller that asks
  // for the address again from its callback starts afresh instead of joining
  // a list that is about to end.
  std::vector<DownInfo> waiting = std::move(_downloading[url]);
  _downloading.erase(url);
  const engine::web::WebResult& result = request->Result();
  std::unique_ptr<engine::Texture2D> decoded = request->TakeTexture();
  // An answer that arrives but does not decode counts as a failure too; its callers get false with
  // the status of that answer.
  if (!result.Ok() || !decoded) {
    Debug::Log("[LoadUrlImage] DownloadImage error " + result.error);
    for (const DownInfo& w : waiting) Notify(w, false, nullptr, result.responseCode);
    co_return;
  }
  engine::Sprite* sprite = CDNLoader::MakeSprite(std::move(decoded));
  // Both tables are filled before any callback runs, so a callback that asks for this address
  // again is served from memory.
  _textures[url] = sprite->texture();
  _sprites[url] = sprite;
  bool save = false;
  for (const DownInfo& w : waiting) {
    // One caller's wish is enough: flags of false, true, false end as true, and the file is
    // written once.
    save = save || w.bSave2Local;
    Notify(w, true, sprite, 0);
  }
  if (save) CDNWriter::WriteFileBytesAsync(UrlImagePath(url), sprite->texture()->EncodeToPNG(), {});
}

// A failing callback must not keep the other callers from hearing.
void LoadUrlImage::Notify(const DownInfo& info, bool ok, engine::Sprite* sprite, int64_t status) {
  if (!info.cb) return;
  try {
    info.cb(ok, sprite, status);
  } catch (const std::exception& e) {
    Debug::LogException(e);
  }
}

void LoadUrlImage::OnDestroy() {
  Debug::Log("[LoadUrlImage] OnDestroy() ");
  for (auto& request : requests_) request->Abort();
  requests_.clear();
  for (auto& [url, sprite] : _sprites) DestroySprite(sprite.Get());
  // Reaches textures whose sprite was destroyed elsewhere, which the loop over the sprites cannot
  // find.
  for (auto& [url, texture] : _textures) engine::Resources::Destroy(texture.Get());
  _sprites.clear();
  _textures.clear();
  _downloading.clear();
}
