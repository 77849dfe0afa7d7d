/*
 * Holds preferences in a sorted in-memory map that mirrors a JSON file. Reads, writes and
 * deletions all go through Loaded(), which parses the file the first time, so no change lands in a
 * map that a first load would then clear. Changes stay in memory until Save() writes the whole map
 * as one document. Each value carries its type, and a read with another type gets the caller's
 * fallback.
 */
#include "engine/player_prefs.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <variant>

#include "engine/debug.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"

namespace engine {
namespace {

using Value = std::variant<int, float, std::string>;

// The flag is separate from an empty map, so a missing file is not looked for again at each
// access. std::less<> lets find and contains take a string_view without building a std::string.
struct Store {
  bool loaded = false;
  std::map<std::string, Value, std::less<>> values;
};

Store& S() {
  static Store store;
  return store;
}

// File layout: {"KEY": {"int": 5}} / {"float": 1.5} / {"string": "x"}: the
// kind is explicit so an int never reads back as a float.
void Load(Store& s) {
  // Set before the early returns below: a missing or corrupt file also counts as loaded, with an
  // empty map.
  s.loaded = true;
  s.values.clear();
  std::string text;
  std::string path = PlayerPrefs::FilePath();
  // Saves killed mid-write leave their temporaries; a save still running in
  // another process holds its own and keeps it.
  if (int removed = platform::RemoveLeftoverTemporaries(path); removed > 0)
    Debug::Log("[PlayerPrefs] removed " + std::to_string(removed) + " temporary files of interrupted saves beside " + path);
  if (!platform::FileExists(path)) return;
  rapidjson::Document doc;
  bool read = platform::ReadTextFile(path, text);
  if (!read || !platform::ParseJson(text, doc) || !doc.IsObject()) {
    // The next save would replace it: keep the old file aside for inspection.
    std::string aside = path + ".bad";
    std::rename(path.c_str(), aside.c_str());
    Debug::LogError("[PlayerPrefs] the preferences file " + path + " is " + (read ? "corrupt" : "unreadable") +
                    "; starting with empty preferences (the file is kept as " + aside + ")");
    return;
  }
  for (const auto& m : doc.GetObject()) {
    // An entry of another shape is skipped, and since Save() writes just the map, it is gone from
    // the file after the next save.
    if (!m.value.IsObject() || m.value.MemberCount() != 1) continue;
    const auto& kind = *m.value.MemberBegin();
    std::string key(m.name.GetString(), m.name.GetStringLength());
    std::string_view k(kind.name.GetString());
    // The kind must fit its value: {"int": 5} loads, {"int": 5.5} is dropped, and {"float": 2} is
    // accepted as 2.0.
    if (k == "int" && kind.value.IsInt()) s.values[key] = kind.value.GetInt();
    else if (k == "float" && kind.value.IsNumber()) s.values[key] = kind.value.GetFloat();
    else if (k == "string" && kind.value.IsString()) s.values[key] = std::string(kind.value.GetString(), kind.value.GetStringLength());
  }
}

Store& Loaded() {
  Store& s = S();
  if (!s.loaded) Load(s);
  return s;
}

// Nothing is converted: a value stored as int 5 and read with GetFloat gives the fallback, not
// 5.0.
template <class T>
T Get(std::string_view key, T fallback) {
  Store& s = Loaded();
  auto it = s.values.find(key);
  if (it == s.values.end()) return fallback;
  if (const T* v = std::get_if<T>(&it->second)) return *v;
  return fallback;
}

}  // namespace

std::string PlayerPrefs::FilePath() { return platform::WritableDataFolder() + "/prefs.json"; }

int PlayerPrefs::GetInt(std::string_view key, int fallback) { return Get<int>(key, fallback); }
float PlayerPrefs::GetFloat(std::string_view key, float fallback) { return Get<float>(key, fallback); }
std::string PlayerPrefs::GetString(std::string_view key, std::string_view fallback) {
  return Get<std::string>(key, std::string(fallback));
}

void PlayerPrefs::SetInt(std::string_view key, int value) { Loaded().values[std::string(key)] = value; }
void PlayerPrefs::SetFloat(std::string_view key, float value) {
  // JSON has no NaN or infinity; storing one would make the whole file unreadable.
  if (!std::isfinite(value)) {
    Debug::LogError("[PlayerPrefs] " + std::string(key) + ": a float that is not finite is not stored");
    return;
  }
  Loaded().values[std::string(key)] = value;
}
void PlayerPrefs::SetString(std::string_view key, std::string_view value) {
  Loaded().values[std::string(key)] = std::string(value);
}

bool PlayerPrefs::HasKey(std::string_view key) { return Loaded().values.contains(key); }
void PlayerPrefs::DeleteKey(std::string_view key) {
  Store& s = Loaded();
  if (auto it = s.values.find(key); it != s.values.end()) s.values.erase(it);
}
// Loads first even though the values are discarded: clearing an unloaded store would let the next
// access read the old ones back in.
void PlayerPrefs::DeleteAll() { Loaded().values.clear(); }

bool PlayerPrefs::Save() {
  Store& s = Loaded();
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  for (const auto& [key, value] : s.values) {
    w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    w.StartObject();
    if (const int* i = std::get_if<int>(&value)) {
      w.Key("int");
      w.Int(*i);
    } else if (const float* f = std::get_if<float>(&value)) {
      w.Key("float");
      // Widening to double is exact, so GetFloat gets the same float back after a load.
      w.Double(static_cast<double>(*f));
    } else {
      const std::string& str = std::get<std::string>(value);
      w.Key("string");
      w.String(str.data(), static_cast<rapidjson::SizeType>(str.size()));
    }
    w.EndObject();
  }
  w.EndObject();
  if (platform::WriteFileAtomic(FilePath(), std::string_view(buffer.GetString(), buffer.GetSize()))) return true;
  Debug::LogError("[PlayerPrefs] cannot write " + FilePath());
  return false;
}

// Clears the flag through S(), as Loaded() here could read the file once more for nothing.
void PlayerPrefs::Reload() {
  S().loaded = false;
  Loaded();
}

}  // namespace engine
