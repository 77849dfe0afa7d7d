// Content built by the content builder for the asset loader's and the pool's
// tests: templates, sprites, texts and scenes in a packaged "ui" bundle, a
// scene in a remote "far" bundle served by a loopback delivery host, and
// damaged entries. A world with a frame loop, the catalog installed, and the
// log's errors and warnings recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "content/addressable_loader.h"
#include "content/scene_object_pool.h"
#include "engine/catalog/asset_store.h"
#include "engine/catalog/catalog.h"
#include "engine/catalog/catalog_fixture.h"
#include "engine/catalog/cdn_server.h"
#include "engine/component_registry.h"
#include "engine/frame_loop.h"
#include "engine/main_thread.h"
#include "engine/world.h"
#include "platform/log.h"
#include "services/analytics_manager.h"
#include "storage/crypt.h"
#include "storage/storage_fixture.h"

namespace tembra::test {

// A 16-bit PCM WAV of silence.
inline std::string WavOf(int channels, int frequency, int frames) {
  // WAV fields are little-endian, so the lowest byte goes first; the char casts keep the low 8
  // bits of each shifted value.
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // Two bytes per sample and channel: WavOf(2, 8000, 4000) holds 4000 * 2 * 2 = 16000 bytes, half
  // a second of sound. The product is formed as int and must fit in one.
  const uint32_t data = static_cast<uint32_t>(frames * channels * 2);
  // The header is 44 bytes, and the RIFF size leaves out its own first 8, hence 36 plus the data.
  // For the example above the byte rate is 32000 and a frame takes 4 bytes.
  return "RIFF" + u32(36 + data) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(static_cast<uint16_t>(channels)) +
         u32(static_cast<uint32_t>(frequency)) + u32(static_cast<uint32_t>(frequency * channels * 2)) +
         u16(static_cast<uint16_t>(channels * 2)) + u16(16) + "data" + u32(data) + std::string(data, '\0');
}

// Encodes a single-colour picture with the engine's own PNG writer, so tests can recognise an
// asset by its size and colour.
inline std::string PngOf(int width, int height, engine::Color color) {
  engine::Texture2D texture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) texture.SetPixel(x, y, color);
  auto png = texture.EncodeToPNG();
  return std::string(png.begin(), png.end());
}

// A template: an Image showing `spriteKey` with a child; `extra` adds components.
inline std::string WindowTemplate(const std::string& spriteKey, const std::string& extra = "") {
  // Both arguments are pasted in as raw JSON. A non-empty extra has to begin with a comma, because
  // it follows the Image component directly, and spriteKey must need no escaping.
  return R"({"name": "Win", "components": [{"type": "Image", "fields": {"sprite": {"asset": ")" + spriteKey + R"("}}})" +
         extra + R"(], "children": [{"name": "Title"}]})";
}

