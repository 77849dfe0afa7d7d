// Machine-readable benchmark rows beside the printed ones. When the environment
// variable TEMBRA_BENCH_RESULTS names a file, every recorded row is appended to it
// as one JSON object on a line of its own; scripts/bench.sh gathers the lines of
// every benchmark into BUILD/bench/results.json. Without the variable nothing is
// written. The printed text is the benchmarks' own and is not changed here.
//
// A row: name (as printed), ours, baseline_name, baseline, unit, ratio, bench (the
// executable). The ratio is always "higher is better": baseline/ours for times
// and costs, ours/baseline for rates; null when there is no baseline or it cannot
// be formed (a zero).
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <errno.h>

namespace bench_results {

inline std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

inline std::string Number(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", *value);
  return text;
}

inline void Record(std::string_view name, double ours, std::string_view unit, std::string_view baselineName,
                   std::optional<double> baseline, std::optional<double> ratio) {
  const char* path = std::getenv("TEMBRA_BENCH_RESULTS");
  if (!path || !*path) return;
  std::string line = "{\"name\":" + Quoted(name) + ",\"ours\":" + Number(ours) + ",\"baseline_name\":" +
                     (baselineName.empty() ? std::string("null") : Quoted(baselineName)) +
                     ",\"baseline\":" + Number(baseline) + ",\"unit\":" + Quoted(unit) + ",\"ratio\":" +
                     Number(ratio) + ",\"bench\":" + Quoted(program_invocation_short_name) + "}\n";
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
}

// Times and costs: lower is better, so the ratio is baseline/ours.
inline void RecordCost(std::string_view name, double ours, std::string_view baselineName, double baseline,
                       std::string_view unit) {
  Record(name, ours, unit, baselineName, baseline, ours > 0 ? std::optional<double>(baseline / ours) : std::nullopt);
}

// Rates: higher is better, so the ratio is ours/baseline.
inline void RecordRate(std::string_view name, double ours, std::string_view baselineName, double baseline,
                       std::string_view unit) {
  Record(name, ours, unit, baselineName, baseline, baseline > 0 ? std::optional<double>(ours / baseline) : std::nullopt);
}

// A figure without a baseline.
inline void RecordValue(std::string_view name, double ours, std::string_view unit) {
  Record(name, ours, unit, {}, std::nullopt, std::nullopt);
}

}  // namespace bench_results
