// Images from web addresses for the scripts: each address is downloaded once
// however many callers wait for it, decoded into a texture, and kept as a
// sprite for the rest of the process; callers who ask for it also get it kept
// in the CDN folder (URLImage/<MD5 of the address>.png), which later runs read
// instead of downloading. While a download runs, a placeholder sprite from
// the packaged content (named in the data configuration "ImageFileConfig")
// may be shown. Bodies may be PNG or JPEG.
// Budget: an image whose header names more pixels than MaxPixels() (the
// setting "content.url_image_max_pixels", 4096 x 4096 unless set) is refused
// before any pixel memory is taken, from the network and from the disk cache.
// Thread: main thread only; the waiting lists, and so the one-download rule,
// rest on that. Decoding, reading the disk cache and encoding it run on the
// worker pool while frames go on; callbacks run on the main thread, in
// arrival order. Callers who come while the disk cache is read join its list.
// Ownership: the textures and sprites handed out belong to LoadUrlImage and
// are destroyed with it; a caller must not destroy them.
// Failures: a failed download reaches every waiting caller as
// (false, null, HTTP status or 0); a body that is no image, a damaged one or
// one beyond the budget gives 0. The next call starts a new download.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boot/base/singleton.h"
#include "engine/asset.h"
#include "engine/routine.h"
#include "engine/web/web_request.h"
#include "lua/host/res_config.h"

class LoadUrlImage : public SingletonMonoDontDestroy<LoadUrlImage> {
 public:
  // (success, the sprite or null, the HTTP status of a failed download or 0)
  using ImageCallback = std::function<void(bool, engine::Sprite*, int64_t)>;
  // Gets a placeholder: a sprite of the packaged content loaded with
  // AddressableLoader.LoadSprite, which its receiver releases
  // (AddressableLoader::Release) when done with it; null when it is missing.
  using SpriteCallback = std::function<void(engine::Sprite*)>;

  struct DownInfo {
    bool bSave2Local = false;
    std::string saveDir;  // kept for callers' records; nothing reads it
    ImageCallback cb;
  };

  // Every download gives up after this long.
  static inline std::chrono::milliseconds DownloadTimeout{30000};
  static constexpr int64_t kDefaultMaxPixels = 4096 * 4096;
  // The pixel budget of one image: "content.url_image_max_pixels" of the settings.
  static int64_t MaxPixels();
  // Disk-cache copies being encoded or written (tests wait for them).
  static int SavesRunning() { return savesRunning_; }
  // The data configuration that names the placeholders ("ImageFileConfig"),
  // installed by the host that loads it; none shows no placeholder.
  static inline std::function<const ResConfigList*()> PlaceholderConfig;

  // Class-wide state, for the process: address -> texture, sprite, waiting callers.
  static inline std::map<std::string, engine::Ref<engine::Texture2D>> _textures;
  static inline std::map<std::string, engine::Ref<engine::Sprite>> _sprites;
  static inline std::map<std::string, std::vector<DownInfo>> _downloading;

  // Shows the image of `url` through `callback` (may be empty): from memory,
  // from the disk cache when `bSave2Local`, else downloaded (kept on disk
  // when `bSave2Local`); `defCallback` gets the placeholder named
  // `defFileKey` while a download runs.
  void LoadSprite(const std::string& url, ImageCallback callback, bool bSave2Local, const std::string& defFileKey,
                  SpriteCallback defCallback);

  // The disk cache file of an address.
  static std::string UrlImagePath(const std::string& url);

  void OnDestroy() override;

 private:
  void StartDownload(const std::string& url, DownInfo info, const std::string& defFileKey, const SpriteCallback& defCallback);
  engine::Routine DownloadImage(std::string url);
  engine::Routine ReadFromDisk(std::string url, std::string defFileKey, SpriteCallback defCallback);
  static std::vector<DownInfo> TakeWaiting(const std::string& url);
  static engine::ImageBudget Budget();
  static void SaveToDisk(const std::string& url, const engine::Texture2D& texture);
  static void ShowPlaceholder(const std::string& defFileKey, const SpriteCallback& defCallback);
  static void Notify(const DownInfo& info, bool ok, engine::Sprite* sprite, int64_t status);

  std::vector<std::shared_ptr<engine::web::WebRequest>> requests_;
  static inline int savesRunning_ = 0;
};
