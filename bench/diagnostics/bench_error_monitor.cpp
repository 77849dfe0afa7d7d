// 10,000 logged errors of 100 distinct texts through the error monitor (the
// log's hand-over and the collecting on the main thread), against a plain
// loop that frames and counts the same lines with std::map and
// std::ostringstream; the monitor's allocations per message once warm; and
// one frame of the monitor with nothing queued against one mutex lock and
// unlock (the least its hand-over can cost), with its allocations per frame.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../bench_results.h"
#include "../bench_timing.h"
#include "../lua/allocation_counter.h"
#include "diagnostics/cs_error_monitor.h"
#include "engine/application.h"
#include "engine/player_prefs.h"
#include "engine/world.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMessages = 10'000;
constexpr int kDistinct = 100;
constexpr int kRuns = 7;
constexpr int kFrames = 100'000;

std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  for (int i = 0; i < kDistinct; ++i)
    texts.push_back("[Shop]purchase " + std::to_string(i) + " failed: the receipt could not be verified (code 7)");
  return texts;
}

const std::string kStack = "Shop.Buy (shop.lua:120)\nShop.OnClick (shop.lua:88)\n";

// The straightforward version: count per text, frame with a string stream, batch by five.
struct PlainCollector {
  std::map<std::string, int> counts;
  std::ostringstream gathered;
  int entries = 0;
  std::vector<std::string> batches;
  void Collect(const std::string& message) {
    int& n = counts[message];
    if (n > 10) return;
    ++n;
    gathered << "****\n" << message << "\n" << kStack << "\n";
    if (++entries == 5) {
      batches.push_back(gathered.str());
      gathered.str({});
      entries = 0;
    }
  }
};

