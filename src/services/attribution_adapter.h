// The two attribution services. AttributionAdapter reads the install's
// attribution from the attribution SDK (started by start-up) and tracks
// events, some with the player's id, the server time and the first-open time
// attached; ConversionAttributionAdapter does the same for the second
// attribution SDK and keeps the attribution and conversion dictionaries it
// was last handed. Outside the abroad build every AttributionAdapter query
// answers empty text and nothing is tracked.
// Thread: main thread. SDK failures are logged and swallowed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace sdk::attribution { struct Config; }

namespace Vantix {

class AttributionAdapter {
 public:
  // Starts the attribution SDK (start-up); a refused configuration is logged.
  static void Start(const sdk::attribution::Config& config);

  static std::string GetNetworkName();
  static std::string GetTrackerName();
  static std::string GetAdid();
  static void TrackEvent(const std::string& strEvent);
  static void TrackEventWithUidAndTime(const std::string& strEvent, const std::string& userid, int64_t serverTimeInS,
                                       bool withOpenTime);
  static bool IsEditor() { return false; }

  // Whether this is the abroad build; the host installs the start-up's rule.
  // Unset: the device bridge's channel is an abroad one.
  static inline std::function<bool()> IsAbroadVersion;
  // The player-preferences key of the first-open time; the host installs
  // the start-up's key. Unset: "FirstOpenTime".
  static inline std::function<std::string()> FirstOpenTimeKey;
  // Forgets the reused event (tests).
  static void ResetTrackEvent();
};

class ConversionAttributionAdapter {
 public:
  // A dictionary value as the SDK hands it over: text, a number or a flag.
  using Value = std::variant<std::string, double, bool>;
  using Dict = std::map<std::string, Value>;

  static std::string GetNetworkName() { return {}; }
  static void SetCuid(const std::string& uid);
  static std::string GetPid();
  static std::string GetTrackerName();
  static void SetConversionDict(std::optional<Dict> dict);
  static void SetAttribution(std::optional<Dict> attr);
  static std::string GetAttributionId();
  static void TrackEvent(const std::string& strEvent);
  static void TrackEventWithUidAndTime(const std::string& strEvent, const std::string& userid, int64_t serverTimeInS,
                                       bool withOpenTime);
};

}  // namespace Vantix
