#include "content/load_url_image.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "content/addressable_loader.h"
#include "content/cdn_loader.h"
#include "content/cdn_writer.h"
#include "engine/background.h"
#include "engine/debug.h"
#include "platform/path_helper.h"
#include "platform/settings.h"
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

int64_t LoadUrlImage::MaxPixels() {
  const int64_t pixels = platform::Settings::Current().GetInt("content.url_image_max_pixels", kDefaultMaxPixels);
  return pixels > 0 ? pixels : kDefaultMaxPixels;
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
  // While the address is being read or downloaded, a caller joins that.
  std::error_code ec;
  if (bSave2Local && !_downloading.contains(url) && std::filesystem::is_regular_file(UrlImagePath(url), ec)) {
    _downloading[url].push_back(std::move(info));
    StartRoutine(ReadFromDisk(url, defFileKey, std::move(defCallback)));
    return;
  }
  StartDownload(url, std::move(info), defFileKey, defCallback);
}

void LoadUrlImage::StartDownload(const std::string& url, DownInfo info, const std::string& defFileKey,
                                 const SpriteCallback& defCallback) {
  ShowPlaceholder(defFileKey, defCallback);
  if (auto it = _downloading.find(url); it != _downloading.end()) {
    Debug::Log("[LoadUrlImage] 已经在下载了" + url);
    it->second.push_back(std::move(info));
    return;
  }
  Debug::Log("[LoadUrlImage] 下载" + url);
  _downloading[url].push_back(std::move(info));
  StartRoutine(DownloadImage(url));
}

void LoadUrlImage::ShowPlaceholder(const std::string& defFileKey, const SpriteCallback& defCallback) {
  if (!defCallback || IsBlank(defFileKey)) return;
  const ResConfigList* configs = PlaceholderConfig ? PlaceholderConfig() : nullptr;
  if (!configs) return;
  const ResConfig* entry = configs->GetConfig(defFileKey);
  if (!entry) return;
  AddressableLoader::LoadSprite(entry->fileKey, AssetReference{entry->assetReference}, defCallback);
}

// The disk copy is read and decoded on the worker pool. A damaged one is
// downloaded again: who came for the disk copy hears at once that it is not
// there, then gets the download's outcome.
engine::Routine LoadUrlImage::ReadFromDisk(std::string url, std::string defFileKey, SpriteCallback defCallback) {
  auto read = std::make_shared<std::optional<engine::DecodedImage>>();
  engine::RunInBackground<engine::DecodedImage>(
      [file = UrlImagePath(url), budget = Budget()] { return CDNLoader::ReadImageFile(file, budget); },
      [read](engine::DecodedImage image) { *read = std::move(image); });
  engine::WaitUntil decoded{[read] { return read->has_value(); }};
  co_await decoded;

  auto texture = std::make_unique<engine::Texture2D>();
  if (texture->TakeImage(std::move(**read))) {
    engine::Sprite* sprite = CDNLoader::MakeSprite(std::move(texture));
    _sprites[url] = sprite;
    for (const DownInfo& w : TakeWaiting(url)) Notify(w, true, sprite, 0);
    co_return;
  }
  ShowPlaceholder(defFileKey, defCallback);
  Debug::Log("[LoadUrlImage] 下载" + url);
  const std::vector<DownInfo> askedForDisk = _downloading[url];  // a copy: callbacks may join the list
  for (const DownInfo& w : askedForDisk)
    if (w.bSave2Local) Notify(w, false, nullptr, 0);
  engine::Routine download = DownloadImage(url);
  co_await download;
}

engine::Routine LoadUrlImage::DownloadImage(std::string url) {
  engine::web::GetOptions options;
  options.timeout = DownloadTimeout;
  options.imageBudget = Budget();
  std::shared_ptr<engine::web::WebRequest> request = engine::web::WebRequest::GetTexture(url, options);
  requests_.push_back(request);
  engine::WaitUntil finished{[request] { return request->IsDone(); }};
  co_await finished;
  std::erase(requests_, request);

  const std::vector<DownInfo> waiting = TakeWaiting(url);
  const engine::web::WebResult& result = request->Result();
  std::unique_ptr<engine::Texture2D> decoded = request->TakeTexture();
  if (!result.Ok() || !decoded) {
    Debug::Log("[LoadUrlImage] DownloadImage error " + result.error);
    // The server's status says nothing about a body that is no usable image.
    const bool badImage = result.status == engine::web::WebStatus::DecodeError || result.status == engine::web::WebStatus::TooLarge;
    for (const DownInfo& w : waiting) Notify(w, false, nullptr, badImage ? 0 : result.responseCode);
    co_return;
  }
  engine::Sprite* sprite = CDNLoader::MakeSprite(std::move(decoded));
  _textures[url] = sprite->texture();
  _sprites[url] = sprite;
  const engine::Ref<engine::Texture2D> texture = sprite->texture();
  for (const DownInfo& w : waiting) Notify(w, true, sprite, 0);
  const bool save = std::any_of(waiting.begin(), waiting.end(), [](const DownInfo& w) { return w.bSave2Local; });
  if (save && texture) SaveToDisk(url, *texture.Get());
}

// The list leaves the table before anyone is called, so a caller that asks
// for the address again from its callback starts afresh instead of joining
// a list that is about to end.
std::vector<LoadUrlImage::DownInfo> LoadUrlImage::TakeWaiting(const std::string& url) {
  std::vector<DownInfo> waiting = std::move(_downloading[url]);
  _downloading.erase(url);
  return waiting;
}

// The pixels are copied now, on the main thread, so the texture stays free to
// change; the encoding runs on the worker pool and the write is queued after it.
void LoadUrlImage::SaveToDisk(const std::string& url, const engine::Texture2D& texture) {
  ++savesRunning_;
  auto pixels = std::make_shared<const engine::PixelBuffer>(texture.pixels());
  const int width = texture.width(), height = texture.height();
  engine::RunInBackground<std::vector<uint8_t>>(
      [pixels, width, height] { return engine::EncodePng(width, height, pixels->data()); },
      [file = UrlImagePath(url)](std::vector<uint8_t> png) {
        --savesRunning_;
        if (png.empty()) return Debug::LogWarning("[LoadUrlImage] cannot encode " + file);
        CDNWriter::WriteFileBytesAsync(file, std::move(png), {});
      });
}

engine::ImageBudget LoadUrlImage::Budget() { return {static_cast<uint64_t>(MaxPixels()), engine::ImageBudget{}.maxSide}; }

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
