// Reading files of the CDN folder (PathHelper::GetCdnPath) that the scripts
// fetched from the delivery network.
// Thread: main thread. Completes before the call returns.
#pragma once

#include <functional>
#include <optional>
#include <string>

class CDNLoader {
 public:
  // The file's text, UTF-8: null (nullopt) when the file is missing
  // (logged as "CDNLoader LoadText <path> not exist") or unreadable. A
  // ".bytes" file under a "/Data/" folder that holds scrambled bytes is
  // unscrambled first.
  static void LoadText(const std::string& fullPath, const std::function<void(std::optional<std::string>)>& callback);
};
