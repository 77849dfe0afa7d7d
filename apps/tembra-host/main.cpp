// tembra-host: starts the engine, loads the start scene and runs the ordered
// start-up and the game until quit or the given limit.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "boot/application_manager.h"
#include "boot/base/project_config.h"
#include "boot/startup_components.h"
#include "content/addressable_manager.h"
#include "content/scene_object_pool.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/cs_error_monitor.h"
#include "diagnostics/in_game_profiler.h"
#include "diagnostics/performance_info.h"
#include "engine/application.h"
#include "engine/audio_source.h"
#include "engine/catalog/catalog.h"
#include "engine/catalog/content_catalog.h"
#include "engine/component_registry.h"
#include "engine/frame_loop.h"
#include "engine/render/camera.h"
#include "engine/render/render_pipeline.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "engine/web/web_request.h"
#include "gateway/gateway_lua.h"
#include "gateway/net_lib_manager.h"
#include "host_options.h"
#include "host_services.h"
#include "host_settings.h"
#include "localization/localization_component.h"
#include "lua/bindings/lua_bindings.h"
#include "lua/bridge/lua_api.h"
#include "lua/bridge/lua_state.h"
#include "lua/host/lua_manager.h"
#include "lua/host/script_watch.h"
#include "platform/files.h"
#include "platform/memory_watch.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/worker_pool.h"
#include "services/analytics_manager.h"
#include "services/platform_interface_select.h"
#include "storage/storage_settings.h"
#include "visual/hyper_link_text.h"
#include "visual/new_day_effect.h"
#include "visual/visual_components.h"
#include "window_session.h"

