// Player preferences: int, float and string values kept in a file of the
// writable data folder ("prefs.json"), saved by Save() and at quit.
// Thread: main thread. A missing file starts empty; a corrupt one starts
// empty with one error line. Saving writes beside the file and renames;
// reading removes the temporaries of saves that were killed mid-write.
#pragma once

#include <string>
#include <string_view>

namespace engine {

class PlayerPrefs {
 public:
  static int GetInt(std::string_view key, int fallback = 0);
  static float GetFloat(std::string_view key, float fallback = 0);
  static std::string GetString(std::string_view key, std::string_view fallback = {});
  static void SetInt(std::string_view key, int value);
  static void SetFloat(std::string_view key, float value);
  static void SetString(std::string_view key, std::string_view value);
  static bool HasKey(std::string_view key);
  static void DeleteKey(std::string_view key);
  static void DeleteAll();
  static bool Save();

  // The file is read on first use; Reload forgets unsaved values and reads it again.
  static void Reload();
  static std::string FilePath();
};

}  // namespace engine
