// The build's identity, the client header and the cached remote content folder.
// Thread: main thread. Values marked as settings come from the settings file;
// ValidateSettings refuses a file without them at start.
#pragma once

#include <optional>
#include <string>

class ProjectConfig {
 public:
  static bool IS_TEST_MODE();                         // setting "IS_TEST_MODE", false when absent
  static inline const std::string PROJECT_ID = "tembra4";
  static std::string GAME_TOKEN();                    // setting "GAME_TOKEN" (six characters)
  static inline const std::string CLIENT_INPACK_VERSION = "2.7.5";
  static inline std::string BUILD_TIME = "Thu, 01 Sep 2022 09:54:29 GMT";
  static inline std::optional<std::string> _codeVersion;
  static inline const std::string RemoteHotfixFolderKey = "RemoteHotfixFolder";
  static std::string UserIdKey();                     // setting "USER_ID_KEY"
  static inline std::string CHANGE_USER_LAST_HOTFIX_FOLDER = "";
  static bool IS_LOG_ENABLED();
  static std::string NET_CLIENT_HEADER_KEY() { return "Game-Client"; }

  static std::string CLIENT_CODE_VERSION();
  static void SetCLIENT_CODE_VERSION(const std::string& version) { _codeVersion = version; }

  // Reading settles the folder: a record of another package version or
  // another user is replaced by one for the packaged version.
  static std::string REMOTE_HOTFIX_FOLDER();
  static void SetREMOTE_HOTFIX_FOLDER(const std::string& folder) { SaveCacheRemoteHotfixFolder(folder); }

  static std::string GenerateClientHeader(const std::string& versionStr);
  static bool IsAbroadVersion();
  static void SaveCacheRemoteHotfixFolder(const std::string& folder);

  // Throws platform::SettingsError naming the key when GAME_TOKEN or
  // USER_ID_KEY is missing or malformed, or IS_TEST_MODE is not a boolean.
  static void ValidateSettings();
};
