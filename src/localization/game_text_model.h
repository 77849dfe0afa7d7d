// GameTextModel: the game's display texts for the current language, one
// table from case-folded key to text (Unicode simple case folding, so
// "ÜBER_KEY" and "über_key" are one key). Filled from the language's packaged
// table through the content catalog ("Assets/Data/GameText/<short name>.json")
// and overlaid, when the scripts ask, by the copy fetched into the CDN folder.
// Thread: main thread.
// Errors: LoadText throws TextTableError for a text that is not a JSON object
// of strings in UTF-8 (the table is then unchanged). GetText never throws: a
// placeholder its arguments do not fill stays in the text as written and a
// warning is logged.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "boot/base/singleton.h"
#include "engine/format.h"
#include "engine/routine.h"
#include "localization/text_table.h"

class GameTextModel : public SingletonInSceneDontDestroy<GameTextModel> {
 public:
  std::unordered_map<std::string, std::string> m_text;
  std::string curLoadedLocalTextFileName;

  engine::Routine Init();
  engine::Routine LoadLocalTextAsync(std::function<void(bool)> callback);
  void LoadLocalText(std::function<void(bool)> callback);
  std::string GetCdnTextFileKey() const;
  void LoadCdnText(std::function<void(bool)> callback = {});
  // Adds a table given as JSON text over the current texts; nullopt does nothing.
  void LoadText(const std::optional<std::string>& text);
  void Clear();
  // Drops the tables and loads the chosen language's (after a language change).
  static engine::Routine ReloadForLanguage();
  bool HasText(const std::string& key) const;
  std::string GetText(const std::string& key, std::span<const engine::FormatArg> arguments = {}) const;
  template <class... Args>
  std::string Text(const std::string& key, const Args&... args) const {
    const engine::FormatArg list[] = {engine::FormatArg(args)..., engine::FormatArg("")};
    return GetText(key, std::span<const engine::FormatArg>(list, sizeof...(Args)));
  }

  static std::string PackagedTableKey(const std::string& shortName) { return "Assets/Data/GameText/" + shortName + ".json"; }

 protected:
  // The registered instance reloads the tables when the language changes.
  void AwakeSingleton() override;

 private:
  std::string CurrentShortName() const;
};
