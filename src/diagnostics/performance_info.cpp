/*
 * Drives a debug overlay that shows the frame rate and, in the full view, worker-thread and memory
 * figures. Create builds the object tree from the JSON template; from then on Update feeds Step,
 * which decides what gets refreshed. Frame rate and thread figures are compared with the last ones
 * stored, so their labels are rewritten only on a change, while memory is read on a timer.
 * ChooseMipmapReference stands apart and shares no state with the overlay.
 */
#include "diagnostics/performance_info.h"

#include "diagnostics/in_game_profiler.h"
#include "engine/format.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "services/platform_interface.h"

namespace {

const engine::Color kGreen{0, 1, 0, 1}, kYellow{1, 0.92f, 0.016f, 1}, kRed{1, 0, 0, 1}, kWhite{1, 1, 1, 1};

}  // namespace

// The numeric refs point at the ids of the children, so an id and its refs have to change
// together. Mem and Thread both sit under id 3, which lets one SetActive call hide them both.
const char* const PerformanceInfo::kTemplate = R"({
  "name": "PerformanceInfo",
  "components": [
    {"type": "RectTransform", "fields": {"sizeDelta": [360, 120]}},
    {"type": "PerformanceInfo", "fields": {
      "m_fpsText": {"ref": 2, "component": "Text"},
      "m_memText": {"ref": 4, "component": "Text"},
      "m_threadText": {"ref": 5, "component": "Text"},
      "m_memThreadInfo": {"ref": 3},
      "m_startWithFPSOnly": true,
      "m_memCheckTime": 1
    }}
  ],
  "children": [
    {"id": 2, "name": "FPS", "components": [{"type": "Text", "fields": {"fontSize": 28}}]},
    {"id": 3, "name": "MemThreadInfo", "position": [0, -36, 0], "children": [
      {"id": 4, "name": "Mem", "components": [{"type": "Text", "fields": {"fontSize": 22}}]},
      {"id": 5, "name": "Thread", "position": [0, -30, 0], "components": [{"type": "Text", "fields": {"fontSize": 22}}]}
    ]}
  ]
}
)";

PerformanceInfo* PerformanceInfo::Create(engine::Transform* parent) {
  engine::SceneObject* root = engine::InstantiateJson(kTemplate, parent, "PerformanceInfo");
  return root ? root->GetComponent<PerformanceInfo>() : nullptr;
}

engine::Color PerformanceInfo::FpsColor(int32_t fps) { return fps >= 55 ? kGreen : fps >= 30 ? kYellow : kRed; }

// The limits are 500 MiB and 650 MiB; a limit itself belongs to the worse colour, so exactly
// 524288000 bytes is yellow.
engine::Color PerformanceInfo::MemoryColor(int64_t bytes) {
  return bytes < 524288000 ? kGreen : bytes < 681574400 ? kYellow : kRed;
}

void PerformanceInfo::Awake() {
  m_fpsOnly = m_startWithFPSOnly;
  if (auto* info = m_memThreadInfo.Get()) info->SetActive(!m_fpsOnly);
  m_memCheckTimer = m_memCheckTime;  // the first frame reads the memory
}

void PerformanceInfo::SetFpsOnly(bool value) {
  if (value == m_fpsOnly) return;
  m_fpsOnly = value;
  if (auto* info = m_memThreadInfo.Get()) info->SetActive(!m_fpsOnly);
}

void PerformanceInfo::Update() { Step(InGameProfiler::roundFps(), engine::Time::unscaledDeltaTime()); }

void PerformanceInfo::Step(int32_t roundFps, float unscaledDt) {
  if (roundFps != m_fps) {
    m_fps = roundFps;
    if (auto* t = m_fpsText.Get()) {
      t->text = std::to_string(roundFps);
      t->color = FpsColor(roundFps);
    }
  }
  // The timer stands still in the frame-rate-only view, so after Awake it stays full until the
  // first full frame reads the memory.
  if (m_fpsOnly) return;
  ShowThreads();
  m_memCheckTimer += unscaledDt;
  if (m_memCheckTimer >= m_memCheckTime) {
    m_memCheckTimer = 0;
    ShowMemory();
  }
}

void PerformanceInfo::ShowThreads() {
  if (!WorkerThreads) return;
  const WorkerThreadFigures f = WorkerThreads();
  if (f.max == m_threadMax && f.min == m_threadMin && f.available == m_threadAvailable) return;
  m_threadMax = f.max;
  m_threadMin = f.min;
  m_threadAvailable = f.available;
  if (auto* t = m_threadText.Get()) {
    t->text = engine::Format("{0} / {1} / {2}", f.max, f.min, f.available);
    t->color = f.available > 0 ? kWhite : kRed;
  }
}

void PerformanceInfo::ShowMemory() {
  // The process memory travels as a 32-bit count of bytes.
  const int32_t used = static_cast<int32_t>(MemoryUsed ? MemoryUsed() : Vantix::PlatformInterface::Instance().GetMemoryUsed());
  const double lua = LuaMemoryBytes ? static_cast<double>(LuaMemoryBytes()) / 1048576.0 : 0.0;
  if (auto* t = m_memText.Get()) {
    t->text = engine::Format("{0} /{1:0.0} /{2:0.00}mb", used / 1048576, InGameProfiler::monoMemoryInMB(), lua);
    t->color = MemoryColor(used);
  }
}

// Chooses by area, not by edge. 512 x 256 is 131072: not below 256 squared (65536) but below 512
// squared (262144), so the index is 1. Exactly 4096 x 4096 still passes the range check and gets
// 5.
int ChooseMipmapReference(int64_t width, int64_t height) {
  const int64_t area = width * height;
  if (area < 128 * 128 || area > 4096 * 4096) return -1;
  int64_t nextEdge = 256;
  for (int i = 0; i < 6; ++i, nextEdge *= 2)
    if (nextEdge * nextEdge > area) return i;
  return -1;
}
