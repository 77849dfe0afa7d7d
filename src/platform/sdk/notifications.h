// The device's notification service, as the host uses it. The build links one
// implementation: on this system the stand-in (notifications_standin.cpp),
// which keeps the schedule in <data>/sdk/notifications.json (so a schedule
// outlives the run) and shows what falls due when the host's clock is handed
// to FireDue while the host runs. A shown notification is a log line
// "[Notification] <title>: <body>" (channel, icons in the record file).
// Thread: main thread.
// Failure: calls before Initialize throw sdk::notifications::Error.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sdk::notifications {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Style { Popup, Silent };
enum class Visibility { Public, Private, Secret };

struct Channel {
  std::string id;
  std::string name;
  std::string description;
  bool showsBadge = true;
  bool enableLights = false;
  bool enableVibration = true;
  bool highPriority = false;
  Style style = Style::Popup;
  Visibility visibility = Visibility::Public;
  std::vector<int64_t> vibrationPattern;  // none: the device's default
};

struct Notification {
  int id = 0;               // set by Schedule
  std::string channelId;    // empty: the first channel
  std::string title;
  std::string body;
  int64_t deliveryTime = 0;  // seconds since 1970-01-01 UTC
  std::string largeIcon;
  std::string smallIcon;
  bool autoCancel = true;
};

void Initialize(const std::vector<Channel>& channels);
bool IsInitialized();
std::vector<Channel> Channels();
// A new notification to fill in; none when the service is not initialised.
std::optional<Notification> CreateNotification();
// Schedules it and returns its id.
int Schedule(Notification notification);
void CancelAllScheduledNotifications();
void DismissAllDisplayedNotifications();
std::vector<Notification> Pending();
std::vector<Notification> Displayed();
// Shows, once each, the scheduled notifications due at `now` (seconds since
// 1970 UTC) and takes them off the schedule; returns how many it showed.
int FireDue(int64_t now);

// Stand-in only: forgets channels, schedule and what was shown (tests);
// makes the next Schedule fail.
void ResetStandIn();
void StandInFailNextSchedule(const std::string& message);
std::string SchedulePath();

}  // namespace sdk::notifications
