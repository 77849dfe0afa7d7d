// The profiler's frame rate and play time, the overlay's colours and figures,
// and the texture-size rule of the mipmap check.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "diagnostics/cs_error_monitor.h"
#include "diagnostics/in_game_profiler.h"
#include "diagnostics/performance_info.h"
#include "engine/component_registry.h"
#include "engine/scene.h"
#include "platform/files.h"
#include "engine/world.h"

namespace {

// Compares red, green and blue exactly and leaves alpha out, so a difference in alpha alone
// passes.
bool Same(const engine::Color& a, const engine::Color& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

class Overlays : public ::testing::Test {
 protected:
  // The three readers are static, so they outlive the test that set them. Some capture a test's
  // local counters by reference and must not be called once that test has returned. The world is
  // emptied first, so its overlays are gone before the readers are cleared.
  void TearDown() override {
    world_.DestroyAll();
    PerformanceInfo::WorkerThreads = nullptr;
    PerformanceInfo::MemoryUsed = nullptr;
    PerformanceInfo::LuaMemoryBytes = nullptr;
  }
  engine::World world_;
};

TEST_F(Overlays, TheFirstFrameAfterAPauseAddsNoTime) {
  auto* profiler = world_.CreateObject("profiler")->AddComponent<InGameProfiler>();
  ASSERT_EQ(InGameProfiler::s_inst.Get(), profiler);
  // 60 frames of 0.02 s make 1.2 s of play time at a rate of 1 / 0.02 = 50.
  for (int i = 0; i < 60; ++i) profiler->Step(0.02f);
  EXPECT_NEAR(InGameProfiler::fps(), 50.0f, 0.5f);
  EXPECT_EQ(InGameProfiler::roundFps(), 50);
  profiler->OnApplicationPause(true);
  profiler->Step(0.02f);  // frames while paused count for nothing
  profiler->OnApplicationPause(false);
  profiler->Step(1.0f / 3.0f);  // the long frame that carries the time in the background
  const double before = profiler->m_gameTime;
  // Still the 60 × 0.02 = 1.2 s from before the pause. Counting the paused frame would give 1.22,
  // and counting the long frame as well about 1.55.
  EXPECT_NEAR(before, 1.2, 1e-4);
  // Only one frame is skipped after the pause; this one counts again and brings the time to 1.22
  // s, which gameTime() gives as 1.
  profiler->Step(0.02f);
  EXPECT_NEAR(profiler->m_gameTime, before + 0.02, 1e-5);
  EXPECT_EQ(InGameProfiler::gameTime(), 1);
  // A second profiler stays unregistered.
  world_.CreateObject("another")->AddComponent<InGameProfiler>();
  EXPECT_EQ(InGameProfiler::s_inst.Get(), profiler);
}

TEST_F(Overlays, FrameRateAndMemoryColoursChangeAtTheirThresholds) {
  const engine::Color green{0, 1, 0, 1}, yellow{1, 0.92f, 0.016f, 1}, red{1, 0, 0, 1};
  struct Case {
    int fps;
    engine::Color colour;
  };
  // Each limit belongs to the better colour: 55 is still green and 54 yellow, 30 is still yellow
  // and 29 red.
  for (const Case& c : {Case{60, green}, Case{55, green}, Case{54, yellow}, Case{30, yellow}, Case{29, red}, Case{0, red}})
    EXPECT_TRUE(Same(PerformanceInfo::FpsColor(c.fps), c.colour)) << c.fps;
  // The limits are in bytes: 500 × 1048576 = 524288000 and 650 × 1048576 = 681574400. Here the
  // limit itself already takes the worse colour, the reverse of the frame rate.
  EXPECT_TRUE(Same(PerformanceInfo::MemoryColor(524287999), green));
  EXPECT_TRUE(Same(PerformanceInfo::MemoryColor(524288000), yellow));
  EXPECT_TRUE(Same(PerformanceInfo::MemoryColor(681574399), yellow));
  EXPECT_TRUE(Same(PerformanceInfo::MemoryColor(681574400), red));
}

TEST_F(Overlays, OnlyTheFrameRateIsReadAndShownWhileFpsOnly) {
  int threadReads = 0, memoryReads = 0;
  // The readers count their calls, so the test can tell a figure that was not read from one that
  // was read but not shown.
  PerformanceInfo::WorkerThreads = [&] {
    ++threadReads;
    return WorkerThreadFigures{8, 2, 0};
  };
  PerformanceInfo::MemoryUsed = [&] {
    ++memoryReads;
    return int64_t{600} * 1048576;
  };
  // One and a half MiB. Multiplying before halving keeps the half, as the integer division 3 / 2
  // on its own would give 1.
  PerformanceInfo::LuaMemoryBytes = [] { return int64_t{3} * 1048576 / 2; };
  engine::SceneObject* root = world_.CreateObject("overlay");
  auto text = [&](const char* name) { return world_.CreateObject(name)->AddComponent<engine::Text>(); };
  engine::Text *fpsText = text("fps"), *memText = text("mem"), *threadText = text("threads");
  engine::SceneObject* info = memText->sceneObject();
  auto* overlay = root->AddComponent<PerformanceInfo>();
  overlay->m_fpsText = fpsText;
  overlay->m_memText = memText;
  overlay->m_threadText = threadText;
  overlay->m_memThreadInfo = info;
  // Called by hand once the labels are wired; it has to leave the info object inactive, because
  // the overlay starts with the frame rate only.
  overlay->Awake();
  EXPECT_FALSE(info->activeSelf());
  overlay->Step(54, 0.1f);
  EXPECT_EQ(fpsText->text, "54");
  // Neither count can go below zero, so a sum of 0 shows that neither reader ran.
  EXPECT_EQ(threadReads + memoryReads, 0);
  EXPECT_EQ(memText->text, "");

  overlay->SetFpsOnly(false);
  EXPECT_TRUE(info->activeSelf());
  // A full second in one step is enough for the memory to be read, where the 0.1 s step above read
  // nothing.
  overlay->Step(54, 1.0f);
  EXPECT_EQ(threadText->text, "8 / 2 / 0");
  EXPECT_TRUE(Same(threadText->color, engine::Color{1, 0, 0, 1}));  // no thread available
  EXPECT_EQ(memoryReads, 1);
  // Only the ends of the text are checked: 600 comes from the 600 × 1048576 bytes of MemoryUsed
  // and 1.50 from the Lua reader.
  EXPECT_TRUE(memText->text.starts_with("600 /")) << memText->text;
  EXPECT_TRUE(memText->text.ends_with(" /1.50mb")) << memText->text;
  overlay->Step(54, 0.5f);  // memory once a second
  EXPECT_EQ(memoryReads, 1);
}

// The overlay as scripts create it, and the template the demo content ships: each is placed under its
// parent with its labels wired, so it shows the frame rate and, once asked, the memory.
TEST_F(Overlays, TheCreatedOverlayAndTheShippedTemplateShowTheirFiguresWherePlaced) {
  engine::RegisterEngineComponents();  // as the host does at start
  RegisterDiagnosticsComponents();
  PerformanceInfo::MemoryUsed = [] { return int64_t{100} * 1048576; };
  PerformanceInfo::WorkerThreads = [] { return WorkerThreadFigures{4, 1, 3}; };
  std::string shipped;
  // Read from the source tree, so the comparison at the end is with the file as it is kept there.
  // The test stops here if it can't be read, since the second case builds from this text.
  ASSERT_TRUE(platform::ReadTextFile(std::string(TEMBRA_SOURCE_DIR) + "/demo/content/prefabs/PerformanceInfo.prefab.json", shipped));
  struct Case {
    const char* what;
    std::function<PerformanceInfo*(engine::Transform*)> make;
  };
  const Case cases[] = {
      {"PerformanceInfo.Create", [](engine::Transform* parent) { return PerformanceInfo::Create(parent); }},
      {"the demo's template", [&](engine::Transform* parent) -> PerformanceInfo* {
         // A template that can't be built gives null, which the assertion in the loop reports
         // before anything dereferences it.
         engine::SceneObject* root = engine::InstantiateJson(shipped, parent, "demo template");
         return root ? root->GetComponent<PerformanceInfo>() : nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own canvas, so the parent check can't be met by the overlay of the other
    // case.
    engine::SceneObject* canvas = world_.CreateObject("Canvas");
    PerformanceInfo* overlay = c.make(&canvas->transform());
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->transform().parent(), &canvas->transform());
    // These four are assertions that end the test, because the lines below dereference the labels
    // and the info object.
    ASSERT_NE(overlay->m_fpsText.Get(), nullptr);
    ASSERT_NE(overlay->m_memText.Get(), nullptr);
    ASSERT_NE(overlay->m_threadText.Get(), nullptr);
    ASSERT_NE(overlay->m_memThreadInfo.Get(), nullptr);
    EXPECT_TRUE(overlay->fpsOnly());
    EXPECT_FALSE(overlay->m_memThreadInfo->activeSelf());
    overlay->Step(58, 0.016f);
    EXPECT_EQ(overlay->m_fpsText->text, "58");
    EXPECT_TRUE(Same(overlay->m_fpsText->color, engine::Color{0, 1, 0, 1}));
    overlay->SetFpsOnly(false);
    EXPECT_TRUE(overlay->m_memThreadInfo->activeSelf());
    overlay->Step(58, 1.0f);
    EXPECT_TRUE(overlay->m_memText->text.starts_with("100 /")) << overlay->m_memText->text;
    EXPECT_EQ(overlay->m_threadText->text, "4 / 1 / 3");
  }
  // The shipped template is the one the code builds.
  EXPECT_EQ(shipped, PerformanceInfo::kTemplate);
}

TEST(MipmapReference, TheReferenceIsTheFirstWhoseNextSquareExceedsTheArea) {
  struct Case {
    int w, h, index;
  };
  // The area decides, not the sides: 2048 x 512 equals 1024 x 1024 and gives 3, while 2047 x 512
  // falls just short and gives 2. Index 0 starts at 128 x 128 = 16384 and lasts until 256 x 256 =
  // 65536, so 255 x 256 = 65280 is still 0. An area below the first square or above 4096 x 4096
  // has no reference and gives -1.
  for (const Case& c : {Case{1024, 1024, 3}, Case{1000, 1000, 2}, Case{100, 100, -1}, Case{128, 128, 0}, Case{255, 256, 0},
                        Case{256, 256, 1}, Case{4096, 4096, 5}, Case{4096, 4097, -1}, Case{2048, 512, 3}, Case{2047, 512, 2}})
    EXPECT_EQ(ChooseMipmapReference(c.w, c.h), c.index) << c.w << "x" << c.h;
}

}  // namespace