// SetUp writes the sources, builds them into bundles, starts the delivery host and installs a
// catalog over the result. Tests then load by key and drive everything with Frames, FramesUntil or
// Await, since results arrive through the main-thread queue.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_test::InstallSettings();  // the data scrambling key
    // Templates name their components by type, so the types have to be known before a test
    // instantiates one.
    engine::RegisterEngineComponents();
    RegisterObjectPoolComponents();
    // What reaches the crash-reporting log.
    Vantix::AnalyticsManager::CrashLogRecorder = [this](const std::string& line) { crashLog.push_back(line); };
    platform::Logger::SetConsoleEnabled(false);
    logId_ = platform::Logger::Subscribe([this](std::string_view m, std::string_view, platform::LogType t) {
      if (t == platform::LogType::Error) errors.emplace_back(m);
      if (t == platform::LogType::Warning) warnings.emplace_back(m);
      if (t == platform::LogType::Log) logs.emplace_back(m);
    });
    // The order is fixed: the builder reads the sources, and the catalog needs both the built
    // content and a running host before it is initialized.
    WriteSources();
    content.Build(true, Description());
    server.Start();
    catalog = std::make_unique<engine::catalog::Catalog>(content.Config());
    // The hook reads serveMode at each request, so a test can change how the host behaves between
    // two downloads without setting it up again.
    catalog->SetRequestHook(server.Hook([this](int) { return serveMode; }));
    ASSERT_TRUE(catalog->Initialize().Succeeded());
    engine::catalog::Catalog::SetInstance(catalog.get());
    AddressableLoader::Reset();
  }

  void TearDown() override {
    // Comes before the world and the catalog go, so that what the loader holds is let go while
    // both still exist.
    AddressableLoader::Reset();
    AddressableLoader::ClearPool = nullptr;
    world.DestroyAll();
    // The condition never holds, so this runs frames for the full 20 ms, letting destroyed objects
    // and queued main-thread work finish before the catalog is deleted.
    DrainUntil([] { return false; }, std::chrono::milliseconds(20));
    catalog.reset();
    engine::web::ConfigureClient({});
    // The recorder and the log subscription both point at this fixture, so they are removed before
    // it is destroyed.
    Vantix::AnalyticsManager::CrashLogRecorder = nullptr;
    platform::Logger::Unsubscribe(logId_);
    platform::Logger::SetConsoleEnabled(true);
  }

  void WriteSources() {
    content.WriteSource("ui/Win.prefab.json", WindowTemplate("Assets/Art/icon.png"));
    content.WriteSource("ui/Plain.prefab.json", R"({"name": "Plain"})");
    // Three components at three places: on the root, on an active child and on a child that starts
    // inactive, so pool tests can see which of them are reached.
    content.WriteSource("ui/Pooled.prefab.json", R"({"name": "Pooled", "components": [{"type": "LuaComponent", )"
                                                 R"("fields": {"m_type": "Icon"}}], "children": [{"name": "Glow", )"
                                                 R"("components": [{"type": "LuaComponent", "fields": {"m_type": "Glow"}}]}, )"
                                                 R"({"name": "Shadow", "active": false, )"
                                                 R"("components": [{"type": "LuaComponent", "fields": {"m_type": "Shadow"}}]}]})");
    content.WriteSource("ui/UnknownComponent.prefab.json", R"({"name": "U", "components": [{"type": "NoSuchThing"}]})");
    // This template and the next are well formed themselves; what fails is the sprite they refer
    // to, once because the key is unknown and once because its file is cut.
    content.WriteSource("ui/UnknownAsset.prefab.json", WindowTemplate("Assets/Art/none.png"));
    content.WriteSource("ui/DamagedSprite.prefab.json", WindowTemplate("Assets/Art/damaged.png"));
    content.WriteSource("art/icon.png", PngOf(4, 3, {1, 0, 0, 1}));
    // Thirty bytes end inside the header chunk, which together with the signature runs to byte 33,
    // so the picture cannot be decoded.
    content.WriteSource("art/damaged.png", PngOf(4, 3, {0, 1, 0, 1}).substr(0, 30));
    content.WriteSource("art/tex.png", PngOf(8, 8, {0, 0, 1, 1}));
    std::string scrambled = R"({"level": 3})";
    // Scrambles the string in place. The same bytes go under two folders with the same file name,
    // so only the full key tells the two assets apart.
    Crypt::CryptBytes(scrambled);
    content.WriteSource("data/Cfg.bytes", scrambled);
    content.WriteSource("other/Cfg.bytes", scrambled);
    content.WriteSource("scenes/Level.json", R"({"name": "Level", "objects": [{"name": "Board"}, )"
                                              R"({"name": "Icon", "components": [{"type": "Image", "fields": )"
                                              R"({"sprite": {"asset": "Assets/Art/icon.png"}}}]}]})");
    content.WriteSource("audio/beep.wav", WavOf(2, 8000, 4000));
    // Cut at 40 of the 44 header bytes, just before the length of the data.
    content.WriteSource("audio/cut.wav", WavOf(2, 8000, 4000).substr(0, 40));
    content.WriteSource("far/Far.json", R"({"name": "Far", "objects": [{"name": "Horizon"}]})");
  }

  static std::string Description() {
    // Every source above appears here under its key. Entries without a type take the group's, and
    // the "far" group is marked remote, so its scene is fetched from the delivery host.
    return R"({"version": "1.0.0", "groups": [
      {"name": "ui", "type": "prefab", "assets": [
        {"key": "Assets/UI/Win.prefab.json", "file": "ui/Win.prefab.json"},
        {"key": "Assets/UI/Plain.prefab.json", "file": "ui/Plain.prefab.json"},
        {"key": "Assets/UI/Pooled.prefab.json", "file": "ui/Pooled.prefab.json"},
        {"key": "Assets/UI/UnknownComponent.prefab.json", "file": "ui/UnknownComponent.prefab.json"},
        {"key": "Assets/UI/UnknownAsset.prefab.json", "file": "ui/UnknownAsset.prefab.json"},
        {"key": "Assets/UI/DamagedSprite.prefab.json", "file": "ui/DamagedSprite.prefab.json"},
        {"key": "Assets/Art/icon.png", "file": "art/icon.png", "type": "sprite"},
        {"key": "Assets/Art/damaged.png", "file": "art/damaged.png", "type": "sprite"},
        {"key": "Assets/Art/tex.png", "file": "art/tex.png", "type": "texture"},
        {"key": "Assets/Data/Cfg.bytes", "file": "data/Cfg.bytes", "type": "bytes"},
        {"key": "Assets/Other/Cfg.bytes", "file": "other/Cfg.bytes", "type": "bytes"},
        {"key": "Assets/Scenes/Level.json", "file": "scenes/Level.json", "type": "scene"},
        {"key": "Assets/Audio/beep.wav", "file": "audio/beep.wav", "type": "bytes"},
        {"key": "Assets/Audio/cut.wav", "file": "audio/cut.wav", "type": "bytes"}]},
      {"name": "far", "remote": true, "assets": [
        {"key": "Assets/Scenes/Far.json", "file": "far/Far.json", "type": "scene"}]}
    ]})";
  }

  void Frames(int n, float dt = 1.0f / 60) {
    for (int i = 0; i < n; ++i) loop.RunFrame(dt);
  }
  // Runs frames (draining the main-thread queue) until `done`, bounded in time.
  bool FramesUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      Frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // Runs frames instead of blocking, because a task may need the main thread to finish. After a
  // timeout it records a failure and returns a default T, so T must be default-constructible.
  template <class T>
  T Await(engine::Task<T> task) {
    EXPECT_TRUE(FramesUntil([&] { return task.IsCompleted(); })) << "the task did not finish";
    return task.IsCompleted() ? task.Result() : T{};
  }

  engine::catalog::AssetStore& store() { return catalog->Assets(); }
  int BundleRefs(const std::string& bundle) const { return catalog->BundleReferences(bundle); }

  // The order of these members matters: the server is built from content and the loop from world,
  // so each comes after what it uses and is destroyed before it.
  ContentFixture content;
  CdnServer server{content.Cdn()};
  std::string serveMode = "good";
  std::unique_ptr<engine::catalog::Catalog> catalog;
  engine::World world;
  engine::FrameLoop loop{world};
  std::vector<std::string> errors, warnings, logs, crashLog;
  int logId_ = 0;
};

}  // namespace tembra::test
