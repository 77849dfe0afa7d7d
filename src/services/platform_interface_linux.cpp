/*
 * Answers device questions from environment variables, uname, procfs and statvfs, and hands web
 * addresses to a child process. The locale, country and language getters all start from
 * LocaleFromEnvironment and turn to the base class when it gives nothing usable. Both disk figures
 * read the same FolderStats result, so they describe one file system. No answer is cached: each
 * call reads the system again, and GetAppDataSize walks the whole data folder each time.
 */
#include "services/platform_interface_linux.h"

#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/debug.h"

#include "platform/paths.h"

namespace Vantix {
namespace {

// A variable that is set but empty counts as unset, so an empty LC_ALL still lets LANG decide.
std::string FirstSetVariable(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

bool FolderStats(struct statvfs& out) {
  return statvfs(platform::WritableDataFolder().c_str(), &out) == 0;
}

}  // namespace

std::unique_ptr<PlatformInterface> MakePlatformInterface() { return std::make_unique<PlatformInterfaceLinux>(); }

std::string PlatformInterfaceLinux::LocaleFromEnvironment() {
  std::string locale = FirstSetVariable({"LC_ALL", "LC_MESSAGES", "LANG"});
  // The cut comes before the comparison so that "C.UTF-8" shrinks to "C" and counts as no locale.
  // Without a dot or at sign, find_first_of gives npos and substr keeps the whole text.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale == "C" || locale == "POSIX") return {};
  return locale;
}

std::string PlatformInterfaceLinux::GetLocale() {
  std::string locale = LocaleFromEnvironment();
  return locale.empty() ? PlatformInterface::GetLocale() : locale;
}

std::string PlatformInterfaceLinux::GetCountry() {
  std::string locale = LocaleFromEnvironment();
  size_t sep = locale.find('_');
  // Both "de" (no separator) and "de_" (separator at 2, size 3) have no country part and get the
  // base answer.
  if (sep == std::string::npos || sep + 1 >= locale.size()) return PlatformInterface::GetCountry();
  return locale.substr(sep + 1);
}

std::string PlatformInterfaceLinux::GetCurrentLanguage() {
  std::string locale = LocaleFromEnvironment();
  return locale.empty() ? PlatformInterface::GetCurrentLanguage() : locale;
}

std::string PlatformInterfaceLinux::GetOSName() { return "Linux"; }

std::string PlatformInterfaceLinux::GetOSVersion() {
  utsname u{};
  return uname(&u) == 0 ? std::string(u.release) : std::string();
}

int64_t PlatformInterfaceLinux::GetMemoryUsed() {
  // statm: total program size, then resident pages.
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  // statm counts in pages: 2500 resident pages of 4096 bytes give 10240000.
  return resident * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}

int64_t PlatformInterfaceLinux::GetRemainingDiskSpaceInBytes() {
  struct statvfs s {};
  // Block counts are in units of f_frsize, and both factors are widened before multiplying so the
  // product is computed in 64 bits.
  return FolderStats(s) ? static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize) : 0;
}

int64_t PlatformInterfaceLinux::GetTotalDiskSpaceInBytes() {
  struct statvfs s {};
  return FolderStats(s) ? static_cast<int64_t>(s.f_blocks) * static_cast<int64_t>(s.f_frsize) : 0;
}

int64_t PlatformInterfaceLinux::GetAppDataSize() {
  namespace fs = std::filesystem;
  std::error_code ec;
  int64_t total = 0;
  fs::recursive_directory_iterator it(platform::WritableDataFolder(), fs::directory_options::skip_permission_denied, ec);
  // A failure to open the folder or to step onward ends the walk, and the sum so far is returned.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Kept apart from ec so that a file vanishing during the walk is skipped without ending it.
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      auto size = it->file_size(sizeError);
      if (!sizeError) total += static_cast<int64_t>(size);
    }
  }
  return total;
}

bool PlatformInterfaceLinux::HasDesktop() { return !FirstSetVariable({"WAYLAND_DISPLAY", "DISPLAY"}).empty(); }

void PlatformInterfaceLinux::OpenURL(const std::string& url) {
  if (!IsWebAddress(url)) return PlatformInterface::OpenURL(url);  // refuses it with its log line
  const std::string origin = WebAddressOrigin(url);
  if (!HasDesktop()) {
    engine::Debug::Log("[PlatformInterface] OpenURL: no desktop session, not opened: " + origin);
    return;
  }
  // The address is one argument of xdg-open itself: no shell ever reads it.
  std::string program = "xdg-open";
  // argv needs writable characters, hence the local copies of both texts.
  std::string address = url;
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so the message is built from that value and not
  // from errno.
  const int error = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (error != 0) {
    engine::Debug::LogWarning(std::string("[PlatformInterface] OpenURL: xdg-open could not be started (") +
                              std::strerror(error) + "), not opened: " + origin);
    return;
  }
  engine::Debug::Log("[PlatformInterface] OpenURL: opening " + origin);
  // xdg-open hands the page to the browser and ends; reap it so no zombie stays.
  std::thread([pid] {
    // The wait runs on a detached thread because it blocks until the child ends; pid is captured
    // by value since OpenURL returns earlier. A wait interrupted by a signal is repeated.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace Vantix
