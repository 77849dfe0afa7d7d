/*
 * Provides the default answers to device queries, the checks on web addresses, and the single slot
 * that holds the current bridge. Instance() fills the slot on demand and SetInstance replaces its
 * content. OpenURL first validates the address and then logs only its origin, so paths, queries
 * and user information do not reach the log.
 */
#include "services/platform_interface.h"

#include <cctype>
#include <cstdio>
#include <random>

#include "engine/application.h"
#include "engine/debug.h"
#include "engine/world.h"
#include "services/notification_manager.h"

namespace Vantix {
namespace {
// A function-local static is built on first use, so it does not depend on the initialization order
// of other files. An empty slot means that no bridge exists yet.
std::unique_ptr<PlatformInterface>& Slot() {
  static std::unique_ptr<PlatformInterface> instance;
  return instance;
}

// The length of "http://" or "https://" at the start of `url` (any case), or 0.
size_t WebSchemeLength(std::string_view url) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    // Keeps url[i] within bounds for addresses shorter than the scheme.
    if (url.size() < scheme.size()) continue;
    bool same = true;
    for (size_t i = 0; i < scheme.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(url[i])) == scheme[i];
    if (same) return scheme.size();
  }
  return 0;
}

}  // namespace

bool PlatformInterface::IsWebAddress(std::string_view url) {
  const size_t scheme = WebSchemeLength(url);
  if (scheme == 0) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  const size_t hostEnd = url.find_first_of("/?#", scheme);
  const std::string_view authority = url.substr(scheme, hostEnd == std::string_view::npos ? std::string_view::npos : hostEnd - scheme);
  // The host is what follows any user information and precedes any port.
  const size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  return !host.empty() && host.front() != ':';
}

std::string PlatformInterface::WebAddressOrigin(std::string_view url) {
  const size_t scheme = WebSchemeLength(url);
  if (scheme == 0) return "(not a web address)";
  const size_t end = url.find_first_of("/?#", scheme);
  std::string_view origin = url.substr(0, end);
  // User information (name:password@) stays out of the log.
  if (const size_t at = origin.rfind('@'); at != std::string_view::npos && at >= scheme)
    return std::string(origin.substr(0, scheme)) + std::string(origin.substr(at + 1));
  return std::string(origin);
}

void PlatformInterface::OpenURL(const std::string& url) {
  if (!IsWebAddress(url)) {
    engine::Debug::LogWarning("[PlatformInterface] OpenURL refused: not an http or https address");
    return;
  }
  engine::Debug::Log("[PlatformInterface] OpenURL: nothing opens web pages here, not opened: " + WebAddressOrigin(url));
}

PlatformInterface& PlatformInterface::Instance() {
  if (!Slot()) Slot() = MakePlatformInterface();
  return *Slot();
}

// The previous bridge is destroyed here, so references obtained earlier from Instance() become
// invalid.
void PlatformInterface::SetInstance(std::unique_ptr<PlatformInterface> instance) { Slot() = std::move(instance); }

std::string PlatformInterface::GenerateUUID() {
  static std::random_device device;
  static std::mt19937_64 rng(device());
  uint64_t hi = rng(), lo = rng();
  // 32 hex digits, 4 hyphens and the terminator make 37. `hi` supplies the first three groups and
  // `lo` the last two: a `hi` of 0x0123456789abcdef prints as "01234567-89ab-cdef".
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xffff), static_cast<unsigned>(hi & 0xffff),
                static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xffffffffffffULL));
  return text;
}

std::string PlatformInterface::GetVendorID() { return engine::Application::deviceUniqueIdentifier(); }
std::string PlatformInterface::GetDeviceModel() { return engine::Application::deviceModel(); }
std::string PlatformInterface::GetOSName() { return engine::Application::operatingSystem(); }
std::string PlatformInterface::GetOSVersion() { return engine::Application::operatingSystem(); }
std::string PlatformInterface::GetPackageName() { return engine::Application::identifier(); }
bool PlatformInterface::IsNotificationsEnabled() {
  // Instance() may have to create the manager in the current world, so it must not be reached
  // without one.
  if (!engine::World::HasCurrent()) return false;
  return NotificationManager::Instance()->IsNotificationsEnabled();
}

std::string PlatformInterface::GetAndroidDeviceID() { return engine::Application::deviceUniqueIdentifier(); }

}  // namespace Vantix
