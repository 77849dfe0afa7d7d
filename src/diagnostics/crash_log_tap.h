// Start-up services that keep the last lines of the crash-reporting log for the
// crash report, and pass every call on to the services they wrap.
// Thread: main thread.
#pragma once

#include <memory>

#include "boot/forwarding_startup_services.h"
#include "diagnostics/crash_report.h"

class CrashLogTap : public ForwardingStartupServices {
 public:
  using ForwardingStartupServices::ForwardingStartupServices;
  void CrashLog(const std::string& message) override {
    crash_report::RecordLine(message);
    inner().CrashLog(message);
  }
};
