#include "services/services_settings.h"

#include "platform/sdk/social.h"
#include "platform/settings.h"

namespace Vantix {

void ValidateServicesSettings() {
  const platform::Settings& s = platform::Settings::Current();
  s.OptionalString("ads.rewarded_unit_id");
  s.OptionalBool("platform.java_side");
  s.OptionalString("java.class_path");
  for (const char* key : {"ads.standin.fail_next_loads", "ads.standin.revenue_micros", "ads.standin.init_delay_ms",
                          "ads.standin.load_delay_ms", "ads.standin.show_delay_ms"}) {
    if (std::optional<int64_t> value = s.OptionalInt(key); value && *value < 0) s.Refuse(key, "must not be negative");
  }
  for (const char* key : {"ads.standin.fail_next_show", "ads.standin.close_before_reward"}) s.OptionalBool(key);
  for (const char* key : {"ads.standin.currency", "ads.standin.network"}) s.OptionalString(key);
  for (const char* key : {"social.app_id", "social.client_token", "social.standin.login", "social.standin.profile",
                          "analytics.api_key", "helpdesk.app_key", "helpdesk.domain", "helpdesk.app_id"})
    s.OptionalString(key);
  if (std::optional<std::string> login = s.OptionalString("social.standin.login");
      login && !sdk::social::StandInOutcomeNamed(*login))
    s.Refuse("social.standin.login", "must be \"signed_in\", \"cancelled\", \"error\", \"empty\" or \"none\"");
  if (std::optional<int64_t> delay = s.OptionalInt("social.standin.delay_ms"); delay && *delay < 0)
    s.Refuse("social.standin.delay_ms", "must not be negative");
  if (const rapidjson::Value* amount = s.Find("ads.standin.reward_amount"); amount && !amount->IsNumber())
    s.Refuse("ads.standin.reward_amount", "must be a number");
}

}  // namespace Vantix
