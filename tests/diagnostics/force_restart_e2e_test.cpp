// The real host on the demo content: a script failing on every frame opens
// the force-restart window once, at its 31st error, from the demo's template.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "dev_server.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace {

namespace fs = std::filesystem;

// Reads until the host closes its output, so it returns only when the run is over. Errors are
// merged into the same text. The exit status is dropped, and a pipe that can't be opened gives an
// empty text, which fails the caller's search for the script's line.
std::string RunHost(const std::string& args) {
  const std::string command = std::string(TEMBRA_BINARY_DIR) + "/apps/tembra-host/tembra-host " + args + " 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(ForceRestartWindow, The31stScriptErrorOpensTheDemoWindowOnce) {
  const fs::path dir = fs::temp_directory_path() / ("tembra_diag_window_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string settings;
  ASSERT_TRUE(platform::ReadTextFile(std::string(TEMBRA_BINARY_DIR) + "/demo-settings.json", settings));
  platform::Settings demo = platform::Settings::FromJson(settings);
  DevServerOptions o;
  // Secret and key id come from the settings the host will read, so both sides use the same pair.
  o.secret = demo.GetString("dev_server.secret");
  o.keyId = demo.GetInt("dev_server.key_id");
  o.udpPort = 0;
  o.hotfixFolder = std::string(TEMBRA_BINARY_DIR) + "/demo-cdn";
  DevServer server(o);
  server.Start();
  const std::pair<std::string, int> ports[] = {{"DEV_HTTP_PORT", server.HttpPort()},       {"DEV_UDP_PORT", server.UdpPort()},
                                               {"DEV_HOTFIX_PORT_0", server.HotfixPort(0)}, {"DEV_HOTFIX_PORT_1", server.HotfixPort(1)},
                                               {"DEV_HOTFIX_PORT_2", server.HotfixPort(2)}};
  // Each port name is replaced wherever it occurs. The search ends because the digits put in its
  // place never contain the name.
  for (const auto& [token, port] : ports)
    for (size_t pos; (pos = settings.find(token)) != std::string::npos;) settings.replace(pos, token.size(), std::to_string(port));
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // host starts.
  std::ofstream(dir / "settings.json") << settings;
  // Frames 1 to 45 fail, 14 more than the 31 that open the window, so a second opening would have
  // its chance. Frame 60 raises no error itself, reports the window and ends the host.
  std::ofstream(dir / "fail.lua")
      << "local n = 0\n"
         "function LuaUpdate()\n"
         "  n = n + 1\n"
         "  if n == 60 then\n"
         "    local monitor = Host.CSErrorMonitor.Instance\n"
         "    print('[E2E] window opened: ' .. tostring(monitor.errorWindowOpened) .. ', children: ' ..\n"
         "          monitor.transform.childCount)\n"
         "    Host.ApplicationManager.Instance:Exit()\n"
         "  end\n"
         "  if n <= 45 then error('script failure ' .. n) end\n"
         "end\n";
  const std::string out = RunHost("--settings " + (dir / "settings.json").string() + " --content " + TEMBRA_BINARY_DIR +
                              "/demo-content --data " + (dir / "data").string() + " --seconds 20 --entry " +
                              (dir / "fail.lua").string());
  // One child means that the errors after the 31st added no further window.
  EXPECT_NE(out.find("[E2E] window opened: true, children: 1"), std::string::npos) << out;
  EXPECT_EQ(out.find("force-restart window"), std::string::npos) << out;  // it loaded
  fs::remove_all(dir);
}

}  // namespace
