// Runs the real host binary on the demo content and reads what it logs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dev_server.h"
#include "engine/asset.h"
#include "platform/files.h"
#include "support/demo_services.h"

namespace {

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct HostRun {
  int status = -1;
  std::string output;
};

// Runs one of the built programs ("tembra-host") with `args`; output is stdout and stderr together.
HostRun RunProgram(const std::string& program, const std::string& args) {
  std::string command = std::string(TEMBRA_BINARY_DIR) + "/apps/" + program + "/" + program + " " + args + " 2>&1";
  HostRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

HostRun RunHost(const std::string& args) { return RunProgram("tembra-host", args); }

std::vector<std::string> States(const std::string& output) {
  std::vector<std::string> states;
  const std::string marker = "[PreInitView]Update state -> ";
  for (size_t pos = output.find(marker); pos != std::string::npos; pos = output.find(marker, pos + 1)) {
    size_t start = pos + marker.size();
    states.push_back(output.substr(start, output.find('\n', start) - start));
  }
  return states;
}

// The build's copy of the demo settings: the source file with the demo
// signing key's public half, development-server ports still as placeholders.
std::string DemoSettingsText() {
  std::string text;
  EXPECT_TRUE(platform::ReadTextFile(std::string(TEMBRA_BINARY_DIR) + "/demo-settings.json", text));
  return text;
}

// Each test runs the host against its own development server, whose delivery
// hosts offer the demo's newer content version.
class HostE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = std::filesystem::temp_directory_path() / ("tembra_e2e_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    StartServer(std::string(TEMBRA_BINARY_DIR) + "/demo-cdn");
  }
  // A development server whose delivery hosts serve `hotfixFolder`, and the
  // settings pointed at its ports.
  void StartServer(const std::string& hotfixFolder) {
    server_.reset();
    server_ = std::make_unique<DevServer>(test_support::DemoServerOptions(DemoSettingsText(), hotfixFolder));
    server_->Start();
    settings_ = (data_ / "demo-settings.json").string();
    ASSERT_TRUE(platform::WriteFileAtomic(settings_, WithPorts(DemoSettingsText())));
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(data_);
  }
  // The settings text with this test's server ports in place of the placeholders.
  std::string WithPorts(std::string text) const { return test_support::WithServerPorts(std::move(text), *server_); }
  // Runs in real time, as a player's run does.
  std::string DemoArgs(const char* seconds = "3.5") const {
    return "--settings " + settings_ + " --content " + TEMBRA_BINARY_DIR + "/demo-content --data " + data_.string() +
           "/data --seconds " + seconds;
  }
  std::filesystem::path data_;
  std::string settings_;
  std::unique_ptr<DevServer> server_;
};

TEST_F(HostE2E, StartsThroughEveryStateToTheInitialSceneAndKeepsFirstOpenTime) {
  HostRun first = RunHost(DemoArgs());
  ASSERT_EQ(first.status, 0) << first.output;
  // The delivery hosts offer a newer content version: it is downloaded, then used.
  std::vector<std::string> states = States(first.output);
  states.erase(std::unique(states.begin(), states.end()), states.end());
  EXPECT_EQ(states, (std::vector<std::string>{"BeginInit", "CheckGrayRelease", "CheckUpdate", "DownLoadUpdate",
                                              "HotfixFinish", "SwitchScene"}));
  EXPECT_NE(first.output.find("AddressableManager update catalog successful"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("AddressableManager download success"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("[Demo] news: content version 2, downloaded from the delivery hosts"), std::string::npos)
      << first.output;
  EXPECT_NE(first.output.find("initial scene loaded: Init"), std::string::npos);
  EXPECT_NE(first.output.find("[LuaManager]Initialize"), std::string::npos);
  EXPECT_NE(first.output.find("[Demo] Awake: entry script running"), std::string::npos) << first.output;
  // The scripts drive the frame loop, reach the scene and the host classes.
  for (const char* line : {"[Demo] per-second tick 2 after", "[Demo] DebugInfo label now: demo 2.7.5 at y=-100.0",
                           "[Demo] TitleScreen Awake on Screen_title: Tembra Shop", "[Demo] TitleScreen label: Tembra Shop 2s",
                           "[Demo] database runs: 1", "[Demo] store runs: 1 (saved)", "[Demo] LuaDestroy after ",
                           "[Demo] signed in: true as Stand-In Player (Profile Success",
                           "[Demo] analytics event logged: demo_signed_in"}) {
    EXPECT_NE(first.output.find(line), std::string::npos) << line << "\n" << first.output;
  }
  // At quit the script components say goodbye before the host's LuaDestroy.
  const size_t goodbye = first.output.find("[Demo] TitleScreen OnDestroy");
  ASSERT_NE(goodbye, std::string::npos) << first.output;
  EXPECT_LT(goodbye, first.output.find("[Demo] LuaDestroy after ")) << first.output;
  EXPECT_NE(first.output.find("recorded"), std::string::npos);
  EXPECT_EQ(first.output.find("Error:"), std::string::npos) << first.output;
  EXPECT_TRUE(std::filesystem::exists(data_ / "data" / "prefs.json"));
  // What the stand-in SDKs would have sent is in the data folder; none of the
  // services' identifiers from the settings is in it or in the output.
  EXPECT_NE(FileText(data_ / "data" / "sdk" / "analytics.log").find("event: demo_signed_in frame="), std::string::npos);
  for (const char* secret : {"demo-social-app-0417", "demo-social-client-7c21", "demo-analytics-key-5d3a",
                             "demo-helpdesk-key-91b0", "demo-helpdesk-app-44e6", "demoandtok12"}) {
    EXPECT_EQ(first.output.find(secret), std::string::npos) << secret;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_ / "data")) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(FileText(entry.path()).find(secret), std::string::npos) << secret << " in " << entry.path();
      }
    }
  }

  HostRun second = RunHost(DemoArgs());
  ASSERT_EQ(second.status, 0) << second.output;
  // The catalog kept from the first run is current and everything is cached.
  EXPECT_EQ(States(second.output),
            (std::vector<std::string>{"BeginInit", "CheckGrayRelease", "CheckUpdate", "HotfixFinish", "SwitchScene"}));
  EXPECT_NE(second.output.find("AddressableManager catalog is already up to date, no need to update"), std::string::npos);
  EXPECT_NE(second.output.find("AddressableManager hotfix nothing to download"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("[Demo] news: content version 2"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("kept from an earlier run"), std::string::npos) << second.output;
  // The encrypted database and the key-value store kept the first run's record.
  EXPECT_NE(second.output.find("[Demo] database runs: 2"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("[Demo] store runs: 2 (saved)"), std::string::npos) << second.output;
}

// A damaged downloaded catalog is reported and set aside: start-up goes on
// with the packaged catalog, updates again, and the bundles already in the
// cache are used without fetching them again.
TEST_F(HostE2E, RunsInTheSystemLanguageAndSwitchesLanguageAtRunTime) {
  // The setting stands for the system's language, as LANG would.
  std::string text = WithPorts(DemoSettingsText());
  text.replace(text.find('{'), 1, "{\"system_language\": \"ja_JP.UTF-8\",");
  ASSERT_TRUE(platform::WriteFileAtomic(settings_, text));
  HostRun first = RunHost(DemoArgs());
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("[Demo] title (JA): 海辺のカフェ"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("[Demo] welcome (JA, "), std::string::npos);
  EXPECT_EQ(first.output.find("Error:"), std::string::npos) << first.output;

  // A script changes the language and restarts: the next screen is German.
  ::setenv("TEMBRA_DEMO_LANGUAGE", "DE", 1);
  HostRun second = RunHost(DemoArgs());
  ::unsetenv("TEMBRA_DEMO_LANGUAGE");
  const size_t switched = second.output.find("[Demo] switching language JA -> DE");
  ASSERT_NE(switched, std::string::npos) << second.output;
  EXPECT_NE(second.output.find("[Demo] title (DE): Strandcafé", switched), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("[Demo] welcome (DE, 28 pt): Willkommen!", switched), std::string::npos);

  // The choice is stored: the next launch starts in German on the Japanese system.
  HostRun third = RunHost(DemoArgs("2.5"));
  EXPECT_NE(third.output.find("[Demo] title (DE): Strandcafé"), std::string::npos) << third.output;
  EXPECT_EQ(third.output.find("switching language"), std::string::npos);
}

TEST_F(HostE2E, DamagedDownloadedCatalogFallsBackToThePackagedOneAndKeepsTheCache) {
  ASSERT_EQ(RunHost(DemoArgs()).status, 0);
  const std::filesystem::path cached = data_ / "data" / "com.tembra.catalogs" / "catalog_2.7.5.json";
  std::string json;
  ASSERT_TRUE(platform::ReadTextFile(cached.string(), json));
  ASSERT_TRUE(platform::WriteFileAtomic(cached.string(), json.substr(0, json.size() / 2)));  // truncated
  server_->ClearHotfixRequests();

  HostRun second = RunHost(DemoArgs());
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("Error: [Catalog] the downloaded catalog " + cached.string() + " is not used"), std::string::npos)
      << second.output;
  EXPECT_NE(second.output.find("AddressableManager update catalog successful"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("AddressableManager hotfix nothing to download"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("[Demo] news: content version 2"), std::string::npos) << second.output;
  for (const HotfixRequest& r : server_->HotfixRequests()) EXPECT_EQ(r.path.find(".zip"), std::string::npos) << r.path;
}

// A stale mirror: once the newer content is taken, the delivery hosts serve
// the packaged version's catalog again, validly signed but older. The host
// keeps the newer content and says why.
TEST_F(HostE2E, DeliveryHostsServingThePackagedCatalogAgainDoNotTakeTheContentBack) {
  HostRun first = RunHost(DemoArgs());
  ASSERT_EQ(first.status, 0) << first.output;
  ASSERT_NE(first.output.find("[Demo] news: content version 2"), std::string::npos) << first.output;
  StartServer(std::string(TEMBRA_BINARY_DIR) + "/demo-cdn-packaged");

  HostRun second = RunHost(DemoArgs());
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("[Demo] news: content version 2"), std::string::npos) << second.output;
  EXPECT_EQ(second.output.find("[Demo] news: content version 1"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("is not made active: it is older content"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("scene = up_old"), std::string::npos) << second.output;
}

// Scripts reach the content delivery: sizes for display, the cache listing and
// a background download that finds everything local.
TEST_F(HostE2E, ScriptsUseAddressableManager) {
  const std::string script = (data_ / "content.lua").string();
  ASSERT_TRUE(platform::WriteFileAtomic(script, R"(
function Awake()
  local size, unit = Host.AddressableManager.GetFormattedDownloadSize(2097152)
  print('[Headless] size ' .. size .. ' ' .. unit)
  local manager = Host.AddressableManager.Instance
  print('[Headless] cache ' .. manager:GetCachedAssetBundleInfo())
  print('[Headless] url ' .. Host.AddressableManager.GetHotfixUrlWithVersion('2.7.6', 1))
  manager:MuteDownload('Lua', function(ok)
    print('[Headless] mute ' .. tostring(ok))
    Host.ApplicationManager.Instance:Exit()
  end)
end
)"));
  HostRun run = RunHost(DemoArgs() + " --entry " + script);
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string newsHex = "6e657773_";  // the cached "news" bundle
  const std::vector<std::string> lines = {
      "[Headless] size 2.0 MB", "[Headless] cache ", newsHex,
      "[Headless] url http://127.0.0.1:" + std::to_string(server_->HotfixPort(1)) + "/hotfix/2.7.6",
      "[MuteDownload]There is nothing to download with key [Lua].", "[Headless] mute true"};
  for (const std::string& line : lines)
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
}

// A failing entry script or Awake is reported with its Lua traceback and the
// run goes on to its limit, which then ends with status 1. (The frames counted
// leave seconds of the 4 s run for a start-up slowed by a loaded machine.)
TEST_F(HostE2E, HeadlessEntryScriptEndsTheRunWithItsOutcome) {
  struct Case {
    const char* script;
    int status;
    std::vector<const char*> lines;
  };
  const Case cases[] = {
      {"function Awake() print('[Headless] y=' .. Host.Vector3(1, 2, 3).y) Host.ApplicationManager.Instance:Exit() end", 0,
       {"[Headless] y=2.0"}},
      {"local ticks = 0\n"
       "function LuaUpdate() ticks = ticks + 1 if ticks == 100 then print('[Headless] still running') end end\n"
       "local function open_shop() error('headless awake broke') end\n"
       "function Awake() open_shop() end",
       1, {"headless awake broke", "stack traceback:", "in upvalue 'open_shop'", "[Headless] still running",
           "[ApplicationManager] quit"}},
      {"this is not Lua", 1, {"entry script headless.lua failed", "[ApplicationManager] quit"}},
  };
  std::filesystem::create_directories(data_);
  const std::string script = (data_ / "headless.lua").string();
  for (const Case& c : cases) {
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(c.script, f);
    std::fclose(f);
    HostRun run = RunHost(DemoArgs("4") + " --entry " + script);
    EXPECT_EQ(run.status, c.status) << c.script << "\n" << run.output;
    size_t from = 0;  // in this order
    for (const char* line : c.lines) {
      from = run.output.find(line, from);
      ASSERT_NE(from, std::string::npos) << line << "\n" << c.script << "\n" << run.output;
    }
  }
}

// The screenshot is the last frame of the demo's initial scene: its outlined
// headline in the upper half over the loading background.
TEST_F(HostE2E, ScreenshotShowsTheDemoScreenWhenTheRunEnds) {
  const std::string png = (data_ / "screen.png").string();
  HostRun run = RunHost(DemoArgs("3") + " --screenshot " + png);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("tembra-host: screenshot " + png), std::string::npos) << run.output;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(platform::ReadBinaryFile(png, bytes));
  engine::Texture2D image;
  ASSERT_TRUE(image.LoadImage(bytes));
  ASSERT_EQ(image.width(), 1080);
  ASSERT_EQ(image.height(), 2070);
  int headline = 0, outline = 0;
  for (int y = 600; y < 820; ++y)
    for (int x = 0; x < 1080; ++x) {
      const engine::Color c = image.GetPixel(x, y);
      headline += c.r > 0.95f && c.g > 0.8f && c.b < 0.45f;
      outline += c.r > 0.4f && c.r < 0.5f && c.g < 0.2f && c.b < 0.1f;
    }
  EXPECT_GT(headline, 5000);
  EXPECT_GT(outline, 5000);
  // The background is the loading image, not the camera's clear colour.
  EXPECT_NE(image.GetPixel(10, 10), image.GetPixel(10, 2060));

  // Another screen: a wider ratio keeps the design height, and the image has the screen's size.
  const std::string wide = (data_ / "wide.png").string();
  HostRun wider = RunHost(DemoArgs("2") + " --screen 1600x2000 --screenshot " + wide);
  ASSERT_EQ(wider.status, 0) << wider.output;
  ASSERT_TRUE(platform::ReadBinaryFile(wide, bytes));
  ASSERT_TRUE(image.LoadImage(bytes));
  EXPECT_EQ(image.width(), 1600);
  EXPECT_EQ(image.height(), 2000);

  // A folder that is a file cannot hold it.
  HostRun unwritable = RunHost(DemoArgs("1") + " --screenshot " + png + "/screen.png");
  EXPECT_NE(unwritable.output.find("tembra-host: cannot write the screenshot"), std::string::npos) << unwritable.output;
}

// The demo's screen at landscape and portrait sizes and in long languages,
// as the player sees it: the title logo on the screen, and the version label
// (light blue) apart from the welcome text (white).
TEST_F(HostE2E, DemoScreenKeepsLogoOnScreenAndLabelsApartAtEverySize) {
  struct Case {
    const char* screen;
    const char* language;
    int width, height;
    bool textReadable;
  };
  const Case cases[] = {
      {"2048x1536", "EN_US", 2048, 1536, true}, {"320x240", "EN_US", 320, 240, false},
      {"1080x2070", "DE", 1080, 2070, true},    {"1080x2070", "ZH_TW", 1080, 2070, true},
  };
  struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, count = 0;
    void Add(int x, int y) {
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      ++count;
    }
    bool Meets(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.screen) + " " + c.language);
    const std::string png = (data_ / (std::string("screen_") + c.language + c.screen + ".png")).string();
    ::setenv("TEMBRA_DEMO_LANGUAGE", c.language, 1);
    HostRun run = RunHost(DemoArgs("5") + " --screen " + c.screen + " --screenshot " + png);
    ::unsetenv("TEMBRA_DEMO_LANGUAGE");
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(platform::ReadBinaryFile(png, bytes));
    engine::Texture2D image;
    ASSERT_TRUE(image.LoadImage(bytes));
    ASSERT_EQ(image.width(), c.width);
    // The design (1080 × 2070) is fitted whole into the screen; its window
    // ends 160 units under the centre, the title button lies further down.
    const float scale = std::min(c.width / 1080.0f, c.height / 2070.0f);
    const int windowBottom = c.height / 2 + static_cast<int>(170 * scale);
    Box logo, welcome, label;
    for (int y = 0; y < c.height / 2; ++y)
      for (int x = 0; x < c.width; ++x) {
        const engine::Color p = image.GetPixel(x, y);
        // The logo: orange or red (blurred behind the window), nothing else up there is.
        if (p.r > 0.5f && p.r - p.g > 0.2f && p.r - p.b > 0.3f) logo.Add(x, y);
      }
    for (int y = 0; y < windowBottom; ++y)
      for (int x = 0; x < c.width; ++x) {
        const engine::Color p = image.GetPixel(x, y);
        const float light = std::min({p.r, p.g, p.b});
        if (light > 0.75f && p.b - p.r < 0.08f && std::fabs(p.r - p.g) < 0.08f) welcome.Add(x, y);
        if (p.b > 0.8f && p.b - p.r > 0.2f && p.g > 0.6f) label.Add(x, y);
      }
    // Wholly on the screen: not cut at its top edge, in the upper half.
    EXPECT_GT(logo.count, c.width * c.height / 1000);
    EXPECT_GT(logo.y0, 0);
    if (c.textReadable) {
      ASSERT_GT(welcome.count, 200);
      ASSERT_GT(label.count, 50);
      EXPECT_FALSE(welcome.Meets(label)) << "welcome rows " << welcome.y0 << "-" << welcome.y1 << ", label rows "
                                         << label.y0 << "-" << label.y1;
      EXPECT_GT(label.y0, welcome.y1);  // under the welcome text
    }
  }
}

// The last line of the output, without its line break.
std::string LastLine(const std::string& output) {
  size_t end = output.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  size_t start = output.rfind('\n', end);
  return output.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Runs of the host killed at arbitrary moments of start-up and play, and the
// leftovers such runs leave (a save's temporary, a catalog save's temporary,
// the partial download of a bundle no catalog names since a new build): the
// next whole run starts without them and plays as usual.
TEST_F(HostE2E, KilledRunsLeaveNothingBehindForTheNextRun) {
  namespace fs = std::filesystem;
  const fs::path data = data_ / "data";
  const std::string host = std::string(TEMBRA_BINARY_DIR) + "/apps/tembra-host/tembra-host";
  for (int run = 0; run < 6; ++run) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", ("exec " + host + " " + DemoArgs() + " >/dev/null 2>&1").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::usleep(static_cast<useconds_t>(150'000 + 170'000 * run));
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  }
  fs::create_directories(data / "com.tembra.catalogs");
  fs::create_directories(data / "com.tembra.bundles" / ".partial");
  const fs::path planted[] = {data / "prefs.json.tmp4242", data / "com.tembra.catalogs" / "catalog_2.7.5.json.new.tmp99",
                              data / "com.tembra.bundles" / ".partial" / ("6f6c645f617274-" + std::string(64, 'a'))};
  for (const fs::path& p : planted) std::ofstream(p) << std::string(100000, 'l');

  HostRun whole = RunHost(DemoArgs());
  ASSERT_EQ(whole.status, 0) << whole.output;
  EXPECT_NE(whole.output.find("[Demo] news: content version 2"), std::string::npos) << whole.output;
  for (const fs::path& p : planted) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << e.path();
  }
  EXPECT_NE(whole.output.find("[Catalog] removed"), std::string::npos) << whole.output;
}

constexpr const char* kNoGame = "tembra-host: the run ended before the game started: start-up was waiting on ";

// Start-up that never reaches the game ends a bounded run with status 1.
TEST_F(HostE2E, ABoundedRunThatNeverReachesTheGameEndsWithStatusOne) {
  const std::string missing = (data_ / "no-content").string();
  for (const char* limit : {"--frames 120", "--seconds 1"}) {
    HostRun run = RunHost("--settings " + settings_ + " --content " + missing + " --data " + data_.string() +
                          "/data --fixed-dt 0.0166 " + limit);
    EXPECT_EQ(run.status, 1) << limit << "\n" << run.output;
    EXPECT_NE(run.output.find("[Catalog] cannot read the packaged catalog"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[Addressable]no content catalog to load Assets/Scenes/Init.unity from"), std::string::npos)
        << run.output;
    EXPECT_EQ(LastLine(run.output), std::string(kNoGame) + "the initial scene Assets/Scenes/Init.unity to load (SwitchScene)")
        << limit << "\n" << run.output;
  }
}

// Delivery hosts that fail or never answer keep start-up from the game; the
// run ends at its bound and its last line says what start-up waited on.
TEST_F(HostE2E, ARunStuckInStartUpSaysWhatItWasWaitingOn) {
  struct Case {
    HotfixFault fault;
    const char* waitingOn;
  };
  const Case cases[] = {
      {HotfixFault::Error, "a retry of the remote content update, which failed on every delivery host of services.hotfix"},
      {HotfixFault::Stall, "the remote content check on the delivery hosts of services.hotfix (CheckUpdate)"},
  };
  for (const Case& c : cases) {
    for (int host = 0; host < 3; ++host) server_->SetHotfixFault(host, c.fault);
    std::filesystem::remove_all(data_ / "data");
    HostRun run = RunHost(DemoArgs("1.5") + " --fixed-dt 0.0166");
    EXPECT_EQ(run.status, 1) << c.waitingOn << "\n" << run.output;
    EXPECT_EQ(LastLine(run.output), std::string(kNoGame) + c.waitingOn) << run.output;
    EXPECT_EQ(run.output.find("[Demo] Awake"), std::string::npos) << run.output;
  }
}

// A failing entry script is the other way to end with status 1; the last line says so.
TEST_F(HostE2E, AFailedEntryScriptSaysSoInTheLastLine) {
  const std::string script = (data_ / "broken.lua").string();
  ASSERT_TRUE(platform::WriteFileAtomic(script, "function Awake() error('no shop today') end"));
  HostRun run = RunHost(DemoArgs("1") + " --entry " + script);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(LastLine(run.output), "tembra-host: the game's entry script or its Awake failed (the error is above)") << run.output;
}

// Start-up waits on the delivery hosts in real time, however slow they are,
// so a run of fixed frame times reaches the game and then gets its whole
// bound: the frame that ran the entry script and the 100 frames, or the 48
// frames of 1.5 s at 1/32 s each, after it.
TEST_F(HostE2E, AFixedFrameTimeRunWaitsOutStartUpAndThenRunsItsWholeBound) {
  for (int host = 0; host < 3; ++host) server_->SetHotfixFault(host, HotfixFault::Slow);
  struct Case {
    const char* limit;
    const char* line;
  };
  const Case cases[] = {
      {"--frames 100", "[Demo] LuaDestroy after 101 frames"},
      {"--seconds 1.5", "[Demo] LuaDestroy after 49 frames"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(data_ / "data");
    HostRun run = RunHost("--settings " + settings_ + " --content " + TEMBRA_BINARY_DIR + "/demo-content --data " +
                          (data_ / "data").string() + " --fixed-dt 0.03125 " + c.limit);
    ASSERT_EQ(run.status, 0) << c.limit << "\n" << run.output;
    EXPECT_NE(run.output.find("AddressableManager download success"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << c.limit << "\n" << run.output;
  }
}

TEST_F(HostE2E, BadOptionsAndSettingsExitWithStatusTwoAndAClearMessage) {
  struct Case {
    std::string args;
    std::string message;
  };
  std::filesystem::create_directories(data_);
  std::string broken = (data_ / "broken.json").string();
  FILE* f = std::fopen(broken.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("{\"GAME_TOKEN\": ", f);
  std::fclose(f);
  const Case cases[] = {
      {"", "--settings FILE is required"},
      {"--settings /nonexistent/settings.json", "/nonexistent/settings.json: cannot be read"},
      {"--settings " + broken, broken + ": malformed JSON"},
      {DemoArgs() + " --frames zero", "--frames needs a positive whole number"},
      {DemoArgs() + " --bogus", "unknown option --bogus"},
      {DemoArgs() + " --screen 1080", "--screen needs a size WxH"},
      {DemoArgs() + " --screen 0x100", "--screen needs a size WxH"},
      // The build's copy of the demo settings still holds the development server's port placeholders.
      {"--settings " + std::string(TEMBRA_BINARY_DIR) + "/demo-settings.json --content " + TEMBRA_BINARY_DIR +
           "/demo-content --data " + data_.string() + "/data --seconds 1",
       "\"services.production.bl\" must list three http or https base addresses; \"DEV_HTTP_PORT\" is not a port number"},
  };
  for (const Case& c : cases) {
    HostRun run = RunHost(c.args);
    EXPECT_EQ(run.status, 2) << c.args;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.args << "\n" << run.output;
  }
}


// Each case changes one setting of the demo file; the real host must refuse it
// before running, with status 2 and a message naming the key.
TEST_F(HostE2E, SettingsOfTheWrongTypeOrShapeExitWithStatusTwoNamingTheKey) {
  const std::string demo = DemoSettingsText();
  struct Case {
    std::vector<std::pair<std::string, std::string>> edits;  // text to find -> its replacement
    const char* message;                                     // nullptr: accepted, the host runs
  };
  const std::string testMode = "\"IS_TEST_MODE\": true, \"GAME_TOKEN\"";
  const Case cases[] = {
      {{{"\"GAME_TOKEN\"", "\"IS_TEST_MODE\": \"yes\", \"GAME_TOKEN\""}}, "\"IS_TEST_MODE\" must be true or false"},
      {{{"\"GAME_TOKEN\"", "\"IS_TEST_MODE\": 1, \"GAME_TOKEN\""}}, "\"IS_TEST_MODE\" must be true or false"},
      {{{"\"http://bl.tembra.svc\"", "\"udp://bl.tembra.svc\""}}, "\"services.virtual.bl\" must be an http URL of a virtual host"},
      {{{"\"http://cdn.tembra.svc\"", "\"https://cdn.tembra.svc\""}}, "\"services.virtual.cdn\" must be an http URL"},
      {{{"\"http://sso.tembra.svc\"", "\"http://sso.tembra.svc/api\""}}, "\"services.virtual.sso\" must be an http URL"},
      {{{"\"bl\": [\"http://", "\"bl\": [\"ftp://"}}, "\"services.production.bl\" must list three http or https base addresses"},
      {{{"\"pay\": [\"http://127.0.0.1:DEV_HTTP_PORT\", ", "\"pay\": ["}}, "\"services.production.pay\" must list three"},
      {{{"\"ctrl\": [\"http://127.0.0.1:DEV_HTTP_PORT\"", "\"ctrl\": [7"}}, "\"services.production.ctrl\" must be a list of strings"},
      {{{"\"udp://127.0.0.1:DEV_UDP_PORT\"", "\"http://127.0.0.1:1\""}}, "\"services.production.udp\" must list udp:// addresses"},
      {{{"\".test.tembra.invalid\"", "\"test.tembra.invalid\""}}, "\"services.test.domain_suffix\" must be a host-name suffix"},
      {{{"\"cdn_ping_file\": \"http://127.0.0.1:DEV_HTTP_PORT/ping.txt\"", "\"cdn_ping_file\": \"ping.txt\""}},
       "\"services.test.cdn_ping_file\" must be an http or https URL"},
      {{{"\"sso\": [\"127.0.0.1\"]", "\"sso\": [\"localhost\"]"}}, "\"services.fallback_ipv4.sso\" must list IPv4 addresses"},
      {{{"/hotfix/local\"]", "/hotfix/local\", \"http://127.0.0.1:1/hotfix/local\"]"}}, "\"services.hotfix.offline\" must list one"},
      {{{"\"demoandtok12\"", "\"demo\""}}, "\"attribution.app_token\" must have twelve characters"},
      {{{"[101, 202, 303, 404]", "[101, 202, 303]"}}, "\"attribution.secret\" must list four unsigned 32-bit integers"},
      {{{"[505, 606, 707, 808]", "[505, -606, 707, 808]"}}, "\"attribution.secret_ios\" must list four unsigned 32-bit integers"},
      {{{"\"GAME_TOKEN\"", "\"NETWORK_REACHABILITY\": \"wifi\", \"GAME_TOKEN\""}},
       "\"NETWORK_REACHABILITY\" must be \"none\", \"carrier\" or \"lan\""},
      {{{"\"GAME_TOKEN\"", "\"HTTP_EXTRA_CA_FILE\": 5, \"GAME_TOKEN\""}}, "\"HTTP_EXTRA_CA_FILE\" must be a string"},
      {{{"\"GAME_TOKEN\"", "\"CONTENT_FOLDER\": [\"content\"], \"GAME_TOKEN\""}}, "\"CONTENT_FOLDER\" must be a string"},
      {{{"\"url_image_max_pixels\": 16777216", "\"url_image_max_pixels\": 0"}},
       "\"content.url_image_max_pixels\" must be a positive number of pixels"},
      {{{"\"url_image_max_pixels\": 16777216", "\"url_image_max_pixels\": \"4096x4096\""}},
       "\"content.url_image_max_pixels\" must be an integer"},
      {{{"\"stall_timeout_ms\": 5000", "\"stall_timeout_ms\": 0"}},
       "\"content.stall_timeout_ms\" must be a positive number of milliseconds"},
      {{{"\"connect_timeout_ms\": 5000", "\"connect_timeout_ms\": -5"}},
       "\"content.connect_timeout_ms\" must be a positive number of milliseconds"},
      {{{"\"delay_ms\": 50", "\"login\": \"canceled\", \"delay_ms\": 50"}},
       "\"social.standin.login\" must be \"signed_in\", \"cancelled\", \"error\", \"empty\" or \"none\""},
      // The test-mode entries are needed in test mode only.
      {{{"\"GAME_TOKEN\"", testMode}, {"\"ctrl\": \"http://127.0.0.1:DEV_HTTP_PORT\",", ""}}, "\"services.test.ctrl\" must be a string"},
      {{{"\"ctrl\": \"http://127.0.0.1:DEV_HTTP_PORT\",", ""}}, nullptr},
      {{{"\"GAME_TOKEN\"", testMode}}, nullptr},
  };
  for (const Case& c : cases) {
    std::string text = demo, edits;
    for (const auto& [from, to] : c.edits) {
      size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
      edits += from + " -> " + to + "; ";
    }
    std::string path = (data_ / "settings.json").string();
    ASSERT_TRUE(platform::WriteFileAtomic(path, WithPorts(text)));
    HostRun run = RunHost("--settings " + path + " --content " + TEMBRA_BINARY_DIR + "/demo-content --data " +
                          (data_ / "data").string() + " --seconds 1.5");
    if (!c.message) {  // accepted: start-up reaches the game within the run
      EXPECT_EQ(run.status, 0) << edits << "\n" << run.output;
      continue;
    }
    EXPECT_EQ(run.status, 2) << edits << "\n" << run.output;
    EXPECT_NE(run.output.find("settings file " + path + ": " + c.message), std::string::npos)
        << edits << "\n" << run.output;
  }
}

// The demo against the development server: the real host signs in, sends a
// signed request and a signed datagram, and prints the answers.
TEST_F(HostE2E, DemoTalksToTheDevelopmentServerThroughTheGateway) {
  // Real time, so the exchanges have time to finish.
  HostRun run = RunHost("--settings " + settings_ + " --content " + TEMBRA_BINARY_DIR + "/demo-content --data " +
                        (data_ / "data").string() + " --seconds 4");
  ASSERT_EQ(run.status, 0) << run.output;
  for (const char* line : {"[Demo] signed in as account 1001", "[Demo] signed request answered 200",
                           "answered: echo:ping"}) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
  EXPECT_EQ(server_->SignedAccepted(), 1);
  EXPECT_EQ(server_->SignedRejected(), 0);
}

// The development server reads the demo account from the same file: a
// mistyped entry is refused with status 2 rather than served as its default.
TEST_F(HostE2E, DevServerRefusesMistypedAccountSettingsWithStatusTwo) {
  std::string demo;
  ASSERT_TRUE(platform::ReadTextFile(std::string(TEMBRA_SOURCE_DIR) + "/demo/settings.json", demo));
  struct Case {
    std::string from, to, message;
  };
  const Case cases[] = {
      {"\"key_id\": 1001", "\"key_id\": \"1001\"", "\"dev_server.key_id\" must be an integer"},
      {"\"secret\": \"demo-signing-secret-0001\"", "\"secret\": 1", "\"dev_server.secret\" must be a string"},
      {"\"sign_header\": \"X-Sign\"", "\"sign_header\": \"\"", "\"dev_server.sign_header\" must name a header"},
  };
  for (const Case& c : cases) {
    std::string text = demo;
    size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    std::string path = (data_ / "settings.json").string();
    ASSERT_TRUE(platform::WriteFileAtomic(path, text));
    HostRun run = RunProgram("tembra-devserver", "--settings " + path + " --http-port 0 --seconds 0.2");
    EXPECT_EQ(run.status, 2) << c.to << "\n" << run.output;
    EXPECT_NE(run.output.find("settings file " + path + ": " + c.message), std::string::npos) << c.to << "\n" << run.output;
  }
}

// The demo shows an image whose address the server names, a JPEG: downloaded
// on the first run and kept in the CDN folder, shown from there on the second.
TEST_F(HostE2E, DemoShowsAnImageFromTheServerThenFromItsDiskCache) {
  const std::string image = "/images/generated/96x64.jpg";
  HostRun first = RunHost(DemoArgs("4"));
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("[Demo] banner image 96x64 shown, from the server"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("[LoadUrlImage] 下载http://127.0.0.1:"), std::string::npos) << first.output;
  EXPECT_EQ(server_->FileRequests("GET", image), 1);
  HostRun second = RunHost(DemoArgs("4"));
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("[Demo] banner image 96x64 shown, from the disk cache"), std::string::npos) << second.output;
  EXPECT_EQ(second.output.find("[LoadUrlImage] 下载"), std::string::npos) << second.output;
  EXPECT_EQ(server_->FileRequests("GET", image), 1);
}

}  // namespace
