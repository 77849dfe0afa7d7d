// The content scrambler: script and configuration files shipped or downloaded
// with the game are XOR-ed with a repeating 61-character key (StorageSettings),
// and plain JSON is told apart from scrambled bytes by its first character.
// Thread: main thread (reads the installed storage settings). CryptFile throws
// std::system_error for file errors; the key lookup throws platform::SettingsError
// when the storage settings are missing or malformed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Crypt {
 public:
  // Scrambles or unscrambles in place; the operation is its own inverse.
  static void CryptBytes(std::vector<uint8_t>& bytes);
  static void CryptBytes(std::string& bytes);

  // Reads the whole source, scrambles it and writes it to the target (replaced).
  static void CryptFile(const std::string& sourceFileFullName, const std::string& targetFileFullName);

  // True unless the content starts (after tab, line feed, carriage return and
  // space) with "{" or "["; empty content therefore counts as scrambled.
  static bool IsEncrypted(std::string_view text);
  static bool IsEncrypted(const std::vector<uint8_t>& bytes);

  static bool IsJsonStart(std::string_view json);
  static bool IsJsonStarted(const std::vector<uint8_t>& bytes);
};
