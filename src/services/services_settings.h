// The settings of the platform services, checked at start before anything
// reads them. Thread: main thread. Throws platform::SettingsError naming the
// key of the first value of the wrong type; absent values are fine.
//   ads.rewarded_unit_id   text: the advertising SDK's rewarded ad unit
//   ads.standin.*          the stand-in SDK's script of outcomes
//   platform.java_side     bool: the device bridge over the Java side
//   java.class_path        text: the Java side's class path
#pragma once

namespace Vantix {

void ValidateServicesSettings();

}  // namespace Vantix
