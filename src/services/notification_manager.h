// NotificationManager: local notifications through the device's notification
// service. Creation sets up the two channels ("Vorle" and "news_push") once;
// scripts schedule a notification some seconds ahead or cancel all of them.
// The component also hands the host's clock to the service each frame, so a
// notification falls due while the host runs.
// Thread: main thread. Errors of the service are logged and swallowed.
// Ownership: the manager lives on its scene object "NotificationManager",
// which survives scene loads; the schedule lives in the service's file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/object.h"
#include "engine/scene_object.h"

namespace Vantix {

class NotificationManager : public engine::Component {
 public:
  static inline const std::string DefaultChannelId = "Vorle";
  static inline const std::string NewsChannelId = "news_push";

  // The local clock, seconds since 1970 UTC; empty means the system clock.
  static inline std::function<int64_t()> Clock;

  static NotificationManager* Instance();
  static bool Exists();

  // The longest delay scheduled: a notification meant more than a year ahead
  // is a script's mistake (math.maxinteger as "never"), and refusing it keeps
  // the delivery time from overflowing into the past.
  static constexpr int64_t kMaxDelaySeconds = 366LL * 24 * 3600;

  // A negative delay schedules for now, a delay past kMaxDelaySeconds is
  // refused; either is said in a warning line.
  void ScheduleNotifi(const std::string& title, const std::string& content, int64_t seconds);
  void CancelAllNotifi();
  // Waits one frame and ends; nothing is requested and `callback` is never called.
  void RequestAuthorization(std::function<void()> callback);
  bool IsNotificationsEnabled() { return false; }

  // Shows what fell due since the last frame.
  void Update() override;

  static int64_t Now();
};

}  // namespace Vantix