namespace {

// Relative folders in the settings file are taken from the settings file's folder.
std::string FromSettingsFolder(const std::string& settingsPath, const std::string& folder) {
  std::filesystem::path p(folder);
  if (p.is_absolute()) return folder;
  return (std::filesystem::absolute(settingsPath).parent_path() / p).lexically_normal().string();
}

// SIGINT and SIGTERM end the run the way a quit does: quit handlers run and
// preferences are saved.
void OnStopSignal(int) { engine::Application::Quit(); }

// SIGUSR1 sends the application to the background and back, as a device does
// when the player switches away: what the managers do on pause can be driven
// from outside. The handler only sets a flag; the frame loop acts on it.
std::atomic<bool> g_pauseRequested{false};
void OnPauseSignal(int) { g_pauseRequested.store(true, std::memory_order_relaxed); }
void PauseAndResumeWhenAsked(engine::World& world) {
  if (!g_pauseRequested.exchange(false, std::memory_order_relaxed)) return;
  engine::Debug::Log("[ApplicationManager] pause and resume (SIGUSR1)");
  world.BroadcastPause(true);
  world.BroadcastPause(false);
}

// Every binding the game's scripts get.
void RegisterScriptBindings() {
  RegisterHostLuaBindings();
  RegisterGatewayLua();
}

// Opens one state so that every binding registers, then prints what they registered.
int PrintLuaApi(HostAction action) {
  RegisterScriptBindings();
  lua::ScriptState state = lua::NewScriptState();
  if (!state) return 1;
  const std::string text = action == HostAction::LuaApiJson ? lua::ApiJson() : lua::ApiMarkdown();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// What the run tells its caller (a headless check above all): 1 when the
// game's scripts failed to start (the entry script or its Awake raised an
// error) or start-up never reached them (remote content that could not be
// brought up to date, a missing content folder); the run itself goes on to
// its limit or quit either way.
int RunStatus() { return LuaManager::EntryFailed() || !LuaManager::GameStarted() ? 1 : 0; }

// The frame loop's start-up phase lasts until the entry script has run, well or not.
bool GameReached() { return LuaManager::GameStarted() || LuaManager::EntryFailed(); }

// What start-up was waiting on, read before the world is torn down.
std::string StartupWaitNow() {
  ApplicationManager* app = ApplicationManager::Instance.Get();
  if (!app) return "the start scene's ApplicationManager, which the start scene lacks";
  if (std::string wait = app->StartupWait(); !wait.empty()) return wait;
  LuaManager* lua = LuaManager::Instance();
  if (!lua || !lua->Initialized()) return "the game's scripts to load into the initial scene";
  return "the entry script to run";
}

// The last line of a run that ends with status 1: why the game did not run.
std::string NoGameLine(const std::string& startupWait) {
  if (LuaManager::EntryFailed()) return "the game's entry script or its Awake failed (the error is above)";
  return "the run ended before the game started: start-up was waiting on " + startupWait;
}

int Fail(const std::string& message, int status) {
  std::fprintf(stderr, "tembra-host: %s\n", message.c_str());
  return status;
}

// The content catalog of the process: the packaged content, the catalog and
// bundle caches in the data folder, trusted by the settings' public key.
void InstallCatalog(const std::string& contentFolder, const platform::Settings& s) {
  static std::unique_ptr<engine::catalog::Catalog> catalog;
  engine::web::ConfigureClient(platform::net::HttpClientOptions::FromSettings(s));
  engine::catalog::CatalogConfig config;
  config.contentFolder = contentFolder;
  config.dataFolder = platform::WritableDataFolder();
  config.inPackVersion = ProjectConfig::CLIENT_INPACK_VERSION;
  config.trust = engine::catalog::CatalogConfig::TrustFromSettings(s);
  config.ReadTimeouts(s);
  catalog = std::make_unique<engine::catalog::Catalog>(std::move(config));
  engine::catalog::Catalog::SetInstance(catalog.get());
}

void Configure(const HostOptions& o) {
  platform::Settings::Install(platform::Settings::LoadFile(o.settingsPath));
  const platform::Settings& s = platform::Settings::Current();
  CheckHostSettings();
  StorageSettings::Apply(s);
  // Start-up asks the device bridge for the log flag and the channel before the first frame.
  Vantix::InstallPlatformInterface(s);
  if (!o.dataFolder.empty()) platform::SetWritableDataFolder(o.dataFolder);
  if (!platform::CreateDirectories(platform::WritableDataFolder()))
    throw platform::SettingsError("cannot create the data folder " + platform::WritableDataFolder());
  std::string content = o.contentFolder.empty() ? s.GetString("CONTENT_FOLDER") : o.contentFolder;
  if (content.empty()) throw platform::SettingsError("settings file " + s.Origin() + ": \"CONTENT_FOLDER\" must name the content folder");
  const std::string folder = o.contentFolder.empty() ? FromSettingsFolder(o.settingsPath, content) : content;
  engine::ContentCatalog::Instance().SetFolder(folder);
  InstallCatalog(folder, s);
}

}  // namespace

int main(int argc, char** argv) {
  HostOptions options;
  std::string error;
  if (!ParseHostOptions(std::vector<std::string>(argv + 1, argv + argc), options, error))
    return Fail(error + "\n" + HostUsage(), 2);
  if (options.action == HostAction::Help) {
    std::printf("%s\n", HostUsage().c_str());
    return 0;
  }
  if (options.action != HostAction::Run) return PrintLuaApi(options.action);
  try {
    Configure(options);
  } catch (const platform::SettingsError& e) {
    return Fail(e.what(), 2);
  }

  engine::RegisterEngineComponents();
  engine::RegisterAudioComponents();
  RegisterStartupComponents();
  RegisterLuaHostComponents();
  RegisterScriptBindings();
  LuaManager::IsTestMode = &ProjectConfig::IS_TEST_MODE;
  LuaManager::EntryOverridePath = options.entryScript;
  if (!options.scriptsFolder.empty()) {
    if (!std::filesystem::is_directory(options.scriptsFolder)) return Fail("--scripts: no folder " + options.scriptsFolder, 2);
    LuaManager::ScriptSourceFolder = std::filesystem::absolute(options.scriptsFolder).lexically_normal().string();
  }
  RegisterGatewayComponents();
  RegisterContentComponents();
  RegisterObjectPoolComponents();
  RegisterDiagnosticsComponents();
  RegisterLocalizationComponents();
  RegisterVisualComponents();
  RegisterVisualTextComponents();
  RegisterVisualPlatformComponents();
  // The render pipeline's features (the blur) are a built-in data asset.
  if (engine::TextAsset* features = engine::Resources::LoadText("Rendering/RendererFeatures"))
    InstallRendererFeatures(features->text());
  StartupServices::Install(std::make_unique<HostServices>());
  // Every crash-log line (start-up's, scripts' through AnalyticsManager:CrashLog, the ad manager's) ends in
  // AnalyticsManager::CrashLog: the crash report keeps the last of them.
  Vantix::AnalyticsManager::CrashLogRecorder = [](const std::string& line) { crash_report::RecordLine(line); };
  PerformanceInfo::LuaMemoryBytes = [] {
    LuaManager* lua = LuaManager::Instance();
    return static_cast<int64_t>(lua ? lua->GetMemory() : 0);
  };
  PerformanceInfo::WorkerThreads = [] {
    const platform::WorkerPool::Figures f = platform::WorkerPool::Shared().GetFigures();
    return WorkerThreadFigures{f.max, f.min, f.available};
  };

  if (options.screenWidth > 0) engine::Screen::SetResolution(options.screenWidth, options.screenHeight);
  engine::World world;
  if (!engine::SceneManager::LoadBuiltInScene(options.startScene, engine::LoadSceneMode::Single))
    return Fail("cannot load the start scene " + options.startScene, 1);

  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  std::signal(SIGUSR1, OnPauseSignal);
  engine::FrameLoopOptions loopOptions;
  loopOptions.fixedDt = options.fixedDt;
  if (options.frames) loopOptions.maxFrames = static_cast<uint64_t>(*options.frames);
  loopOptions.maxSeconds = options.seconds;
  loopOptions.gameReached = GameReached;
  engine::FrameLoop loop(world, loopOptions);
  std::string startupWait;
  loop.onRunEnd.Add([&startupWait] {
    if (!GameReached()) startupWait = StartupWaitNow();
  });
  // Errors and events raised in the frame are on disk before the next one starts.
  loop.onFrameEnd.Add([] {
    if (CSErrorMonitor* monitor = CSErrorMonitor::Instance.Get()) monitor->EndFrame();
  });
  loop.onFrameEnd.Add([&world] { PauseAndResumeWhenAsked(world); });
  // The system's low-memory notification: the available memory checked once a second.
  platform::LowMemoryWatch lowMemory;
  double nextMemoryCheck = 0;
  loop.onFrameEnd.Add([&lowMemory, &nextMemoryCheck] {
    if (engine::Time::unscaledTime() < nextMemoryCheck) return;
    nextMemoryCheck = engine::Time::unscaledTime() + 1;
    if (auto info = platform::ReadMemoryInfo(); info && lowMemory.Check(*info)) InGameProfiler::LowMemory.Invoke();
  });
  // Authors' reload: a changed script folder restarts the game the way a restart does.
  std::unique_ptr<ScriptWatch> watch;
  if (options.watch) {
    watch = std::make_unique<ScriptWatch>(LuaManager::ScriptSourceFolder, [] {
      if (ApplicationManager* app = ApplicationManager::Instance.Get()) app->Restart();
    });
    const auto started = std::chrono::steady_clock::now();
    loop.onFrameEnd.Add([&watch, started] {
      if (GameReached()) watch->Poll(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    });
  }
  std::unique_ptr<WindowSession> window;
  if (options.window) {
    std::string windowError;
    window = WindowSession::Open(world, windowError);
    if (!window) return Fail(windowError, 2);
    window->Attach(loop);
  }
  // The last frame's screen, before quit handlers and destruction change it:
  // in a window run the GPU's frame, else the CPU renderer's.
  if (!options.screenshotPath.empty()) {
    loop.onRunEnd.Add([&world, &options, &window] {
      const uint64_t quits = engine::Application::QuitCount();
      if (window ? window->Screenshot(options.screenshotPath) : engine::RenderPipeline::Screenshot(world, options.screenshotPath)) {
        std::printf("tembra-host: screenshot %s\n", options.screenshotPath.c_str());
      } else if (engine::Application::QuitCount() != quits) {
        std::fprintf(stderr, "tembra-host: no screenshot: quit while it was drawn\n");
      } else {
        std::fprintf(stderr, "tembra-host: cannot write the screenshot %s\n", options.screenshotPath.c_str());
      }
    });
  }
  loop.Run();
  watch.reset();
  window.reset();
  engine::Debug::Log("[ApplicationManager] quit");
  const int status = RunStatus();
  return status == 0 ? 0 : Fail(NoGameLine(startupWait), status);
}
