#include "platform/settings.h"


#include <memory>
#include <mutex>

#include "platform/files.h"
#include "platform/json.h"

namespace platform {
namespace {

// Begins as an empty object, so lookups made before Install find nothing rather than fail.
Settings& Installed() {
  static Settings settings = Settings::FromJson("{}", "(none)");
  return settings;
}

}  // namespace

Settings Settings::LoadFile(const std::string& path) {
  std::string text;
  if (!ReadTextFile(path, text)) throw SettingsError("settings file " + path + ": cannot be read");
  return FromJson(text, path);
}

Settings Settings::FromJson(std::string_view json, const std::string& origin) {
  Settings s;
  s.origin_ = origin;
  s.doc_ = std::make_shared<rapidjson::Document>();
  if (const JsonParseResult parsed = ParseJson(json, *s.doc_); !parsed)
    throw SettingsError("settings file " + origin + ": malformed JSON: " + parsed.message);
  if (!s.doc_->IsObject()) throw SettingsError("settings file " + origin + ": the top level must be a JSON object");
  return s;
}

const Settings& Settings::Current() { return Installed(); }
// Assigns into the same object without a lock, so references from Current then show the new
// settings. Pointers from Find belong to the old document and dangle once no Settings copy shares
// it.
void Settings::Install(Settings settings) { Installed() = std::move(settings); }

// For "services.bl" the first pass looks up "services" and leaves "bl"; the second finds no dot,
// takes the rest and ends the loop. An empty path returns the root, and a key that itself contains
// a dot cannot be reached.
const rapidjson::Value* Settings::Find(std::string_view path) const {
  if (!doc_) return nullptr;
  const rapidjson::Value* node = doc_.get();
  while (!path.empty()) {
    size_t dot = path.find('.');
    std::string_view part = path.substr(0, dot);
    if (!node->IsObject()) return nullptr;
    // Refers to the path's characters without copying them; the explicit length is needed because
    // a part is not null-terminated.
    const rapidjson::Value key(rapidjson::StringRef(part.data(), part.size()));
    auto it = node->FindMember(key);
    if (it == node->MemberEnd()) return nullptr;
    node = &it->value;
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  }
  return node;
}

std::string Settings::GetString(std::string_view path, std::string_view fallback) const {
  const rapidjson::Value* v = Find(path);
  return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : std::string(fallback);
}

int64_t Settings::GetInt(std::string_view path, int64_t fallback) const {
  const rapidjson::Value* v = Find(path);
  // Numbers written with a fraction, such as 5.0, are not integers here and give the fallback.
  return v && v->IsInt64() ? v->GetInt64() : fallback;
}

double Settings::GetDouble(std::string_view path, double fallback) const {
  const rapidjson::Value* v = Find(path);
  return v && v->IsNumber() ? v->GetDouble() : fallback;
}

bool Settings::GetBool(std::string_view path, bool fallback) const {
  const rapidjson::Value* v = Find(path);
  return v && v->IsBool() ? v->GetBool() : fallback;
}

std::string Settings::RequireString(std::string_view path) const {
  std::optional<std::string> value = OptionalString(path);
  // Only a missing value gets this far; OptionalString has already thrown for one of another type.
  if (!value) Refuse(path, "must be a string");
  return *value;
}

int64_t Settings::RequireInt(std::string_view path) const {
  std::optional<int64_t> value = OptionalInt(path);
  if (!value) Refuse(path, "must be an integer");
  return *value;
}

std::vector<std::string> Settings::RequireStringList(std::string_view path) const {
  std::optional<std::vector<std::string>> value = OptionalStringList(path);
  if (!value) Refuse(path, "must be a list of strings");
  return *value;
}

std::optional<bool> Settings::OptionalBool(std::string_view path) const {
  const rapidjson::Value* v = Find(path);
  if (!v) return std::nullopt;
  if (!v->IsBool()) Refuse(path, "must be true or false");
  return v->GetBool();
}

std::optional<std::string> Settings::OptionalString(std::string_view path) const {
  const rapidjson::Value* v = Find(path);
  if (!v) return std::nullopt;
  if (!v->IsString()) Refuse(path, "must be a string");
  return std::string(v->GetString(), v->GetStringLength());
}

std::optional<int64_t> Settings::OptionalInt(std::string_view path) const {
  const rapidjson::Value* v = Find(path);
  if (!v) return std::nullopt;
  if (!v->IsInt64()) Refuse(path, "must be an integer");
  return v->GetInt64();
}

// One item that is not a string refuses the whole list. An empty array gives an empty list,
// distinct from the nullopt of an absent key.
std::optional<std::vector<std::string>> Settings::OptionalStringList(std::string_view path) const {
  const rapidjson::Value* v = Find(path);
  if (!v) return std::nullopt;
  if (!v->IsArray()) Refuse(path, "must be a list of strings");
  std::vector<std::string> out;
  for (const rapidjson::Value& item : v->GetArray()) {
    if (!item.IsString()) Refuse(path, "must be a list of strings");
    out.emplace_back(item.GetString(), item.GetStringLength());
  }
  return out;
}

void Settings::Refuse(std::string_view path, std::string_view rule) const {
  throw SettingsError("settings file " + origin_ + ": \"" + std::string(path) + "\" " + std::string(rule));
}

}  // namespace platform
