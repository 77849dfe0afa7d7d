/*
 * Creates the manager component on demand and turns script requests into notifications held by the
 * service. Instance() makes the scene object, remembers the component in g_instance and then
 * registers the channels. Scheduling computes an absolute delivery time from Now(), and Update
 * passes the same clock to the service, so an installed Clock moves both together. Failures while
 * starting, scheduling or cancelling end as log lines.
 */
#include "services/notification_manager.h"

#include <chrono>
#include <ctime>
#include <exception>

#include "engine/debug.h"
#include "engine/routine.h"
#include "engine/world.h"
#include "platform/sdk/notifications.h"

namespace Vantix {
namespace {

engine::Ref<NotificationManager> g_instance;

// Both channels share these presentation settings; only the id, name and description differ.
sdk::notifications::Channel MakeChannel(const std::string& id, const char* name, const char* description) {
  sdk::notifications::Channel c;
  c.id = id;
  c.name = name;
  c.description = description;
  c.showsBadge = true;
  c.enableLights = false;
  c.enableVibration = true;
  c.highPriority = false;
  c.style = sdk::notifications::Style::Popup;
  c.visibility = sdk::notifications::Visibility::Public;
  return c;
}

// Formats seconds since 1970 in the device's time zone, for the log only; the service receives the
// number itself. The text takes 19 characters plus the terminator for a four-digit year, so 32
// bytes are enough.
std::string LocalTimeText(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

engine::Routine WaitOneFrame() { co_await engine::NextFrame{}; }

}  // namespace

int64_t NotificationManager::Now() {
  if (Clock) return Clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool NotificationManager::Exists() { return g_instance.Get() != nullptr; }

NotificationManager* NotificationManager::Instance() {
  if (NotificationManager* existing = g_instance.Get()) return existing;
  engine::World& world = engine::World::Current();
  engine::SceneObject* holder = world.CreateObject("NotificationManager");
  world.MarkSurvivesSceneLoads(holder);
  NotificationManager* created = holder->AddComponent<NotificationManager>();
  // Stored before the service starts: when Initialize fails, the manager stays, and later calls
  // return it without setting up the channels again.
  g_instance = created;
  try {
    sdk::notifications::Initialize({MakeChannel(DefaultChannelId, "Default", "Generic notifications"),
                                    MakeChannel(NewsChannelId, "News", "News and promotions notifications")});
  } catch (const std::exception& e) {
    engine::Debug::LogError(std::string("[NotificationManager] the notification service did not start: ") + e.what());
  }
  return created;
}

void NotificationManager::ScheduleNotifi(const std::string& title, const std::string& content, int64_t seconds) {
  if (seconds < 0) {
    engine::Debug::LogWarning("[NotificationManager] a delay of " + std::to_string(seconds) +
                              " seconds is negative; \"" + title + "\" is scheduled for now");
    seconds = 0;
  }
  // Checked before the addition below, so a huge delay cannot overflow it. The limit is 366 * 24 *
  // 3600 = 31622400: that delay is still accepted, 31622401 is refused.
  if (seconds > kMaxDelaySeconds) {
    engine::Debug::LogWarning("[NotificationManager] a delay of " + std::to_string(seconds) + " seconds is past the " +
                              std::to_string(kMaxDelaySeconds) + " seconds (366 days) a notification may wait; \"" +
                              title + "\" is not scheduled");
    return;
  }
  try {
    const int64_t delivery = Now() + seconds;
    engine::Debug::Log("[NotificationManager] delivery time: " + LocalTimeText(delivery));
    std::optional<sdk::notifications::Notification> n = sdk::notifications::CreateNotification();
    // Without a notification object the call ends quietly, with only the delivery time logged.
    if (!n) return;
    n->title = title;
    n->body = content;
    n->deliveryTime = delivery;
    n->largeIcon = "notification";
    n->smallIcon = "small";
    n->autoCancel = false;
    engine::Debug::Log("[NotificationManager] scheduling: " + title);
    sdk::notifications::Schedule(*n);
    engine::Debug::Log("[NotificationManager] scheduled: " + title);
  } catch (const std::exception& e) {
    engine::Debug::LogWarning(std::string("[NotificationManager] ScheduleNotifi failed: ") + e.what());
  }
}

void NotificationManager::CancelAllNotifi() {
  try {
    // Waiting notifications go first, then those already shown; an exception from the first step
    // skips the second.
    sdk::notifications::CancelAllScheduledNotifications();
    sdk::notifications::DismissAllDisplayedNotifications();
  } catch (const std::exception& e) {
    engine::Debug::LogWarning(std::string("[NotificationManager] CancelAllNotifi failed: ") + e.what());
  }
}

void NotificationManager::RequestAuthorization(std::function<void()>) { StartRoutine(WaitOneFrame()); }

void NotificationManager::Update() { sdk::notifications::FireDue(Now()); }

}  // namespace Vantix
