// The platform event payloads that services raise and the hub hands to
// scripts. Plain records: every field is readable and writable by scripts;
// fields the producer never sets stay empty (none, 0 or false).
// Thread: a payload is filled by its producer, then only read or written on
// the main thread once the hub delivers it.
#pragma once

#include <cstdint>
#include <string>

#include "services/event_queue.h"

namespace Vantix {

struct LoginEventArgs : QueuedPayload<LoginEventArgs> {
  bool Result = false;  // signed in
  std::string UserId;
  std::string AccessToken;
  std::string Name;
  std::string Email;
  std::string AuthCode;
  std::string Picture;    // the profile picture's JSON
  std::string RawResult;  // the raw response
  std::string Log;        // a human-readable account of what happened
};

struct AdReadyEventArgs : QueuedPayload<AdReadyEventArgs> {
  bool Ready = false;  // a rewarded ad finished loading
};

struct AdCloseEventArgs : QueuedPayload<AdCloseEventArgs> {
  int32_t Reward = 0;  // an RVShowStatus value
  std::string Message;
};

struct AdEarnedEventArgs : QueuedPayload<AdEarnedEventArgs> {
  std::string currency;
  double revenue = 0;
  std::string network;
  std::string country;
  double ltv = 0;
  std::string data;
};

struct HelpMessageEventArgs : QueuedPayload<HelpMessageEventArgs> {
  int32_t Count = 0;  // unread help-desk messages
};

struct InstallReferrerEvent : QueuedPayload<InstallReferrerEvent> {
  int32_t Code = 0;  // the platform's response code
  std::string Data;  // the referrer data
};

}  // namespace Vantix