// 10,000 distinct errors (each one reported), 16 per frame, with the frame's
// end as the host runs it (collect, then one sync of the journal), against the
// same with nothing kept on disk; then the idle frame with the journal open.
void JournalRows(const std::filesystem::path& dir) {
  constexpr int kPerFrame = 16;
  std::vector<std::string> distinct;
  for (int i = 0; i < kMessages; ++i) distinct.push_back("[Shop]purchase " + std::to_string(i) + " failed: the receipt could not be verified");
  double cost[2] = {0, 0}, idle = 0, idleFrames[2] = {0, 0};
  for (int journaled = 0; journaled < 2; ++journaled) {
    const auto folder = dir / (journaled ? "journal" : "memory");
    std::filesystem::create_directories(folder);
    platform::SetWritableDataFolder(folder.string());
    engine::World world;
    CSErrorMonitor* monitor = world.CreateObject("CSErrorMonitor")->AddComponent<CSErrorMonitor>();
    monitor->keepJournal = journaled != 0;
    monitor->Init();
    auto run = [&] {
      monitor->ResetDatas();
      for (int i = 0; i < kMessages; ++i) {
        platform::Logger::Write(platform::LogType::Error, distinct[static_cast<size_t>(i)], kStack);
        if (i % kPerFrame == kPerFrame - 1) monitor->EndFrame();
      }
      monitor->EndFrame();
    };
    run();  // warm
    cost[journaled] = bench_timing::BestSecondsPerCall(kRuns, kMessages, run) * 1e9;
    {
      for (int i = 0; i < 100; ++i) monitor->Update();
      idle = bench_timing::BestSecondsPerCall(kRuns, kFrames, [&] {
               for (int i = 0; i < kFrames; ++i) {
                 monitor->Update();
                 monitor->EndFrame();
               }
             }) * 1e9;
      idleFrames[journaled] = idle;
    }
    world.DestroyAll();
  }
  std::printf("error monitor, %d distinct errors, %d per frame, one journal sync per frame: %.0f ns per reported error; "
              "in memory only: %.0f ns (ratio %.2f)\n",
              kMessages, kPerFrame, cost[1], cost[0], cost[0] / cost[1]);
  bench_results::RecordCost("error monitor ns per reported error with the journal", cost[1], "the monitor in memory only",
                            cost[0], "ns");
  std::printf("error monitor frame with nothing queued (Update and EndFrame), journal open: %.1f ns; in memory: "
              "%.1f ns (ratio %.2f)\n",
              idleFrames[1], idleFrames[0], idleFrames[0] / idleFrames[1]);
  bench_results::RecordCost("error monitor ns per idle frame with the journal", idleFrames[1], "idle frame in memory",
                            idleFrames[0], "ns");
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("tembra_bench_monitor_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  platform::SetWritableDataFolder(dir.string());
  platform::Settings::Install(platform::Settings::FromJson(
      R"({"GAME_TOKEN":"abcdef","USER_ID_KEY":"uid","services":{"virtual":{"bi":"http://bi.svc"}}})"));
  platform::Logger::SetConsoleEnabled(false);
  engine::PlayerPrefs::Reload();
  engine::Application::OverrideReachability(2);
  const std::vector<std::string> texts = Texts();

  engine::World world;
  CSErrorMonitor* monitor = world.CreateObject("CSErrorMonitor")->AddComponent<CSErrorMonitor>();
  // The rows below measure the monitor in memory; the journal's cost has rows of its own after them.
  monitor->keepJournal = false;
  monitor->Init();
  // Each run is one game run: the per-run counts start again and the queue is taken away.
  auto monitorRun = [&] {
    monitor->ResetDatas();
    monitor->sendLogQueue.clear();
    for (int i = 0; i < kMessages; ++i) {
      platform::Logger::Write(platform::LogType::Error, texts[i % kDistinct], kStack);
      if (i % 64 == 63) monitor->DrainLogInbox();  // a frame's worth of lines
    }
    monitor->DrainLogInbox();
  };
  // The collecting alone, as the main thread does it, without the log's locking and copies.
  auto collectRun = [&] {
    monitor->ResetDatas();
    monitor->sendLogQueue.clear();
    for (int i = 0; i < kMessages; ++i) monitor->CollectLogMessage(texts[i % kDistinct], kStack, platform::LogType::Error);
  };
  auto plainRun = [&] {
    PlainCollector plain;
    for (int i = 0; i < kMessages; ++i) plain.Collect(texts[i % kDistinct]);
  };
  monitorRun();  // warm
  const double ours = bench_timing::BestSecondsPerCall(kRuns, kMessages, monitorRun) * 1e9;
  const double plain = bench_timing::BestSecondsPerCall(kRuns, kMessages, plainRun) * 1e9;
  std::printf("error monitor, %d errors of %d texts: %.0f ns per message; plain map+stream collector: %.0f ns (ratio %.2f)\n",
              kMessages, kDistinct, ours, plain, plain / ours);
  bench_results::RecordCost("error monitor ns per logged error", ours, "map and string-stream collector", plain, "ns");

  collectRun();
  const double collect = bench_timing::BestSecondsPerCall(kRuns, kMessages, collectRun) * 1e9;
  std::printf("error monitor collecting alone: %.0f ns per message; plain map+stream collector: %.0f ns (ratio %.2f)\n",
              collect, plain, plain / collect);
  bench_results::RecordCost("error monitor collecting ns per error", collect, "map and string-stream collector", plain, "ns");

  long before = bench::CppAllocations();
  monitorRun();
  const double perMessage = static_cast<double>(bench::CppAllocations() - before) / kMessages;
  before = bench::CppAllocations();
  collectRun();
  const double perCollected = static_cast<double>(bench::CppAllocations() - before) / kMessages;
  std::printf("allocations per logged error once warm: %.3f through the log, %.3f in the monitor's collecting "
              "(the queued events: 220 of them per 10,000 lines)\n", perMessage, perCollected);
  bench_results::RecordValue("error monitor allocations per logged error", perMessage, "allocations");
  bench_results::RecordValue("error monitor collecting allocations per error", perCollected, "allocations");

  monitor->sendLogQueue.clear();
  for (int i = 0; i < 100; ++i) monitor->Update();  // warm
  const long framesBefore = bench::CppAllocations();
  const double frame = bench_timing::BestSecondsPerCall(kRuns, kFrames, [&] {
                         for (int i = 0; i < kFrames; ++i) monitor->Update();
                       }) * 1e9;
  const double frameAllocations = static_cast<double>(bench::CppAllocations() - framesBefore) / (kFrames * kRuns);
  std::mutex m;
  const double lockPair = bench_timing::BestSecondsPerCall(kRuns, kFrames, [&] {
                            for (int i = 0; i < kFrames; ++i) {
                              m.lock();
                              m.unlock();
                            }
                          }) * 1e9;
  std::printf("error monitor frame with nothing queued: %.1f ns, %.4f allocations; one mutex lock and unlock: %.1f ns (ratio %.2f)\n",
              frame, frameAllocations, lockPair, lockPair / frame);
  bench_results::RecordCost("error monitor ns per idle frame", frame, "mutex lock and unlock", lockPair, "ns");
  bench_results::RecordValue("error monitor allocations per idle frame", frameAllocations, "allocations");

  world.DestroyAll();
  JournalRows(dir);
  std::filesystem::remove_all(dir);
  return 0;
}
