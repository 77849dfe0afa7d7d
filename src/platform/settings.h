// The settings file: one JSON object holding every value the host treats as a
// setting (service hosts, tokens, passphrases, keys, SDK identifiers).
// Thread: load once on the main thread before anything reads it; reads are
// then safe from any thread. Values that are secrets must never be logged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace platform {

class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Settings {
 public:
  // Reads and parses `path`; throws SettingsError naming the file and the problem.
  static Settings LoadFile(const std::string& path);
  static Settings FromJson(std::string_view json, const std::string& origin = "(text)");

  // The settings the process runs with. Empty until Install is called.
  static const Settings& Current();
  static void Install(Settings settings);

  // Values are looked up by a dotted path into nested objects ("services.bl").
  const rapidjson::Value* Find(std::string_view path) const;
  bool Has(std::string_view path) const { return Find(path) != nullptr; }

  std::string GetString(std::string_view path, std::string_view fallback = {}) const;
  int64_t GetInt(std::string_view path, int64_t fallback = 0) const;
  double GetDouble(std::string_view path, double fallback = 0) const;
  bool GetBool(std::string_view path, bool fallback = false) const;

  // As above but a missing or mistyped value throws SettingsError naming the key.
  std::string RequireString(std::string_view path) const;
  int64_t RequireInt(std::string_view path) const;
  std::vector<std::string> RequireStringList(std::string_view path) const;

  // Start-up checks of optional values: absent gives nothing, present but of
  // another type throws SettingsError naming the key, so a mistyped value is
  // never read as its fallback.
  std::optional<bool> OptionalBool(std::string_view path) const;
  std::optional<std::string> OptionalString(std::string_view path) const;
  std::optional<int64_t> OptionalInt(std::string_view path) const;
  std::optional<std::vector<std::string>> OptionalStringList(std::string_view path) const;

  // Throws SettingsError: "settings file <origin>: "<path>" <rule>".
  [[noreturn]] void Refuse(std::string_view path, std::string_view rule) const;

  const std::string& Origin() const { return origin_; }

 private:
  std::string origin_;
  std::shared_ptr<rapidjson::Document> doc_;
};

}  // namespace platform
