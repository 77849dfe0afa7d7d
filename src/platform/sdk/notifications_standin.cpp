// The stand-in notification service. The schedule file is read when the
// service initialises and written after every change.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/json.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/sdk/notifications.h"
#include "platform/sdk/record.h"

namespace sdk::notifications {
namespace {

// The whole service state, guarded by Mutex(). Only pending and nextId go to the schedule file;
// channels and displayed live in memory alone.
struct Service {
  bool initialized = false;
  std::vector<Channel> channels;
  std::vector<Notification> pending;
  std::vector<Notification> displayed;
  int nextId = 1;
  // Empty means no failure is armed.
  std::string failNextSchedule;
};

// Allocated once and never deleted, like the state below, so both stay usable while other statics
// are destroyed at exit.
std::mutex& Mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
Service& State() {
  static auto* service = new Service();
  return *service;
}

// Reads the state without locking, so the caller must already hold Mutex(); locking here again
// would deadlock, as std::mutex is not recursive.
void RequireInitialized(const char* operation) {
  if (!State().initialized) throw Error(std::string(operation) + ": the notification service is not initialised");
}

// Rewrites the whole file from memory. The caller holds Mutex(). Folder creation and the rename
// report through an ignored error code, so their failure does not throw.
void Save() {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("next_id");
  w.Int(State().nextId);
  w.Key("scheduled");
  w.StartArray();
  for (const Notification& n : State().pending) {
    w.StartObject();
    w.Key("id"); w.Int(n.id);
    w.Key("channel"); w.String(n.channelId.c_str());
    w.Key("title"); w.String(n.title.c_str());
    w.Key("body"); w.String(n.body.c_str());
    w.Key("delivery_time"); w.Int64(n.deliveryTime);
    w.Key("large_icon"); w.String(n.largeIcon.c_str());
    w.Key("small_icon"); w.String(n.smallIcon.c_str());
    w.Key("auto_cancel"); w.Bool(n.autoCancel);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  const std::filesystem::path path = SchedulePath();
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  // Written beside the target and then renamed over it, so a reader does not meet a half-written
  // schedule.
  const std::filesystem::path temp = path.string() + ".tmp";
  {
    // The inner scope closes and flushes the stream before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << buffer.GetString();
  }
  std::filesystem::rename(temp, path, ignored);
}

// A missing key or a value that is not a string gives an empty text. v must be a JSON object,
// which Load checks first.
std::string Text(const rapidjson::Value& v, const char* key) {
  auto it = v.FindMember(key);
  return it != v.MemberEnd() && it->value.IsString() ? it->value.GetString() : "";
}

// Appends to pending, so it must run only once per initialisation. A missing file leaves the state
// as it is.
void Load() {
  std::ifstream in(SchedulePath(), std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  rapidjson::Document doc;
  if (!platform::ParseJson(text.str(), doc) || !doc.IsObject()) {
    platform::Logger::Write(platform::LogType::Warning, "[Notification] the schedule file is unreadable; starting empty");
    return;
  }
  // Continues the numbering of the earlier run, so new ids do not repeat those already handed out.
  if (doc.HasMember("next_id") && doc["next_id"].IsInt()) State().nextId = doc["next_id"].GetInt();
  if (!doc.HasMember("scheduled") || !doc["scheduled"].IsArray()) return;
  for (const auto& v : doc["scheduled"].GetArray()) {
    // An entry without an integer id and delivery time is skipped; the others still load.
    if (!v.IsObject() || !v.HasMember("id") || !v["id"].IsInt() || !v.HasMember("delivery_time") || !v["delivery_time"].IsInt64())
      continue;
    Notification n;
    n.id = v["id"].GetInt();
    n.channelId = Text(v, "channel");
    n.title = Text(v, "title");
    n.body = Text(v, "body");
    n.deliveryTime = v["delivery_time"].GetInt64();
    n.largeIcon = Text(v, "large_icon");
    n.smallIcon = Text(v, "small_icon");
    // Only an explicit false turns it off; an absent or non-boolean value counts as true.
    n.autoCancel = !v.HasMember("auto_cancel") || !v["auto_cancel"].IsBool() || v["auto_cancel"].GetBool();
    State().pending.push_back(std::move(n));
  }
}

void Show(const Notification& n) {
  platform::Logger::Write(platform::LogType::Log, "[Notification] " + n.title + ": " + n.body);
  Record("notifications", "shown #" + std::to_string(n.id) + " on " + n.channelId + " (icons " + n.largeIcon + ", " +
                              n.smallIcon + "): " + n.title);
}

}  // namespace

// Takes no lock, so Save and Load can call it while the mutex is held.
std::string SchedulePath() {
  return (std::filesystem::path(platform::WritableDataFolder()) / "sdk" / "notifications.json").string();
}

void Initialize(const std::vector<Channel>& channels) {
  std::lock_guard lock(Mutex());
  Service& s = State();
  s.channels = channels;
  // A repeated call replaces the channels but does not read the file again, which would duplicate
  // every pending entry.
  if (!s.initialized) Load();
  s.initialized = true;
  std::string line = "channels:";
  for (const Channel& c : channels) line += " " + c.id + " (" + c.name + ")";
  Record("notifications", line);
}

bool IsInitialized() {
  std::lock_guard lock(Mutex());
  return State().initialized;
}

std::vector<Channel> Channels() {
  std::lock_guard lock(Mutex());
  return State().channels;
}

// The result is a draft with id 0; nothing is stored until it is passed to Schedule.
std::optional<Notification> CreateNotification() {
  std::lock_guard lock(Mutex());
  if (!State().initialized) return std::nullopt;
  Notification n;
  if (!State().channels.empty()) n.channelId = State().channels.front().id;
  return n;
}

int Schedule(Notification n) {
  std::lock_guard lock(Mutex());
  RequireInitialized("schedule");
  Service& s = State();
  // An armed failure is used up by one call and thrown before an id is taken, so the numbering has
  // no gap.
  if (!s.failNextSchedule.empty()) {
    std::string message = std::move(s.failNextSchedule);
    s.failNextSchedule.clear();
    throw Error(message);
  }
  n.id = s.nextId++;
  if (n.channelId.empty() && !s.channels.empty()) n.channelId = s.channels.front().id;
  Record("notifications", "scheduled #" + std::to_string(n.id) + " at " + std::to_string(n.deliveryTime) + ": " + n.title);
  s.pending.push_back(std::move(n));
  Save();
  // n has been moved into the list, so the id is read from the stored copy.
  return s.pending.back().id;
}

// nextId is kept, so ids of cancelled notifications are not given out again.
void CancelAllScheduledNotifications() {
  std::lock_guard lock(Mutex());
  RequireInitialized("cancel all");
  Record("notifications", "cancelled " + std::to_string(State().pending.size()) + " scheduled");
  State().pending.clear();
  Save();
}

void DismissAllDisplayedNotifications() {
  std::lock_guard lock(Mutex());
  RequireInitialized("dismiss all");
  // No Save is needed, because displayed is not part of the file.
  State().displayed.clear();
}

std::vector<Notification> Pending() {
  std::lock_guard lock(Mutex());
  return State().pending;
}

std::vector<Notification> Displayed() {
  std::lock_guard lock(Mutex());
  return State().displayed;
}

// Goes through pending in scheduling order, not by delivery time. With times 30, 10 and 20 and now
// at 20, it shows 10 and 20, keeps 30 and returns 2. Before Initialize it returns 0 rather than
// throwing.
int FireDue(int64_t now) {
  std::lock_guard lock(Mutex());
  Service& s = State();
  if (!s.initialized) return 0;
  int shown = 0;
  for (auto it = s.pending.begin(); it != s.pending.end();) {
    if (it->deliveryTime > now) {
      ++it;
      continue;
    }
    // Must come before the move below, which may empty the texts it prints.
    Show(*it);
    s.displayed.push_back(std::move(*it));
    // erase returns the following element, so the loop does not advance the iterator itself.
    it = s.pending.erase(it);
    ++shown;
  }
  if (shown > 0) Save();
  return shown;
}

// Clears memory only. The schedule file stays, and the next Initialize loads it again because
// initialized is false.
void ResetStandIn() {
  std::lock_guard lock(Mutex());
  State() = Service{};
}

// An empty message disarms a failure set earlier.
void StandInFailNextSchedule(const std::string& message) {
  std::lock_guard lock(Mutex());
  State().failNextSchedule = message;
}

}  // namespace sdk::notifications
