// HelpDeskManager: the customer-help desk. Init starts the help-desk SDK in
// the game's language with the application key, domain and id of the
// settings ("helpdesk.app_key", "helpdesk.domain", "helpdesk.app_id"; never
// logged); UpdateLang keeps the desk's language in step with the game's;
// UpdateUserInfo registers the player and starts following the unread count,
// raised as OnMessageCountArrived (the services hub queues it for the
// scripts); ShowFAQ opens the FAQ, or the conversation while messages wait.
// Thread: main thread. The SDK calls back on its own thread; the initialised
// flag and the count are handed to the main thread before anything sees them.
// Ownership: one manager for the process, created on first use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "services/event_args.h"
#include "services/language.h"
#include "services/main_thread_event.h"

namespace Vantix {

class HelpDeskManager {
 public:
  static HelpDeskManager& Instance();

  static inline std::string HelpDeskAppKey;
  static inline std::string HelpDeskDomain;
  static inline std::string HelpDeskAppId;
  // The language model's current language; the host installs it. Unset: EN_US.
  static inline std::function<Language()> CurrentLanguage;

  static std::string LangConvert(Language language);

  // Starts the SDK once; later calls do nothing.
  void Init();
  bool IsStarted() const { return started_; }
  void UpdateLang(Language lang);
  void UpdateUserInfo(const std::string& uid, const std::string& userName, const std::vector<std::string>& tags,
                      const std::map<std::string, std::string>& customData);
  void ShowFAQ();

  ServiceEvent<HelpMessageEventArgs> OnMessageCountArrived;
  int32_t messageCount = 0;
  bool isInited = false;

 private:
  HelpDeskManager();
  void OnCount(int count);
  bool started_ = false;
};

}  // namespace Vantix
