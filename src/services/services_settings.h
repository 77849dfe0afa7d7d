// The settings of the platform services, checked at start before anything
// reads them. Thread: main thread. Throws platform::SettingsError naming the
// key of the first value of the wrong type or out of its range; absent values are fine.
//   ads.rewarded_unit_id   text: the advertising SDK's rewarded ad unit
//   ads.standin.*          the stand-in SDK's script of outcomes
//   platform.java_side     bool: the device bridge over the Java side
//   java.class_path        text: the Java side's class path
//   social.app_id, social.client_token       the social sign-in SDK's identifiers
//   social.standin.*       the stand-in sign-in's outcome ("login": signed_in, cancelled,
//                          error, empty or none), "profile", "delay_ms"
//   analytics.api_key      the analytics SDK's key
//   helpdesk.app_key, helpdesk.domain, helpdesk.app_id   the help desk's application
#pragma once

namespace Vantix {

void ValidateServicesSettings();

}  // namespace Vantix
