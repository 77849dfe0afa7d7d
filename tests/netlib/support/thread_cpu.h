// CPU time the process's threads of one name have used, from the kernel's
// per-thread scheduler statistics.
#pragma once

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>

namespace NetLibTest {

// Summed over every thread whose name is `name` (as the kernel keeps it: at
// most 15 characters).
inline std::chrono::nanoseconds ThreadCpu(const std::string& name) {
  std::chrono::nanoseconds total{0};
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return total;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(dir + "/comm");
    std::string threadName;
    std::getline(comm, threadName);
    if (threadName != name) continue;
    std::ifstream stats(dir + "/schedstat");
    long long onCpu = 0;
    stats >> onCpu;
    total += std::chrono::nanoseconds(onCpu);
  }
  ::closedir(tasks);
  return total;
}

// The network thread's name as the kernel holds it.
inline constexpr const char* kNetworkThreadName = "NetworkClient T";

}  // namespace NetLibTest
