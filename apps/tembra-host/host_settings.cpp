#include "host_settings.h"

#include "boot/application_manager.h"
#include "boot/base/project_config.h"
#include "gateway/net_lib_manager.h"
#include "platform/settings.h"
#include "services/services_settings.h"

void CheckHostSettings() {
  const platform::Settings& s = platform::Settings::Current();
  ProjectConfig::ValidateSettings();
  ApplicationManager::ValidateSettings();
  NetLibManager::ValidateSettings();
  Vantix::ValidateServicesSettings();
  s.OptionalString("CONTENT_FOLDER");
  s.OptionalString("HTTP_EXTRA_CA_FILE");
  // The remote script tools of test builds (LuaRemoteHelper).
  s.OptionalString("lua_remote.upload_base_url");
  s.OptionalString("lua_remote.app_data_folder");
  s.OptionalBool("lua_remote.allow_unsigned");
  // The pixel budget of one image from an address (LoadUrlImage).
  if (std::optional<int64_t> pixels = s.OptionalInt("content.url_image_max_pixels"); pixels && *pixels <= 0)
    s.Refuse("content.url_image_max_pixels", "must be a positive number of pixels");
  // The content catalog's time limits: a dead delivery host from a slow one.
  for (const char* key : {"content.connect_timeout_ms", "content.stall_timeout_ms"})
    if (std::optional<int64_t> ms = s.OptionalInt(key); ms && *ms <= 0) s.Refuse(key, "must be a positive number of milliseconds");
  // The engine forces a reachability only for these words; any other would be ignored unseen.
  if (std::optional<std::string> forced = s.OptionalString("NETWORK_REACHABILITY");
      forced && *forced != "none" && *forced != "carrier" && *forced != "lan")
    s.Refuse("NETWORK_REACHABILITY", "must be \"none\", \"carrier\" or \"lan\"");
}
