// The customer-help SDK, as the host uses it. The build links one
// implementation: on this system the stand-in (helpdesk_standin.cpp), which
// initialises and pushes unread-message counts from its own thread
// "helpdesk" and records what it is asked to <data>/sdk/helpdesk.log. The
// application key and id are settings passed to Init; they are never written.
// Thread: any thread may call; the callbacks run on the SDK's thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sdk::helpdesk {

void Init(const std::string& appKey, const std::string& domain, const std::string& appId, const std::string& language,
          std::function<void()> onInitialised);
void SetLanguage(const std::string& language);
void UpdateUser(const std::string& userId, const std::string& userName, const std::vector<std::string>& tags,
                const std::map<std::string, std::string>& customData);
// Starts following the unread count; `onCount` gets each count the desk reports.
void StartPollingUnreadCount(std::function<void(int)> onCount);
void ShowAllFAQSections(bool showConversationAlways);
void ShowConversation(const std::string& welcomeMessage, const std::string& intent);

// Stand-in only (tests and the demo): the desk reports `count` unread
// messages to whoever polls; the language it was last given; what it showed
// last ("faq" or "conversation: <welcome>"); waits for its thread.
void StandInPushUnreadCount(int count);
std::string StandInLanguage();
std::string StandInLastShown();
bool WaitIdle(int timeoutMs = 5000);
void ResetStandIn();

}  // namespace sdk::helpdesk
