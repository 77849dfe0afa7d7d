// What the timed benchmarks share: the best of several runs of a piece of
// work, and rows printed in a column of the caller's width beside their
// machine-readable record (bench_results.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench_results.h"

namespace bench_timing {

// The shortest of `runs` runs, in seconds.
template <class Run>
double BestSeconds(int runs, Run&& run) {
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Seconds per call of `run`, which makes `calls` calls: the best of `runs` runs.
template <class Run>
double BestSecondsPerCall(int runs, int calls, Run&& run) {
  return BestSeconds(runs, run) / calls;
}

// A cost beside its baseline; the ratio is baseline / ours (higher is better).
inline void CostRow(int width, const char* name, double ours, const char* baselineName, double baseline, const char* unit) {
  std::printf("%-*s %10.3f %s   %-40s %10.3f %s   ratio %.2f\n", width, name, ours, unit, baselineName, baseline, unit,
              ours > 0 ? baseline / ours : 0.0);
  bench_results::RecordCost(name, ours, baselineName, baseline, unit);
}

inline void ValueRow(int width, const char* name, double value, const char* unit) {
  std::printf("%-*s %10.3f %s\n", width, name, value, unit);
  bench_results::RecordValue(name, value, unit);
}

}  // namespace bench_timing
