// Folders the application uses.
// Thread: set once at start-up (main thread) before other threads read them.
#pragma once

#include <string>

namespace platform {

// The writable data folder (no trailing slash). Defaults to a per-user folder
// ($XDG_DATA_HOME/tembra or ~/.local/share/tembra); `--data DIR` replaces it.
const std::string& WritableDataFolder();
void SetWritableDataFolder(std::string folder);

// The built-in resources folder shipped beside the binary ("resources/").
const std::string& ResourcesFolder();
void SetResourcesFolder(std::string folder);

}  // namespace platform
