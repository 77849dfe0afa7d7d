// Command-line options of the host.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct HostOptions {
  std::string settingsPath;
  std::string dataFolder;
  std::string contentFolder;
  std::string entryScript;
  std::string startScene = "Start";
  std::optional<long long> frames;
  std::optional<double> seconds;
  std::optional<float> fixedDt;
};

// Parses argv; on a bad option returns false with a message in `error`.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options, std::string& error);
std::string HostUsage();
