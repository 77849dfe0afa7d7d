#include "storage/simple_string_dict.h"

#include <vector>

#include "platform/log.h"
#include "platform/path_helper.h"
#include "storage/file_helper.h"
#include "storage/store_file.h"
#include "storage/string_dict_json.h"

std::shared_ptr<SimpleStringDict> SimpleStringDict::Create(const std::string& fileName) {
  std::shared_ptr<SimpleStringDict> dict(new SimpleStringDict(fileName));
  dict->Deserialize();
  return dict;
}

SimpleStringDict::SimpleStringDict(const std::string& fileName)
    : m_fileName(fileName), m_filePath(PathHelper::GetWritablePath() + fileName) {}

void SimpleStringDict::Deserialize() {
  m_file.Loaded(store_file::Load(m_filePath, formatVersion, false, [this](std::string_view key, std::string_view value) {
    // Bytes as the file has them, UTF-8 or not: memory and file must agree.
    // A saved file lists the keys in the map's order, so the end is the right place
    // for each and the insertion costs no search; other orders still land right.
    m_dataDict.insert_or_assign(m_dataDict.end(), std::string(key), std::string(value));
  }));
}

std::map<std::string, std::string>& SimpleStringDict::Entries() {
  m_file.Retry(m_filePath, formatVersion, false, m_dataDict);
  return m_dataDict;
}

bool SimpleStringDict::Serialize() {
  auto& entries = Entries();
  if (!m_file.ReadyToSave(m_filePath)) return false;
  std::vector<std::pair<std::string_view, std::string_view>> records(entries.begin(), entries.end());
  std::string error;
  store_file::SaveResult result = store_file::Save(m_filePath, store_file::Format(formatVersion, records), error);
  // The new file was not closed cleanly, so it was not put in place: say so.
  if (result == store_file::SaveResult::CloseFailed)
    platform::Logger::Write(platform::LogType::Error, "[File]parse file " + m_filePath + " exception: " + error);
  return result == store_file::SaveResult::Saved;
}

std::string SimpleStringDict::ToJson() const { return string_dict_json::Write(Entries()); }

bool SimpleStringDict::FromJson(std::string_view strJson) {
  auto& entries = Entries();
  if (strJson.empty()) {
    entries.clear();
    return true;
  }
  auto parsed = string_dict_json::Read(strJson);
  if (!parsed) return false;
  entries = std::move(*parsed);
  return true;
}

bool SimpleStringDict::HasKey(const std::string& key) const { return Entries().count(key) != 0; }

std::string SimpleStringDict::Get(const std::string& key) const {
  auto& entries = Entries();
  auto it = entries.find(key);
  return it == entries.end() ? std::string() : it->second;
}

void SimpleStringDict::Set(const std::string& key, const std::string& value) { Entries().insert_or_assign(key, value); }

void SimpleStringDict::Remove(const std::string& key) {
  if (Entries().erase(key) != 0) Serialize();
}

void SimpleStringDict::Clear() {
  Entries().clear();
  Serialize();
}

void SimpleStringDict::ReadException() { FileHelper::RemoveFile(m_filePath); }
void SimpleStringDict::ParseException() { FileHelper::RemoveFile(m_filePath); }
