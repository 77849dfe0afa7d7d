// The real host on the demo content: a script failing on every frame opens
// the force-restart window once, at its 31st error, from the demo's template;
// a script creates the performance overlay and places it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "dev_server.h"
#include "platform/files.h"
#include "support/demo_services.h"

namespace {

namespace fs = std::filesystem;

// Runs the host through the shell and returns what it printed, with stderr merged into stdout so
// that one search covers both. The exit status is dropped, so callers judge a run by its text or
// by the files it leaves. If the pipe can't be opened the result is empty.
std::string RunHost(const std::string& args) {
  const std::string command = std::string(TEMBRA_BINARY_DIR) + "/apps/tembra-host/tembra-host " + args + " 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // Waits for the host to end, so its files can be read, or its folder removed, as soon as this
  // function returns.
  pclose(pipe);
  return out;
}

// Runs the host on the demo content and a loopback development server with `script` as the entry script;
// `server`, when given, is the server to use (and stays for the caller to read), and the folder is kept.
std::string RunDemoWithEntry(const fs::path& dir, const std::string& script, DevServer* given = nullptr) {
  // A caller that passes its own server also owns the folder and must have created it. Wiping it
  // here would take away the data one run leaves for the next.
  if (!given) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  std::string settings;
  if (!platform::ReadTextFile(std::string(TEMBRA_BINARY_DIR) + "/demo-settings.json", settings)) return "no demo settings";
  // Declared outside the block so that a server started here lives until the host has finished.
  std::unique_ptr<DevServer> own;
  if (!given) {
    own = std::make_unique<DevServer>(test_support::DemoServerOptions(settings));
    own->Start();
  }
  DevServer& server = given ? *given : *own;
  // Each temporary stream closes at the end of its statement, which puts both files on disk before
  // the host starts.
  std::ofstream(dir / "settings.json") << test_support::WithServerPorts(settings, server);
  std::ofstream(dir / "entry.lua") << script;
  std::string out = RunHost("--settings " + (dir / "settings.json").string() + " --content " + TEMBRA_BINARY_DIR +
                            "/demo-content --data " + (dir / "data").string() + " --seconds 20 --entry " +
                            (dir / "entry.lua").string());
  if (!given) fs::remove_all(dir);
  return out;
}

TEST(ForceRestartWindow, The31stScriptErrorOpensTheDemoWindowOnce) {
  // The process id in the folder name keeps test processes running at the same time apart. The
  // script fails on frames 1 to 45, so 14 more errors follow the 31st. Frame 60 then reads the
  // result: a single child shows that those later errors opened no second window.
  const std::string out = RunDemoWithEntry(fs::temp_directory_path() / ("tembra_diag_window_" + std::to_string(::getpid())),
                                           "local n = 0\n"
                                           "function LuaUpdate()\n"
         "  n = n + 1\n"
         "  if n == 60 then\n"
         "    local monitor = Host.CSErrorMonitor.Instance\n"
         "    print('[E2E] window opened: ' .. tostring(monitor.errorWindowOpened) .. ', children: ' ..\n"
         "          monitor.transform.childCount)\n"
         "    Host.ApplicationManager.Instance:Exit()\n"
         "  end\n"
         "  if n <= 45 then error('script failure ' .. n) end\n"
         "end\n");
  EXPECT_NE(out.find("[E2E] window opened: true, children: 1"), std::string::npos) << out;
  EXPECT_EQ(out.find("force-restart window"), std::string::npos) << out;  // it loaded
}

TEST(PerformanceOverlay, AScriptCreatesTheOverlayWhereItWantsAndItShowsTheFrameRate) {
  const std::string out = RunDemoWithEntry(
      fs::temp_directory_path() / ("tembra_diag_overlay_" + std::to_string(::getpid())),
      "local n, overlay = 0, nil\n"
      "function LuaUpdate()\n"
      "  n = n + 1\n"
      "  if n == 1 then\n"
      "    local corner = Host.SceneObject.New('Corner')\n"
      "    overlay = Host.PerformanceInfo.Create(corner.transform)\n"
      "    overlay.transform.localPosition = Host.Vector3.New(-500, 900, 0)\n"
      "    overlay.fpsOnly = false\n"
      "  elseif n == 90 then\n"
      "    local t = overlay.transform\n"
      "    local fps = t:Find('FPS'):GetComponent('Text').text\n"
      "    local mem = t:Find('MemThreadInfo'):Find('Mem'):GetComponent('Text').text\n"
      "    print('[E2E] overlay under ' .. t.parent.sceneObject.name .. ' at ' .. t.localPosition.x .. ',' ..\n"
      "          t.localPosition.y .. ' fps ' .. fps .. ' mem ' .. mem)\n"
      "    Host.ApplicationManager.Instance:Exit()\n"
      "  end\n"
      "end\n");
  // The coordinates may print as -500 or -500.0, depending on whether the script sees an integer
  // or a float. The frame rate and memory fields must hold digits, so empty labels don't match.
  const std::regex shown(R"(\[E2E\] overlay under Corner at -500(\.0)?,900(\.0)? fps [0-9]+ mem [0-9]+ /[0-9.]+ /[0-9.]+mb)");
  EXPECT_TRUE(std::regex_search(out, shown)) << out;
}


}  // namespace

