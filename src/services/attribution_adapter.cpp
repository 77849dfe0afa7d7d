/*
 * Both adapters turn SDK exceptions into log lines, so a caller sees empty text or no effect
 * instead of a throw. The first adapter asks Abroad() before each query or tracked event and runs
 * its SDK calls through Guarded; the second has no such gate and uses Swallowed. State lives in
 * file-level optionals: one event reused between calls to TrackEventWithUidAndTime, and the
 * dictionaries handed to the second adapter, which Text reads for GetPid and GetTrackerName.
 * SetConversionDict must therefore come before those two for them to return anything useful.
 */
#include "services/attribution_adapter.h"

#include <exception>

#include "engine/debug.h"
#include "engine/format.h"
#include "engine/player_prefs.h"
#include "platform/sdk/attribution.h"
#include "services/platform_interface.h"

namespace Vantix {
namespace {

using engine::Debug;

// Kept between calls together with its parameter list, which is why TrackEventWithUidAndTime has
// to overwrite the old values each time.
std::optional<sdk::attribution::Event> g_trackEvent;
std::optional<ConversionAttributionAdapter::Dict> g_attribution;
std::optional<ConversionAttributionAdapter::Dict> g_conversion;

// An installed rule decides alone; the channel is consulted only when none is set.
bool Abroad() {
  if (AttributionAdapter::IsAbroadVersion) return AttributionAdapter::IsAbroadVersion();
  const int channel = PlatformInterface::Instance().GetChannel();
  return channel == Channels::GOOGLEPLAY || channel == Channels::IOS_GLOBAL;
}

// A time that was never stored is reported as "0", not as empty text.
std::string FirstOpenTime() {
  const std::string key = AttributionAdapter::FirstOpenTimeKey ? AttributionAdapter::FirstOpenTimeKey() : "FirstOpenTime";
  return std::to_string(engine::PlayerPrefs::GetInt(key, 0));
}

// Runs an SDK query; a failure is a warning naming the operation, and empty text.
template <class Query>
std::string Guarded(const char* operation, Query query) {
  try {
    return query();
  } catch (const std::exception& e) {
    Debug::LogWarning(engine::Format("[AttributionAdapter] {0} failed: {1}", operation, e.what()));
    return {};
  }
}

// A missing dictionary or key gives empty text silently, since both are ordinary before conversion
// data arrives; a number or flag where text is expected is logged as an error and also gives empty
// text.
std::string Text(const std::optional<ConversionAttributionAdapter::Dict>& dict, const std::string& key) {
  if (!dict) return {};
  auto it = dict->find(key);
  if (it == dict->end()) return {};
  if (const std::string* text = std::get_if<std::string>(&it->second)) return *text;
  Debug::LogError("[ConversionAttributionAdapter] the value of " + key + " is not text");
  return {};
}

// The counterpart of Guarded for calls without a result; it logs an error where Guarded logs a
// warning.
template <class Call>
void Swallowed(const char* operation, Call call) {
  try {
    call();
  } catch (const std::exception& e) {
    Debug::LogError(engine::Format("[ConversionAttributionAdapter] {0} failed: {1}", operation, e.what()));
  }
}

}  // namespace

void AttributionAdapter::Start(const sdk::attribution::Config& config) {
  try {
    sdk::attribution::Start(config);
    Debug::Log(engine::Format("[AttributionAdapter] started ({0}, log level {1})", config.sandbox ? "sandbox" : "production",
                              config.verboseLog ? "verbose" : "info"));
  } catch (const std::exception& e) {
    Debug::LogWarning(std::string("[AttributionAdapter] the attribution SDK did not start: ") + e.what());
  }
}

std::string AttributionAdapter::GetNetworkName() {
  if (!Abroad()) return {};
  return Guarded("GetNetworkName", [] {
    auto attribution = sdk::attribution::GetAttribution();
    // A null attribution is an ordinary answer, giving empty text without a warning.
    return attribution ? attribution->networkName : std::string();
  });
}

std::string AttributionAdapter::GetTrackerName() {
  if (!Abroad()) return {};
  return Guarded("GetTrackerName", [] {
    auto attribution = sdk::attribution::GetAttribution();
    return attribution ? attribution->trackerName : std::string();
  });
}

std::string AttributionAdapter::GetAdid() {
  if (!Abroad()) return {};
  return Guarded("GetAdid", [] { return sdk::attribution::GetAdid(); });
}

void AttributionAdapter::TrackEvent(const std::string& strEvent) {
  if (!Abroad()) return;
  Guarded("TrackEvent", [&] {
    sdk::attribution::Event event;
    event.token = strEvent;
    sdk::attribution::TrackEvent(event);
    return std::string();
  });
}

void AttributionAdapter::TrackEventWithUidAndTime(const std::string& strEvent, const std::string& userid,
                                                  int64_t serverTimeInS, bool withOpenTime) {
  if (!Abroad()) return;
  Guarded("TrackEventWithUidAndTime", [&] {
    if (!g_trackEvent) g_trackEvent.emplace();
    sdk::attribution::Event& event = *g_trackEvent;
    event.token = strEvent;
    std::vector<std::string>& params = event.callbackParameters;
    // The list is flat, with keys at even and values at odd positions, so its size halved is the
    // number of pairs: 3 without the first-open time, 4 with it.
    const size_t count = params.size() / 2;
    // A new or reset event has 0 pairs and is filled here. The order of these additions fixes the
    // positions the other branch writes to, so the two must change together.
    if (count != 3 && count != 4) {
      params.clear();
      event.AddCallbackParameter("af_customer_user_id", userid);
      event.AddCallbackParameter("service_time", std::to_string(serverTimeInS));
      event.AddCallbackParameter("attribution_uid", sdk::attribution::GetAdid());
      if (withOpenTime) event.AddCallbackParameter("first_open_time", FirstOpenTime());
    } else {
      // Only the values at 1 and 3 change; the keys, and the attribution id at 5, stay from when
      // the list was built.
      params[1] = userid;
      params[3] = std::to_string(serverTimeInS);
      if (!withOpenTime) {
        // Cuts 4 pairs (8 entries) to 3, so an open time from an earlier call is not sent; with 3
        // pairs it changes nothing.
        params.resize(6);
      } else if (count == 4) {
        params[7] = FirstOpenTime();
      } else {
        // Grows 3 pairs to 4, putting the time at position 7, where later calls overwrite it.
        event.AddCallbackParameter("first_open_time", FirstOpenTime());
      }
    }
    sdk::attribution::TrackEvent(event);
    return std::string();
  });
}

void AttributionAdapter::ResetTrackEvent() { g_trackEvent.reset(); }

void ConversionAttributionAdapter::SetCuid(const std::string& uid) {
  Swallowed("SetCuid", [&] { sdk::conversion::SetCustomerUserId(uid); });
}

std::string ConversionAttributionAdapter::GetPid() { return Text(g_conversion, "media_source"); }

std::string ConversionAttributionAdapter::GetTrackerName() {
  // Missing parts stay as empty fields, so the separators are constant: media source "a" and
  // campaign "b" alone give "a::b::::".
  return engine::Format("{0}::{1}::{2}::{3}", GetPid(), Text(g_conversion, "campaign"), Text(g_conversion, "af_siteid"),
                        Text(g_conversion, "afad"));
}

// Passing no dictionary clears the old one, after which GetPid is empty and GetTrackerName is
// "::::::".
void ConversionAttributionAdapter::SetConversionDict(std::optional<Dict> dict) { g_conversion = std::move(dict); }
void ConversionAttributionAdapter::SetAttribution(std::optional<Dict> attr) { g_attribution = std::move(attr); }

std::string ConversionAttributionAdapter::GetAttributionId() {
  std::string id;
  // If the SDK throws, the assignment never happens and id is returned empty.
  Swallowed("GetAttributionId", [&] { id = sdk::conversion::GetDeviceId(); });
  return id;
}

void ConversionAttributionAdapter::TrackEvent(const std::string& strEvent) {
  Swallowed("TrackEvent", [&] { sdk::conversion::TrackEvent(strEvent, {}); });
}

void ConversionAttributionAdapter::TrackEventWithUidAndTime(const std::string& strEvent, const std::string& userid,
                                                            int64_t serverTimeInS, bool) {
  Swallowed("TrackEventWithUidAndTime", [&] {
    sdk::conversion::TrackEvent(strEvent, {{"af_customer_user_id", userid}, {"service_time", std::to_string(serverTimeInS)}});
  });
}

}  // namespace Vantix
