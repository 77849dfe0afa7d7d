#include "engine/application.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace engine {
namespace {

int g_override = -1;

bool HasLiveInterface() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool live = false;
  for (ifaddrs* a = list; a && !live; a = a->ifa_next) {
    if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    live = a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6;
  }
  freeifaddrs(list);
  return live;
}

std::string FirstLine(const char* path) {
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
  std::string forced = platform::Settings::Current().GetString("NETWORK_REACHABILITY");
  if (forced == "none") return NetworkReachability::NotReachable;
  if (forced == "carrier") return NetworkReachability::ReachableViaCarrierDataNetwork;
  if (forced == "lan") return NetworkReachability::ReachableViaLocalAreaNetwork;
  static auto lastCheck = std::chrono::steady_clock::time_point{};
  static NetworkReachability cached = NetworkReachability::NotReachable;
  auto now = std::chrono::steady_clock::now();
  if (now - lastCheck >= std::chrono::seconds(1)) {
    lastCheck = now;
    cached = HasLiveInterface() ? NetworkReachability::ReachableViaLocalAreaNetwork : NetworkReachability::NotReachable;
  }
  return cached;
}

void Application::OverrideReachability(int value) { g_override = value; }

std::string Application::systemLanguage() {
  const char* lang = std::getenv("LC_ALL");
  if (!lang || !*lang) lang = std::getenv("LANG");
  std::string code = lang && *lang ? std::string(lang).substr(0, 2) : "en";
  static const std::pair<const char*, const char*> names[] = {
      {"zh", "Chinese"}, {"en", "English"}, {"es", "Spanish"}, {"fr", "French"}, {"de", "German"},
      {"ko", "Korean"},  {"ja", "Japanese"}, {"pt", "Portuguese"}, {"it", "Italian"}};
  for (const auto& [c, name] : names)
    if (code == c) return name;
  return "English";
}

std::string Application::deviceModel() {
  std::string model = FirstLine("/sys/devices/virtual/dmi/id/product_name");
  return model.empty() ? "Linux PC" : model;
}

std::string Application::operatingSystem() {
  utsname u{};
  if (uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release;
}

std::string Application::deviceUniqueIdentifier() {
  std::string id = FirstLine("/etc/machine-id");
  return id.empty() ? "unknown-device" : id;
}

std::string Application::version() { return "2.7.5"; }

}  // namespace engine