namespace {

// A crash of the real host: the report has the build id, the commit, the time and the
// lines scripts wrote through AnalyticsManager:CrashLog; the next start sends it once,
// its offsets named from the binary's own symbols.
TEST(CrashReportE2E, AScriptsCrashLogLinesAndTheNamedFramesReachTheServiceOnce) {
  const fs::path dir = fs::temp_directory_path() / ("tembra_diag_crash_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string settings;
  ASSERT_TRUE(platform::ReadTextFile(std::string(TEMBRA_BINARY_DIR) + "/demo-settings.json", settings));
  // One server serves both runs, so the batches counted at the end cover the crashing run as well
  // as the one after it.
  DevServer server(test_support::DemoServerOptions(settings));
  server.Start();
  // The first run ends in the crash. Its output is kept only to explain a missing report.
  const std::string first = RunDemoWithEntry(dir,
                                             "function LuaUpdate()\n"
                                             "  Host.Vantix.AnalyticsManager.Instance:CrashLog('[E2E] about to crash')\n"
                                             "  Host.InGameProfiler.Crash()\n"
                                             "end\n",
                                             &server);
  std::string report;
  ASSERT_TRUE(platform::ReadTextFile((dir / "data" / "crash_report.txt").string(), report)) << first;
  EXPECT_NE(report.find("\ncommit: "), std::string::npos) << report;
  // Only the leading digits of the time are matched, as the rest differs from run to run.
  EXPECT_NE(report.find("\ncrash time: 20"), std::string::npos) << report;
  const size_t tail = report.find("last crash log lines:\n");
  ASSERT_NE(tail, std::string::npos) << report;
  // The search starts at the section's heading, so the same text earlier in the report would not
  // count.
  EXPECT_NE(report.find("[E2E] about to crash\n", tail), std::string::npos) << report;

  // Same folder, hence the same data directory, where this start finds the report. The script
  // raises no error and leaves 120 frames for the sending before it exits.
  RunDemoWithEntry(dir,
                   "local n = 0\n"
                   "function LuaUpdate()\n"
                   "  n = n + 1\n"
                   "  if n == 120 then Host.ApplicationManager.Instance:Exit() end\n"
                   "end\n",
                   &server);
  int crashes = 0;
  std::string sent;
  for (const BiBatch& b : server.Bi().Batches()) {
    // Other events may reach the service too, so only bodies holding a crash event are counted.
    // With a count of one, the text kept in "sent" is that single body.
    if (b.body.find("\"event\":\"crash\"") == std::string::npos) continue;
    ++crashes;
    sent = b.body;
  }
  EXPECT_EQ(crashes, 1);
  // The match stops after "+0x" because the offset itself changes with the build.
  EXPECT_NE(sent.find("InGameProfiler::Crash()+0x"), std::string::npos) << sent;
  EXPECT_NE(sent.find("[E2E] about to crash"), std::string::npos) << sent;
  // RunDemoWithEntry leaves the folder in place when it is given a server, so it is removed here.
  fs::remove_all(dir);
}

}  // namespace
