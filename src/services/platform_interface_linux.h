// PlatformInterfaceLinux: the device bridge of a Linux build. It keeps the
// base answers where Linux has nothing to say (identifiers of a phone, carrier
// codes, notch, notifications, store review) and answers with real figures
// where a user of a Linux build expects them:
//   GetLocale / GetCountry / GetCurrentLanguage  the locale of the environment
//       (LC_ALL, LC_MESSAGES, LANG: "de_DE.UTF-8" gives "de_DE" and "DE");
//       the base answers when it is unset, "C" or "POSIX"
//   GetOSName / GetOSVersion  "Linux" and the kernel release (uname)
//   GetMemoryUsed  the process's resident set, in bytes
//   GetRemainingDiskSpaceInBytes / GetTotalDiskSpaceInBytes  the file system
//       of the writable data folder (space available to this user / its size)
//   GetAppDataSize  the bytes of every file under the writable data folder
//   OpenURL  an http or https address goes to xdg-open (started directly,
//       without a shell) when a desktop session is there (DISPLAY or
//       WAYLAND_DISPLAY set); without one, or when xdg-open cannot be started,
//       a log line says it was not opened
// Thread: main thread, like the base. A figure that cannot be read is 0.
#pragma once

#include "services/platform_interface.h"

namespace Vantix {

class PlatformInterfaceLinux : public PlatformInterface {
 public:
  std::string GetLocale() override;
  std::string GetCountry() override;
  std::string GetCurrentLanguage() override;
  std::string GetOSName() override;
  std::string GetOSVersion() override;
  int64_t GetMemoryUsed() override;
  int64_t GetRemainingDiskSpaceInBytes() override;
  int64_t GetTotalDiskSpaceInBytes() override;
  int64_t GetAppDataSize() override;
  void OpenURL(const std::string& url) override;

  // Whether a graphical session is there to show a web page in.
  static bool HasDesktop();

  // "de_DE.UTF-8@euro" -> "de_DE"; empty for an unset, "C" or "POSIX" locale.
  static std::string LocaleFromEnvironment();
};

}  // namespace Vantix
