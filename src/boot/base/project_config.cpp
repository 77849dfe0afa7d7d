/*
 * Answers questions about the build from class constants, the settings file, the platform
 * interface and PlayerPrefs. The cached content folder is one PlayerPrefs string of the form
 * version#folder#user: SaveCacheRemoteHotfixFolder writes it, and REMOTE_HOTFIX_FOLDER takes it
 * apart and rewrites it when it no longer fits. The user id is stored under a key that itself
 * comes from the settings, so the folder record depends on them too.
 */
#include "boot/base/project_config.h"

#include <charconv>
#include <vector>

#include "engine/format.h"
#include "engine/player_prefs.h"
#include "platform/settings.h"
#include "services/platform_interface.h"

using engine::PlayerPrefs;

namespace {

// Empty parts are kept: "a##b" gives "a", "" and "b", and an empty text gives one empty part, so
// the result has at least one element.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t pos; (pos = text.find(sep, start)) != std::string::npos; start = pos + 1) parts.push_back(text.substr(start, pos - start));
  parts.push_back(text.substr(start));
  return parts;
}

bool ParseDecimal(const std::string& text, long long& out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars stops at the first non-digit, so the end check is what refuses "12x". A number too
  // large for long long fails through ec.
  return !text.empty() && r.ec == std::errc{} && r.ptr == text.data() + text.size();
}

int CurrentUserId() { return PlayerPrefs::GetInt(ProjectConfig::UserIdKey(), 0); }

}  // namespace

bool ProjectConfig::IS_TEST_MODE() { return platform::Settings::Current().GetBool("IS_TEST_MODE", false); }
std::string ProjectConfig::GAME_TOKEN() { return platform::Settings::Current().GetString("GAME_TOKEN"); }
std::string ProjectConfig::UserIdKey() { return platform::Settings::Current().GetString("USER_ID_KEY"); }
bool ProjectConfig::IS_LOG_ENABLED() { return Vantix::PlatformInterface::Instance().GetLogFlag(); }

std::string ProjectConfig::CLIENT_CODE_VERSION() {
  return _codeVersion && !_codeVersion->empty() ? *_codeVersion : CLIENT_INPACK_VERSION;
}

std::string ProjectConfig::REMOTE_HOTFIX_FOLDER() {
  std::string record = PlayerPrefs::GetString(RemoteHotfixFolderKey, "");
  long long currentUser = CurrentUserId();
  if (!record.empty()) {
    std::vector<std::string> parts = Split(record, '#');
    long long storedUser = 0;
    // A third part that is not a decimal number makes the record unusable.
    if (parts.size() > 2 && ParseDecimal(parts[2], storedUser)) {
      const std::string& storedVersion = parts[0];
      const std::string& folder = parts[1];
      // An id of 0 on either side does not count as a change, so a record saved with user 0 still
      // serves user 42.
      bool userChanged = storedUser != 0 && currentUser != 0 && storedUser != currentUser;
      // Kept before the record is overwritten below, which would lose the other user's folder.
      if (userChanged) CHANGE_USER_LAST_HOTFIX_FOLDER = folder;
      if (!userChanged && storedVersion == CLIENT_INPACK_VERSION) return folder;
    }
  }
  SaveCacheRemoteHotfixFolder(CLIENT_INPACK_VERSION);
  return CLIENT_INPACK_VERSION;
}

void ProjectConfig::SaveCacheRemoteHotfixFolder(const std::string& folder) {
  // The folder must hold no '#', because the reader takes the third part as the user id.
  PlayerPrefs::SetString(RemoteHotfixFolderKey, CLIENT_INPACK_VERSION + "#" + folder + "#" + std::to_string(CurrentUserId()));
  PlayerPrefs::Save();
}

std::string ProjectConfig::GenerateClientHeader(const std::string& versionStr) {
  Vantix::PlatformInterface& p = Vantix::PlatformInterface::Instance();
  return engine::Format("ver(1.0);game({0}#C{1}#{2}#{3});device({4}#{5}#{6}#{7});system({8}#{9}#{10})", PROJECT_ID,
                        p.GetChannel(), versionStr, "abroad", p.GetOSName(), p.GetDeviceModel(), "stock",
                        p.GetOSVersion(), p.GetCountry(), p.GetMCC() + p.GetMNC(), p.GetCurrentLanguage());
}

bool ProjectConfig::IsAbroadVersion() {
  int channel = Vantix::PlatformInterface::Instance().GetChannel();
  return channel == Vantix::Channels::GOOGLEPLAY || channel == Vantix::Channels::IOS_GLOBAL;
}

void ProjectConfig::ValidateSettings() {
  const platform::Settings& s = platform::Settings::Current();
  s.OptionalBool("IS_TEST_MODE");  // absent means production; anything but true or false is refused
  if (s.RequireString("GAME_TOKEN").size() != 6) s.Refuse("GAME_TOKEN", "must have six characters");
  if (s.RequireString("USER_ID_KEY").empty()) s.Refuse("USER_ID_KEY", "must not be empty");
}
