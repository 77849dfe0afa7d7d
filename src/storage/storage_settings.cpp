/*
 * Reads five secrets from the platform settings, checks the shape of each and keeps one installed
 * set for the process. Validate fills a StorageSecrets through helpers that end in Refuse, which
 * throws, when a value has the wrong shape. Apply swaps the checked set into a function-local
 * static and raises the generation. Current and Generation read that state and run Apply first
 * when nothing is installed yet.
 */
#include "storage/storage_settings.h"

#include <memory>
#include <string_view>

namespace {

// secrets stays null until the first successful Apply, and that install raises generation to 1.
struct Installed {
  std::unique_ptr<StorageSecrets> secrets;
  uint64_t generation = 0;
};

Installed& State() {
  static Installed state;
  return state;
}

// The message names the key and the rule but leaves out the rejected value. [[noreturn]] matters
// to SBox, which dereferences its pointer right after the check.
[[noreturn]] void Refuse(const platform::Settings& settings, std::string_view key, std::string_view rule) {
  throw platform::SettingsError("settings file " + settings.Origin() + ": \"" + std::string(key) + "\" " +
                                std::string(rule));
}

std::string Passphrase(const platform::Settings& settings, const char* key) {
  std::string value = settings.RequireString(key);
  bool printable = value.size() == StorageSettings::kPassphraseLength;
  // unsigned char keeps bytes from 0x80 up positive, so they fail the upper bound; space (0x20)
  // and DEL (0x7f) fail too.
  for (unsigned char c : value) printable = printable && c > 0x20 && c < 0x7f;
  if (!printable) Refuse(settings, key, "must be 61 printable ASCII characters (letters, digits, punctuation)");
  return value;
}

std::string DesKey(const platform::Settings& settings) {
  std::string value = settings.RequireString(StorageSettings::kDesKey);
  bool digits = value.size() == 8;
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (!digits) Refuse(settings, StorageSettings::kDesKey, "must be 8 decimal digits");
  return value;
}

std::array<std::array<uint8_t, 64>, 8> SBox(const platform::Settings& settings) {
  constexpr std::string_view rule = "must be an array of 8 arrays of 64 integers from 0 to 15";
  const rapidjson::Value* boxes = settings.Find(StorageSettings::kDesSBox);
  if (!boxes || !boxes->IsArray() || boxes->Size() != 8) Refuse(settings, StorageSettings::kDesSBox, rule);
  std::array<std::array<uint8_t, 64>, 8> table{};
  for (rapidjson::SizeType b = 0; b < 8; ++b) {
    const rapidjson::Value& box = (*boxes)[b];
    if (!box.IsArray() || box.Size() != 64) Refuse(settings, StorageSettings::kDesSBox, rule);
    for (rapidjson::SizeType i = 0; i < 64; ++i) {
      // IsInt comes first because GetInt requires an integer value; 1.0 is refused.
      if (!box[i].IsInt() || box[i].GetInt() < 0 || box[i].GetInt() > 15)
        Refuse(settings, StorageSettings::kDesSBox, rule);
      table[b][i] = static_cast<uint8_t>(box[i].GetInt());
    }
  }
  return table;
}

std::string Base32Alphabet(const platform::Settings& settings) {
  std::string value = settings.RequireString(StorageSettings::kBase32Alphabet);
  std::string_view symbols = StorageSettings::kBase32Symbols;
  // 32 characters, all from the 32 symbols and none repeated, must use each symbol once.
  bool seen[256] = {};
  bool valid = value.size() == symbols.size();
  for (unsigned char c : value) {
    valid = valid && symbols.find(static_cast<char>(c)) != std::string_view::npos && !seen[c];
    seen[c] = true;
  }
  if (!valid)
    Refuse(settings, StorageSettings::kBase32Alphabet,
           "must hold each of the 32 symbols 2-9 and A-Z except L and O exactly once");
  return value;
}

}  // namespace

StorageSecrets StorageSettings::Validate(const platform::Settings& settings) {
  StorageSecrets secrets;
  secrets.databasePassword = Passphrase(settings, kDatabasePassword);
  secrets.cryptKey = Passphrase(settings, kCryptKey);
  secrets.desKey = DesKey(settings);
  secrets.desSBox = SBox(settings);
  secrets.base32Alphabet = Base32Alphabet(settings);
  return secrets;
}

void StorageSettings::Apply(const platform::Settings& settings) {
  // Validation finishes before the state changes, so a throw keeps the previous secrets and
  // generation.
  auto secrets = std::make_unique<StorageSecrets>(Validate(settings));
  // This destroys the old set: references obtained earlier from Current() must not be used
  // afterwards.
  State().secrets = std::move(secrets);
  ++State().generation;
}

const StorageSecrets& StorageSettings::Current() {
  if (!State().secrets) Apply();
  return *State().secrets;
}

uint64_t StorageSettings::Generation() {
  // Makes a first install count before the number is read.
  Current();
  return State().generation;
}
