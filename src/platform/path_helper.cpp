/*
 * Builds slash-terminated paths from the writable data folder, read anew on each call.
 */
#include "platform/path_helper.h"

#include "platform/paths.h"

std::string PathHelper::GetWritablePath() { return platform::WritableDataFolder() + "/"; }
std::string PathHelper::GetCdnPath() { return GetWritablePath() + "cdn/"; }
