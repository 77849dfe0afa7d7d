#include "services/platform_interface.h"

#include <cstdio>
#include <random>

#include "engine/application.h"
#include "engine/world.h"
#include "services/notification_manager.h"

namespace Vantix {
namespace {
std::unique_ptr<PlatformInterface>& Slot() {
  static std::unique_ptr<PlatformInterface> instance;
  return instance;
}
}  // namespace

PlatformInterface& PlatformInterface::Instance() {
  if (!Slot()) Slot() = MakePlatformInterface();
  return *Slot();
}

void PlatformInterface::SetInstance(std::unique_ptr<PlatformInterface> instance) { Slot() = std::move(instance); }

std::string PlatformInterface::GenerateUUID() {
  static std::random_device device;
  static std::mt19937_64 rng(device());
  uint64_t hi = rng(), lo = rng();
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
  if (!engine::World::HasCurrent()) return false;
  return NotificationManager::Instance()->IsNotificationsEnabled();
}

std::string PlatformInterface::GetAndroidDeviceID() { return engine::Application::deviceUniqueIdentifier(); }

}  // namespace Vantix
