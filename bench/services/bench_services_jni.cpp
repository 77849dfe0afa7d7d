// One JNI static call of vorle.Platform returning text (getLocale through
// PlatformInterfaceAndroid: call, exception check, string copy-out), against
// the Linux bridge's answer of the same operation in the same process.
#include <chrono>
#include <cstdio>
#include <string>

#include "../bench_results.h"
#include "services/platform_interface_android.h"
#include "services/platform_interface_linux.h"

namespace {

template <class F>
double NanosecondsPerCall(int calls, F&& call) {
  size_t total = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) total += call().size();
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
  if (total == 42) std::puts("");
  return ns;
}

}  // namespace

int main() {
  Vantix::PlatformInterfaceAndroid android;
  Vantix::PlatformInterfaceLinux linux;
  constexpr int kCalls = 200'000;
  NanosecondsPerCall(kCalls, [&] { return android.GetLocale(); });  // warm: JIT, method cache
  double ours = 1e30, baseline = 1e30;
  for (int r = 0; r < 5; ++r) {
    ours = std::min(ours, NanosecondsPerCall(kCalls, [&] { return android.GetLocale(); }));
    baseline = std::min(baseline, NanosecondsPerCall(kCalls, [&] { return linux.GetLocale(); }));
  }
  std::printf("%-40s ours %10.1f ns  %-26s %10.1f ns  ratio %.2fx\n", "JNI vorle.Platform.getLocale per call", ours,
              "Linux bridge GetLocale", baseline, baseline / ours);
  bench_results::RecordCost("JNI vorle.Platform.getLocale per call", ours, "Linux bridge GetLocale", baseline, "ns");
  return 0;
}
