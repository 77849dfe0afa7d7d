#include <cstdio>
#include <string>

#include "platform/settings.h"

int main(int argc, char** argv) {
  std::string settingsPath;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--settings" && i + 1 < argc) settingsPath = argv[++i];
  }
  try {
    if (!settingsPath.empty()) platform::Settings::Install(platform::Settings::LoadFile(settingsPath));
  } catch (const platform::SettingsError& e) {
    std::fprintf(stderr, "tembra-host: %s\n", e.what());
    return 2;
  }
  std::puts("tembra-host: started");
  return 0;
}
