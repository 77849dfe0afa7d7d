// Timing helpers of the network-engine benchmarks: interleaved best-of runs and
// one line per comparison (name, ours, baseline, ratio).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../bench_results.h"

namespace netbench {

inline double Seconds(const std::function<void()>& body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best times of ours and the baseline over runs, interleaved so that a busy
// machine slows both alike.
struct Pair {
  double ours = 1e30;
  double baseline = 1e30;
};
inline Pair Compare(int runs, const std::function<void()>& ours, const std::function<void()>& baseline) {
  Pair best;
  for (int i = 0; i < runs; ++i) {
    best.ours = std::min(best.ours, Seconds(ours));
    best.baseline = std::min(best.baseline, Seconds(baseline));
  }
  return best;
}

// name, ours, baseline and ratio = ours/baseline for "higher is better" figures
// (throughput): above 1 means we are faster.
inline void ReportRate(const std::string& name, double ours, const std::string& baselineName, double baseline,
                       const char* unit) {
  std::printf("%-40s ours %8.2f %s  %-26s %8.2f %s  ratio %.2fx\n", name.c_str(), ours, unit, baselineName.c_str(),
              baseline, unit, ours / baseline);
  bench_results::RecordRate(name, ours, baselineName, baseline, unit);
}

// For "lower is better" figures (latency, counts): ratio = baseline/ours, above 1
// means we are better.
inline void ReportCost(const std::string& name, double ours, const std::string& baselineName, double baseline,
                       const char* unit) {
  const double ratio = ours > 0 ? baseline / ours : 0;
  if (ours > 0)
    std::printf("%-40s ours %8.2f %s  %-26s %8.2f %s  ratio %.2fx\n", name.c_str(), ours, unit, baselineName.c_str(),
                baseline, unit, ratio);
  else
    std::printf("%-40s ours %8.2f %s  %-26s %8.2f %s  ratio n/a (ours is zero)\n", name.c_str(), ours, unit,
                baselineName.c_str(), baseline, unit);
  bench_results::RecordCost(name, ours, baselineName, baseline, unit);
}

inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace netbench
