#include "platform/paths.h"

#include <cstdlib>

#include "platform/files.h"

namespace platform {
namespace {

std::string DefaultDataFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/tembra";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/tembra";
  return "./tembra-data";
}

std::string DefaultResourcesFolder() {
  // Installed layout first (resources beside the binary), then the source tree's.
  std::string beside = ExecutableDirectory() + "/resources";
  if (DirectoryExists(beside)) return beside;
#ifdef TEMBRA_RESOURCES_DIR
  return TEMBRA_RESOURCES_DIR;
#else
  return beside;
#endif
}

// Never destroyed: SDK threads may still write their records while the
// process exits, after ordinary statics are gone.
std::string& DataFolder() {
  static std::string* folder = new std::string(DefaultDataFolder());
  return *folder;
}

std::string& Resources() {
  static std::string* folder = new std::string(DefaultResourcesFolder());
  return *folder;
}

std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

const std::string& WritableDataFolder() { return DataFolder(); }
void SetWritableDataFolder(std::string folder) { DataFolder() = WithoutTrailingSlash(std::move(folder)); }
const std::string& ResourcesFolder() { return Resources(); }
void SetResourcesFolder(std::string folder) { Resources() = WithoutTrailingSlash(std::move(folder)); }

}  // namespace platform
