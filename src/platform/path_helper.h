// Paths of the writable data folder that scripts and the host share.
// Thread: main thread (reads settled start-up values).
#pragma once

#include <string>

class PathHelper {
 public:
  // The writable data folder followed by "/".
  static std::string GetWritablePath();
  // The writable path followed by "cdn/": files fetched from the delivery network.
  static std::string GetCdnPath();
};
