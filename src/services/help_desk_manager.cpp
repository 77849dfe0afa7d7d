/*
 * Wraps the help-desk SDK and keeps the unread count that decides what ShowFAQ opens. Init fills
 * in the settings and starts the SDK once; UpdateUserInfo then registers the player and starts
 * polling. Both SDK callbacks post to the main thread, so isInited, messageCount and the event are
 * touched there without a lock.
 */
#include "services/help_desk_manager.h"

#include <algorithm>
#include <cctype>

#include "engine/debug.h"
#include "engine/format.h"
#include "engine/main_thread.h"
#include "platform/sdk/helpdesk.h"
#include "platform/settings.h"

namespace Vantix {
namespace {

// Indexed by the numeric value of Language, so the order must match the enumerators.
constexpr const char* kLanguageNames[] = {"ZH_TW", "EN_US", "ES", "FR", "DE", "KO", "JA", "PT", "IT"};

// A setting's value when the shared field was not set by the code.
void FillFromSettings(std::string& field, const char* key) {
  // A value assigned before Init wins over the setting.
  if (field.empty()) field = platform::Settings::Current().GetString(key);
}

}  // namespace

HelpDeskManager& HelpDeskManager::Instance() {
  static HelpDeskManager* instance = new HelpDeskManager();  // the SDK may call back during exit
  return *instance;
}

HelpDeskManager::HelpDeskManager() {
  OnMessageCountArrived.Add([](std::shared_ptr<HelpMessageEventArgs>) {});
}

// The first two languages are answered directly because lower-casing their names would give
// "zh_tw" and "en_us". The others become the lower-cased table entry, "ES" giving "es", and a
// value beyond the table falls back to "en".
std::string HelpDeskManager::LangConvert(Language language) {
  switch (language) {
    case Language::ZH_TW: return "zh_TW";
    case Language::EN_US: return "en";
    default: break;
  }
  const auto index = static_cast<size_t>(language);
  if (index >= std::size(kLanguageNames)) return "en";
  std::string code = kLanguageNames[index];
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
  return code;
}

void HelpDeskManager::Init() {
  if (started_) return;
  // Set before the SDK answers, so a second Init is ignored even while isInited is still false.
  started_ = true;
  FillFromSettings(HelpDeskAppKey, "helpdesk.app_key");
  FillFromSettings(HelpDeskDomain, "helpdesk.domain");
  FillFromSettings(HelpDeskAppId, "helpdesk.app_id");
  const Language language = CurrentLanguage ? CurrentLanguage() : Language::EN_US;
  sdk::helpdesk::Init(HelpDeskAppKey, HelpDeskDomain, HelpDeskAppId, LangConvert(language), [] {
    engine::MainThread::Post([] {
      HelpDeskManager::Instance().isInited = true;
      engine::Debug::Log("[HelpDeskManager] help desk initialised");
    });
  });
}

void HelpDeskManager::UpdateLang(Language lang) { sdk::helpdesk::SetLanguage(LangConvert(lang)); }

void HelpDeskManager::UpdateUserInfo(const std::string& uid, const std::string& userName, const std::vector<std::string>& tags,
                                     const std::map<std::string, std::string>& customData) {
  sdk::helpdesk::UpdateUser(uid, userName, tags, customData);
  sdk::helpdesk::StartPollingUnreadCount([](int count) {
    engine::MainThread::Post([count] { HelpDeskManager::Instance().OnCount(count); });
  });
}

void HelpDeskManager::OnCount(int count) {
  engine::Debug::Log(engine::Format("[HelpDeskManager] unread messages: {0}", count));
  // Stored before the event is raised, so a handler that reads messageCount or calls ShowFAQ sees
  // the new count.
  messageCount = count;
  auto e = std::make_shared<HelpMessageEventArgs>();
  e->Count = count;
  OnMessageCountArrived.Invoke(std::move(e));
}

void HelpDeskManager::ShowFAQ() {
  if (messageCount <= 0) {
    sdk::helpdesk::ShowAllFAQSections(true);
    return;
  }
  // Opening the conversation counts as reading the messages: the next ShowFAQ shows the FAQ unless
  // a new count above 0 has arrived by then.
  messageCount = 0;
  sdk::helpdesk::ShowConversation("WELCOME TO BRISKELL CUSTOMER SUPPORT CENTER!", "human");
}

}  // namespace Vantix
