// A small timed harness: each figure is the best of several runs, and each line
// compares our code with a baseline run in the same process on the same data.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

#include "../bench_results.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "storage/storage_settings.h"

namespace bench {

// Seconds of the fastest of `runs` calls; `prepare` runs untimed before each.
inline double BestOf(int runs, const std::function<void()>& body, const std::function<void()>& prepare = {}) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    if (prepare) prepare();
    auto start = std::chrono::steady_clock::now();
    body();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

// Best times of ours and the baseline, runs interleaved so that a busy machine
// slows both alike.
struct Pair {
  double ours = 1e30, baseline = 1e30;
};
inline Pair Compare(int runs, const std::function<void()>& ours, const std::function<void()>& baseline,
                    const std::function<void()>& prepareOurs = {}, const std::function<void()>& prepareBaseline = {}) {
  Pair best;
  for (int i = 0; i < runs; ++i) {
    best.ours = std::min(best.ours, BestOf(1, ours, prepareOurs));
    best.baseline = std::min(best.baseline, BestOf(1, baseline, prepareBaseline));
  }
  return best;
}

// One line: name, our time, the baseline's time, and baseline/ours (1.0 = as fast,
// above 1 = faster than the baseline).
inline void Report(const std::string& name, double ours, const std::string& baselineName, double baseline) {
  std::printf("%-44s ours %9.3f ms  %-28s %9.3f ms  ratio %.2fx\n", name.c_str(), ours * 1e3, baselineName.c_str(),
              baseline * 1e3, baseline / ours);
  bench_results::RecordCost(name, ours * 1e3, baselineName, baseline * 1e3, "ms");
}

inline void ReportTime(const std::string& name, double seconds) {
  std::printf("%-44s ours %9.3f ms\n", name.c_str(), seconds * 1e3);
  bench_results::RecordValue(name, seconds * 1e3, "ms");
}

// Demo-shaped storage secrets and a scratch data folder.
inline std::filesystem::path SetUpStorage(const std::string& name) {
  std::string sbox = "[";
  for (int b = 0; b < 8; ++b) {
    sbox += b ? ",[" : "[";
    for (int i = 0; i < 64; ++i) sbox += (i ? "," : "") + std::to_string((i * 7 + b * 3 + i / 16) % 16);
    sbox += "]";
  }
  sbox += "]";
  const std::string pass = "Bench-7dK!q2Zr#9mWx4&Lp6Va$1Yc_Nb8Hd=Ej3Gu+Ri5Os*Ak@Fh^Pl~Qw0";
  std::string json = R"({"storage":{"database_password":")" + pass + R"(","crypt_key":")" + pass +
                     R"(","des_key":"27182818","des_sbox":)" + sbox +
                     R"(,"base32_alphabet":"23456789ABCDEFGHIJKMNPQRSTUVWXYZ"}})";
  platform::Settings::Install(platform::Settings::FromJson(json, "bench settings"));
  StorageSettings::Apply();
  auto folder = std::filesystem::temp_directory_path() / ("tembra_bench_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  platform::SetWritableDataFolder(folder.string());
  return folder;
}

}  // namespace bench
