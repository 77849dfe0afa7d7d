// The stand-in customer-help SDK: initialisation and unread counts run on the
// thread "helpdesk"; a count is pushed when polling starts (the desk's
// current count) and whenever the desk is told of new messages.
#include <mutex>

#include "platform/sdk/helpdesk.h"
#include "platform/sdk/record.h"
#include "platform/sdk/serial_worker.h"

namespace sdk::helpdesk {
namespace {

// The mutex guards the language, the last shown text, the unread count and the callback; the
// worker is used without it.
struct StandInSdk {
  static StandInSdk& Get() {
    static StandInSdk* sdk = new StandInSdk();  // lives for the process, like a real SDK
    return *sdk;
  }
  SerialWorker worker{"helpdesk"};
  std::mutex mutex;
  std::string language;
  std::string lastShown;
  int unread = 0;
  std::function<void(int)> onCount;
};

// Fixes the count now but looks up the callback when the task runs, so a count goes to whoever is
// polling at delivery time.
void PushCount(int count) {
  StandInSdk& sdk = StandInSdk::Get();
  sdk.worker.Post([count] {
    std::function<void(int)> onCount;
    {
      std::lock_guard lock(StandInSdk::Get().mutex);
      // Copied so that it runs with the mutex released; the callback may then call functions such
      // as SetLanguage that lock it.
      onCount = StandInSdk::Get().onCount;
    }
    // With nobody polling, the count is dropped here. It is not lost: StandInPushUnreadCount has
    // stored it, and StartPollingUnreadCount reports the stored value.
    if (onCount) onCount(count);
  }, std::chrono::milliseconds(5));
}

}  // namespace

// The application key and id are left unnamed because they are not used, which also keeps them out
// of the record.
void Init(const std::string&, const std::string& domain, const std::string&, const std::string& language,
          std::function<void()> onInitialised) {
  StandInSdk& sdk = StandInSdk::Get();
  {
    std::lock_guard lock(sdk.mutex);
    // Stored before the callback is queued, so onInitialised already sees the new language.
    sdk.language = language;
  }
  Record("helpdesk", "init: domain " + domain + ", language " + language);
  sdk.worker.Post([done = std::move(onInitialised)] {
    if (done) done();
  }, std::chrono::milliseconds(10));
}

void SetLanguage(const std::string& language) {
  {
    std::lock_guard lock(StandInSdk::Get().mutex);
    StandInSdk::Get().language = language;
  }
  Record("helpdesk", "language: " + language);
}

void UpdateUser(const std::string& userId, const std::string& userName, const std::vector<std::string>& tags,
                const std::map<std::string, std::string>& customData) {
  // Nothing is kept in memory; the user goes only to the record. Id 7, name Ann, tag vip and
  // level=3 give "user: 7 (Ann) tags vip level=3". Tags keep their given order, custom data
  // follows key order.
  std::string line = "user: " + userId + " (" + userName + ") tags";
  for (const auto& tag : tags) line += " " + tag;
  for (const auto& [key, value] : customData) line += " " + key + "=" + value;
  Record("helpdesk", line);
}

void StartPollingUnreadCount(std::function<void(int)> onCount) {
  int unread;
  {
    std::lock_guard lock(StandInSdk::Get().mutex);
    // There is one callback: a second call replaces the first.
    StandInSdk::Get().onCount = std::move(onCount);
    // Read under the same lock that installs the callback, so a count stored by another thread at
    // this moment is not missed. It may arrive twice, once from here and once from its own push,
    // so the callback has to accept repeats.
    unread = StandInSdk::Get().unread;
  }
  Record("helpdesk", "polling the unread count");
  PushCount(unread);
}

void ShowAllFAQSections(bool showConversationAlways) {
  {
    std::lock_guard lock(StandInSdk::Get().mutex);
    StandInSdk::Get().lastShown = "faq";
  }
  Record("helpdesk", std::string("show FAQ sections, conversation entry ") + (showConversationAlways ? "always" : "when needed"));
}

void ShowConversation(const std::string& welcomeMessage, const std::string& intent) {
  {
    std::lock_guard lock(StandInSdk::Get().mutex);
    StandInSdk::Get().lastShown = "conversation: " + welcomeMessage;
  }
  Record("helpdesk", "show conversation (" + intent + "): " + welcomeMessage);
}

void StandInPushUnreadCount(int count) {
  {
    std::lock_guard lock(StandInSdk::Get().mutex);
    // The count is a total, not an increase: pushing 3 and then 2 leaves 2 unread.
    StandInSdk::Get().unread = count;
  }
  PushCount(count);
}

std::string StandInLanguage() {
  std::lock_guard lock(StandInSdk::Get().mutex);
  return StandInSdk::Get().language;
}

std::string StandInLastShown() {
  std::lock_guard lock(StandInSdk::Get().mutex);
  return StandInSdk::Get().lastShown;
}

bool WaitIdle(int timeoutMs) {
  return StandInSdk::Get().worker.WaitIdle(SerialWorker::Clock::now() + std::chrono::milliseconds(timeoutMs));
}

void ResetStandIn() {
  std::lock_guard lock(StandInSdk::Get().mutex);
  StandInSdk& sdk = StandInSdk::Get();
  sdk.language.clear();
  sdk.lastShown.clear();
  sdk.unread = 0;
  // The worker is left alone, so counts already queued still run; they find no callback and are
  // dropped unless polling has started again by then.
  sdk.onCount = nullptr;
}

}  // namespace sdk::helpdesk
