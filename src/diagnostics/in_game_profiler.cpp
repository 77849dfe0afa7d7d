/*
 * Measures frame rate and play time and answers queries about the device. The first instance to
 * awake becomes the shared one; Update feeds each frame's time to Step, which publishes a new rate
 * once the interval is full. The static getters for rate and time read that shared instance, while
 * the device facts come from the system or are constants and need no instance.
 */
#include "diagnostics/in_game_profiler.h"

#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "engine/debug.h"
#include "engine/time.h"
#include "engine/world.h"
#include "services/analytics_manager.h"

namespace {

// The value after "name<tabs>: " of the first line of /proc/cpuinfo that has it.
std::string CpuInfoField(const std::string& name) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Searching backwards from position 0 can only match at the line's start.
    if (line.rfind(name, 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return {};
}

}  // namespace

void InGameProfiler::Awake() {
  if (s_inst) return;
  s_inst = this;
  sceneObject()->world().MarkSurvivesSceneLoads(sceneObject());
}

void InGameProfiler::Start() {
  // The handler captures this, so OnDestroy has to remove it before the object goes.
  lowMemoryHandler_ = LowMemory.Add([this] { OnLowMemory(); });
  subscribed_ = true;
}

void InGameProfiler::OnLowMemory() {
  Vantix::AnalyticsManager::Instance().CrashLog("Low memory warning received.");
  engine::Debug::LogWarning("Low memory warning received.");
}

void InGameProfiler::OnApplicationPause(bool paused) {
  // Only a change from paused to running marks the next frame; a repeated resume call discards no
  // time.
  if (!paused && m_pause) m_frameFromBackground = true;
  m_pause = paused;
}

void InGameProfiler::Update() { Step(engine::Time::unscaledDeltaTime()); }

void InGameProfiler::Step(float unscaledDt) {
  if (m_pause) return;
  // The first frame after a pause would carry the time spent in the background.
  const float dt = m_frameFromBackground ? 0.0f : unscaledDt;
  m_frameFromBackground = false;
  m_fpsCheckTimer += dt;
  m_gameTime += dt;
  ++m_fpsFrameCount;
  if (m_fpsCheckTimer >= m_fpsCheckInterval) {
    // Divides by the time really gathered, not the interval: 60 frames in 1.2 seconds give 50.
    // With a zero interval and a zero-length frame the old rate stays, avoiding a division by
    // zero.
    if (m_fpsCheckTimer > 0) m_fps = static_cast<float>(m_fpsFrameCount) / m_fpsCheckTimer;
    m_fpsCheckTimer = 0;
    m_fpsFrameCount = 0;
  }
}

void InGameProfiler::OnDestroy() {
  if (s_inst.Get() == this) s_inst = nullptr;
  // An instance destroyed before Start holds no handler, which the flag tells apart from a real
  // id.
  if (subscribed_) LowMemory.Remove(lowMemoryHandler_);
  subscribed_ = false;
}

int64_t InGameProfiler::gameTime() { return s_inst ? static_cast<int64_t>(s_inst->m_gameTime) : 0; }

// The native heap in use stands for the managed heap this host does not have.
int64_t InGameProfiler::monoMemory() { return static_cast<int64_t>(mallinfo2().uordblks); }

float InGameProfiler::fps() { return s_inst ? s_inst->m_fps : 0.0f; }
// Rounds to the nearest whole number, so 59.6 reads as 60.
int32_t InGameProfiler::roundFps() { return static_cast<int32_t>(std::lround(fps())); }

std::string InGameProfiler::processorType() { return CpuInfoField("model name"); }
int32_t InGameProfiler::processorCount() { return static_cast<int32_t>(std::thread::hardware_concurrency()); }
int32_t InGameProfiler::processorFrequency() {
  const std::string mhz = CpuInfoField("cpu MHz");
  return mhz.empty() ? 0 : static_cast<int32_t>(std::atof(mhz.c_str()));
}
int32_t InGameProfiler::systemMem() {
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  // Widening before the multiplication avoids overflow where long has 32 bits: 2097152 pages of
  // 4096 bytes give 8192 MB. A failed query gives 0.
  return pages > 0 && size > 0 ? static_cast<int32_t>(static_cast<int64_t>(pages) * size / 1048576) : 0;
}
int32_t InGameProfiler::batteryLevel() {
  std::ifstream in("/sys/class/power_supply/BAT0/capacity");
  int percent = 0;
  // A missing battery file or unreadable number gives -100, which cannot be mistaken for an empty
  // battery at 0.
  return in >> percent ? percent : -100;
}
// The host renders off screen: no screen, no graphics device, no ASTC.
std::pair<int32_t, int32_t> InGameProfiler::resolution() { return {0, 0}; }
std::string InGameProfiler::gpu() { return "none"; }
std::string InGameProfiler::gpuType() { return "Null"; }
int32_t InGameProfiler::maxTextureSize() { return 16384; }
int32_t InGameProfiler::astcSupport() { return 0; }

void InGameProfiler::Crash() {
  std::raise(SIGSEGV);
  std::abort();  // a handler that returned
}
