// Packing and unpacking a script tree of 2,000 files (40 folders of 50 Lua
// files, 0.5 to 6 KiB each) with ZipHelper, against the zip and unzip
// command-line tools doing the same in the same run: zip -r at level 6 from
// the tree's folder, unzip of the same archive into a fresh folder. Each side
// is timed over several rounds (process start included for the tools, as a
// developer would run them); the median counts.
//
// Memory: the peak resident memory of packing a 100 MB folder (100 files of
// 1 MB of script text) and of unpacking its archive, each in a child process
// of its own (ours forked from this small process, the tools executed), read
// from the kernel's account of the finished child.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_results.h"
#include "content/zip_helper.h"
#include "platform/files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 50;
constexpr int kRounds = 7;

// Script-like text: identifiers, numbers and keywords from a fixed seed.
std::string ScriptText(std::mt19937& random) {
  static const char* words[] = {"local", "function", "return", "end", "if", "then", "self", "value", "count",
                                "Host", "print", "table", "insert", "for", "in", "pairs", "nil", "true"};
  const size_t size = 512 + random() % (6 * 1024 - 512);
  std::string text;
  while (text.size() < size) {
    text += words[random() % std::size(words)];
    text += random() % 7 == 0 ? " = " + std::to_string(random() % 10000) + "\n" : " ";
  }
  return text;
}

void MakeTree(const fs::path& root) {
  std::mt19937 random(2024);
  for (int f = 0; f < kFolders; ++f) {
    const fs::path folder = root / ("module" + std::to_string(f)) / (f % 2 ? "ui" : "logic");
    fs::create_directories(folder);
    for (int i = 0; i < kFilesPerFolder; ++i) {
      if (!platform::WriteFileAtomic((folder / ("script" + std::to_string(i) + ".lua")).string(), ScriptText(random)))
        throw std::runtime_error("cannot write the tree");
    }
  }
}

void Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + command);
}

// Median milliseconds of `rounds` runs of `work`, with `prepare` untimed before each.
double MedianMs(const std::function<void()>& prepare, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < kRounds; ++i) {
    prepare();
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

size_t FileCount(const fs::path& root) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

void Row(const char* name, double ours, const char* baselineName, double baseline) {
  std::printf("%-34s ours %8.1f ms  %-12s %8.1f ms  ratio %.2fx (goal >= 0.8x)\n", name, ours, baselineName, baseline,
              baseline / ours);
  bench_results::RecordCost(name, ours, baselineName, baseline, "ms");
}

constexpr int kBigFiles = 100;
constexpr size_t kBigFileBytes = 1000 * 1000;

void MakeBigTree(const fs::path& root) {
  std::mt19937 random(7);
  fs::create_directories(root);
  for (int i = 0; i < kBigFiles; ++i) {
    std::string text;
    while (text.size() < kBigFileBytes) text += ScriptText(random);
    text.resize(kBigFileBytes);
    if (!platform::WriteFileAtomic((root / ("big" + std::to_string(i) + ".lua")).string(), text))
      throw std::runtime_error("cannot write the big tree");
  }
}

// Peak resident MiB of a finished child; throws when it failed.
double WaitPeakMiB(pid_t child, const char* what) {
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(std::string("failed: ") + what);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

double PeakOfOurs(const std::function<void()>& work, const char* what) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      work();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  return WaitPeakMiB(child, what);
}

double PeakOfTool(const fs::path& folder, std::vector<std::string> argv) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::chdir(folder.c_str()) != 0) ::_exit(1);
    ::execvp(args[0], args.data());
    ::_exit(1);
  }
  return WaitPeakMiB(child, argv[0].c_str());
}

void MemoryRow(const char* name, double ours, const char* baselineName, double baseline) {
  std::printf("%-34s ours %8.1f MiB %-12s %8.1f MiB ratio %.2fx (peak resident memory)\n", name, ours, baselineName,
              baseline, baseline / ours);
  bench_results::RecordCost(name, ours, baselineName, baseline, "MiB");
}

void MeasureMemory(const fs::path& root) {
  const fs::path tree = root / "Big";
  MakeBigTree(tree);
  const std::string ours = (root / "big-ours.zip").string();
  const std::string theirs = (root / "big-theirs.zip").string();
  const double packOurs = PeakOfOurs([&] { ZipHelper::CreateZip(tree.string(), ours); }, "CreateZip");
  const double packTool = PeakOfTool(tree, {"zip", "-q", "-r", "-6", theirs, "."});
  const double unpackOurs = PeakOfOurs([&] { ZipHelper::UnZip(ours, (root / "big-ours-out").string()); }, "UnZip");
  const double unpackTool = PeakOfTool(root, {"unzip", "-q", "-o", ours, "-d", (root / "big-tool-out").string()});
  std::printf("big tree: %d files of %zu bytes, archive %ju bytes (ours)\n", kBigFiles, kBigFileBytes,
              static_cast<uintmax_t>(fs::file_size(ours)));
  MemoryRow("CreateZip of a 100 MB folder", packOurs, "zip (CLI)", packTool);
  MemoryRow("UnZip of its archive", unpackOurs, "unzip (CLI)", unpackTool);
}

}  // namespace

int main() {
  if (std::system("command -v zip >/dev/null && command -v unzip >/dev/null") != 0) {
    std::fprintf(stderr, "bench_zip: the zip and unzip tools are missing (scripts/setup.sh installs them)\n");
    return 1;
  }
  const fs::path root = fs::temp_directory_path() / ("tembra-bench-zip-" + std::to_string(::getpid()));
  fs::remove_all(root);
  // First, while this process has started no worker thread: each measured
  // child then starts its own pool as a developer's run would.
  MeasureMemory(root);
  const fs::path tree = root / "LuaRaw";
  MakeTree(tree);
  const std::string ours = (root / "ours.zip").string();
  const std::string theirs = (root / "theirs.zip").string();
  const fs::path oursOut = root / "ours-out", theirsOut = root / "theirs-out";

  const double packOurs = MedianMs([&] { fs::remove(ours); }, [&] { ZipHelper::CreateZip(tree.string(), ours); });
  const double packTool = MedianMs([&] { fs::remove(theirs); },
                                   [&] { Shell("cd '" + tree.string() + "' && zip -q -r -6 '" + theirs + "' ."); });
  // Both unpack the same archive, ours.
  const double unpackOurs =
      MedianMs([&] { fs::remove_all(oursOut); }, [&] { ZipHelper::UnZip(ours, oursOut.string()); });
  const double unpackTool = MedianMs([&] { fs::remove_all(theirsOut); },
                                     [&] { Shell("unzip -q -o '" + ours + "' -d '" + theirsOut.string() + "'"); });
  if (FileCount(oursOut) != kFolders * kFilesPerFolder || FileCount(theirsOut) != kFolders * kFilesPerFolder) {
    std::fprintf(stderr, "bench_zip: an unpacked tree is incomplete\n");
    return 1;
  }
  std::printf("script tree: %d files, archive %ju bytes (ours), %ju bytes (zip)\n", kFolders * kFilesPerFolder,
              static_cast<uintmax_t>(fs::file_size(ours)), static_cast<uintmax_t>(fs::file_size(theirs)));
  Row("CreateZip of 2,000 scripts", packOurs, "zip (CLI)", packTool);
  Row("UnZip of 2,000 scripts", unpackOurs, "unzip (CLI)", unpackTool);
  fs::remove_all(root);
  return 0;
}
