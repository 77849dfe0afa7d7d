// What scripts see of the CDN folder and of images from web addresses:
// PathHelper, CDNLoader and LoadUrlImage.
#include <optional>
#include <string>

#include "content/cdn_loader.h"
#include "content/load_url_image.h"
#include "lua/bridge/engine_handles.h"
#include "lua/bridge/lua_bridge.h"
#include "platform/path_helper.h"

namespace {

using TextCallback = std::function<void(std::optional<std::string>)>;
using SpriteCallback = std::function<void(engine::Sprite*)>;

void BindCdn(lua_State* L) {
  lua::Class<PathHelper>(L, "PathHelper")
      .Static("GetWritablePath", &PathHelper::GetWritablePath)
      .Static("GetCdnPath", &PathHelper::GetCdnPath);
  lua::Class<CDNLoader>(L, "CDNLoader")
      .Static("LoadText", [](const std::string& fullPath, TextCallback callback) { CDNLoader::LoadText(fullPath, callback); })
      .Static("LoadImage", [](const std::string& fullPath, SpriteCallback callback) { CDNLoader::LoadImage(fullPath, callback); });
  // The trailing arguments may be left out: no disk cache, no placeholder.
  lua::Class<LoadUrlImage>(L, "LoadUrlImage")
      .Base<engine::Component>()
      .StaticProperty("Instance", [] { return LoadUrlImage::Instance(); })
      .Method("LoadSprite", [](LoadUrlImage& self, const std::string& url, LoadUrlImage::ImageCallback callback,
                               std::optional<bool> bSave2Local, std::optional<std::string> defFileKey,
                               SpriteCallback defCallback) {
        self.LoadSprite(url, std::move(callback), bSave2Local.value_or(false), defFileKey.value_or(""),
                        std::move(defCallback));
      });
}

}  // namespace

void RegisterCdnLua() { lua::AddBindings(&BindCdn); }
