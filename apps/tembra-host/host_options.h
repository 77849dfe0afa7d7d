// Command-line options of the host.
#pragma once

#include <optional>
#include <string>
#include <vector>

// What a run of the host does: the game, or print something and leave.
enum class HostAction { Run, Help, LuaApiJson, LuaApiMarkdown };

struct HostOptions {
  HostAction action = HostAction::Run;
  std::string settingsPath;
  std::string dataFolder;
  std::string contentFolder;
  std::string entryScript;
  std::string startScene = "Start";
  std::optional<long long> frames;
  std::optional<double> seconds;
  std::optional<float> fixedDt;
  std::string screenshotPath;  // the screen as a PNG when the run ends
  int screenWidth = 0, screenHeight = 0;  // 0: the engine's default screen
  std::string scriptsFolder;  // scripts read from this source folder instead of the catalog
  bool watch = false;         // restart the Lua side when a script in scriptsFolder changes
  bool window = false;  // a desktop window: every frame drawn on the GPU, input from the window
};

// Parses argv; on a bad option returns false with a message in `error`.
// --help, --lua-api and --lua-api-markdown need no settings file.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options, std::string& error);
std::string HostUsage();
