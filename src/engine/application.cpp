/*
 * Answers questions about the host: its folders, network reachability, language and device names.
 * Reachability and language look at explicit settings first and only then at the system. The
 * device texts come from system files or uname and fall back to fixed words when those yield
 * nothing. Reachability keeps its last probe between calls, while the other answers are worked out
 * on each call.
 */
#include "engine/application.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/utsname.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace engine {
namespace {

// Any value from 0 up is an override and is cast to NetworkReachability; a negative one means
// none.
int g_override = -1;

bool HasLiveInterface() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool live = false;
  for (ifaddrs* a = list; a && !live; a = a->ifa_next) {
    // getifaddrs may list interfaces without an address, so the pointer is tested before the
    // family is read. Loopback is skipped because it is up even on a machine without a network.
    if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    live = a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6;
  }
  freeifaddrs(list);
  return live;
}

std::string FirstLine(const char* path) {
  // A file that cannot be opened leaves the line empty, which the callers take as the sign to use
  // their fallback.
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::string Application::persistentDataPath() { return platform::WritableDataFolder(); }
std::string Application::resourcesPath() { return platform::ResourcesFolder(); }

NetworkReachability Application::internetReachability() {
  if (g_override >= 0) return static_cast<NetworkReachability>(g_override);
  // Any other text in this setting, including none, falls through to the probe.
  std::string forced = platform::Settings::Current().GetString("NETWORK_REACHABILITY");
  if (forced == "none") return NetworkReachability::NotReachable;
  if (forced == "carrier") return NetworkReachability::ReachableViaCarrierDataNetwork;
  if (forced == "lan") return NetworkReachability::ReachableViaLocalAreaNetwork;
  static auto lastCheck = std::chrono::steady_clock::time_point{};
  static NetworkReachability cached = NetworkReachability::NotReachable;
  auto now = std::chrono::steady_clock::now();
  // Limits the walk over the interfaces to once a second, so frequent callers get an answer up to
  // a second old.
  if (now - lastCheck >= std::chrono::seconds(1)) {
    lastCheck = now;
    // The probe only sees that some interface is up, so the carrier value can come only from an
    // override or the setting.
    cached = HasLiveInterface() ? NetworkReachability::ReachableViaLocalAreaNetwork : NetworkReachability::NotReachable;
  }
  return cached;
}

void Application::OverrideReachability(int value) { g_override = value; }

std::string Application::systemLanguage() {
  // The setting wins, then the variables in the order gettext reads them;
  // LANGUAGE may list several languages, the first one counts.
  std::string locale = platform::Settings::Current().GetString("system_language");
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (!locale.empty()) break;
    const char* value = std::getenv(name);
    // "de:en" gives "de". A variable that is unset or empty leaves locale empty, and the loop goes
    // on to the next name.
    if (value) locale = std::string(value).substr(0, std::string(value).find(':'));
  }
  return LanguageNameOfLocale(locale);
}

std::string Application::LanguageNameOfLocale(std::string_view locale) {
  std::string lower;
  // Lower case and underscores bring both spellings to one form: "pt-BR" and "pt_BR.UTF-8" both
  // start with "pt_br", and the cut below leaves "pt".
  for (char c : locale) lower.push_back(c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  const std::string code = lower.substr(0, lower.find_first_of("_.@"));
  // The script and region tests search the whole normalised text, since the code alone is just
  // "zh". "zh-TW" has become "zh_tw" and matches "_tw"; a bare "zh" matches neither list and gives
  // "Chinese".
  if (code == "zh") {
    // Traditional script by its tag, or by the regions that write it.
    for (const char* traditional : {"hant", "_tw", "_hk", "_mo"})
      if (lower.find(traditional) != std::string::npos) return "ChineseTraditional";
    for (const char* simplified : {"hans", "_cn", "_sg"})
      if (lower.find(simplified) != std::string::npos) return "ChineseSimplified";
    return "Chinese";
  }
  static const std::pair<const char*, const char*> names[] = {
      {"en", "English"}, {"es", "Spanish"}, {"fr", "French"},     {"de", "German"},
      {"ko", "Korean"},  {"ja", "Japanese"}, {"pt", "Portuguese"}, {"it", "Italian"}};
  for (const auto& [c, name] : names)
    if (code == c) return name;
  // "C.UTF-8" has been cut to "c" and counts as English, as does an empty locale; a language
  // outside the table, such as "ru_RU", gives "Unknown".
  return code.empty() || code == "c" || code == "posix" ? "English" : "Unknown";
}

std::string Application::deviceModel() {
  std::string model = FirstLine("/sys/devices/virtual/dmi/id/product_name");
  return model.empty() ? "Linux PC" : model;
}

std::string Application::operatingSystem() {
  utsname u{};
  // uname fills the structure only on success, so on failure the answer is the bare system name
  // without a release.
  if (uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release;
}

std::string Application::deviceUniqueIdentifier() {
  std::string id = FirstLine("/etc/machine-id");
  return id.empty() ? "unknown-device" : id;
}

std::string Application::version() { return "2.7.5"; }

}  // namespace engine
