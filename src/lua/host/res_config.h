// The data-configuration asset: short names mapped to content-catalog keys.
// Thread: main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ResConfig {
  std::string shortName;
  std::string fileKey;         // content-catalog key
  std::string assetReference;  // content-catalog asset reference
};

class ResConfigList {
 public:
  std::vector<ResConfig> resConfigList;

  // The first entry whose fileKey, then shortName, equals `name`; none (with a
  // warning) when nothing matches.
  const ResConfig* GetConfig(std::string_view name) const;

  // Parses {"resConfigList": [{"shortName": ..., "fileKey": ..., "assetReference": ...}]};
  // null on malformed data.
  static std::shared_ptr<ResConfigList> FromJson(std::string_view json);
};
