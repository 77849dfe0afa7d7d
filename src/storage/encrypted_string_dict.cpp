#include "storage/encrypted_string_dict.h"

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <system_error>
#include <vector>

#include "content/path_helper.h"
#include "storage/encryption_handler.h"
#include "storage/file_helper.h"
#include "storage/store_file.h"
#include "storage/string_dict_json.h"

std::shared_ptr<EncryptedStringDict> EncryptedStringDict::Create(const std::string& fileName) {
  std::shared_ptr<EncryptedStringDict> dict(new EncryptedStringDict(fileName));
  dict->Deserialize();
  return dict;
}

EncryptedStringDict::EncryptedStringDict(const std::string& fileName)
    : m_fileName(fileName), m_filePath(PathHelper::GetWritablePath() + fileName) {}

void EncryptedStringDict::Deserialize() {
  // The plain keys come in the order of their enciphered forms, which is no order
  // of their own: they are gathered, their places sorted (a later record for the
  // same key sorts after an earlier one, and wins) and put in the plain map from
  // its end, which needs no search. Sorting places moves 4 bytes where sorting
  // the pairs moved two strings.
  std::vector<std::pair<std::string, std::string>> plain;
  m_fileUnread = store_file::Load(m_filePath, formatVersion, true, [&](std::string_view key, std::string_view value) {
    plain.emplace_back(EncryptionHandler::Decrypt(key), EncryptionHandler::Decrypt(value));
    // Saved in the enciphered map's order: the end is the right place (no search).
    m_dataDict.insert_or_assign(m_dataDict.end(), std::string(key), std::string(value));
  }) == store_file::LoadResult::Unreadable;
  std::vector<uint32_t> order(plain.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int c = plain[a].first.compare(plain[b].first);
    return c < 0 || (c == 0 && a < b);
  });
  for (uint32_t i : order)
    m_decryptedDataDict.insert_or_assign(m_decryptedDataDict.end(), std::move(plain[i].first), std::move(plain[i].second));
}

bool EncryptedStringDict::Serialize() {
  std::vector<std::pair<std::string_view, std::string_view>> records;
  records.reserve(m_dataDict.size());
  for (const auto& [key, value] : m_dataDict)
    if (!key.empty() && !value.empty()) records.emplace_back(key, value);
  // What memory holds is not what the unread file held: keep that file aside.
  if (m_fileUnread) {
    if (!store_file::SetAsideUnread(m_filePath)) return false;
    m_fileUnread = false;
  }
  std::string error;
  store_file::SaveResult result = store_file::Save(m_filePath, store_file::Format(formatVersion, records), error);
  if (result == store_file::SaveResult::CloseFailed)
    throw std::system_error(EIO, std::generic_category(), "closing " + m_filePath + ": " + error);
  return result == store_file::SaveResult::Saved;
}

std::string EncryptedStringDict::ToJson() const { return string_dict_json::Write(m_decryptedDataDict); }

bool EncryptedStringDict::FromJson(std::string_view strJson) {
  if (strJson.empty()) return true;
  auto entries = string_dict_json::Read(strJson);
  if (!entries) return false;
  m_decryptedDataDict = std::move(*entries);
  m_dataDict.clear();
  for (const auto& [key, value] : m_decryptedDataDict)
    m_dataDict.insert_or_assign(EncryptionHandler::Encrypt(key), EncryptionHandler::Encrypt(value));
  Serialize();
  return true;
}

bool EncryptedStringDict::HasKey(const std::string& key) const { return m_decryptedDataDict.count(key) != 0; }

std::string EncryptedStringDict::Get(const std::string& key) const {
  auto it = m_decryptedDataDict.find(key);
  return it == m_decryptedDataDict.end() ? std::string() : it->second;
}

void EncryptedStringDict::Set(const std::string& key, const std::string& value) {
  m_dataDict.insert_or_assign(EncryptionHandler::Encrypt(key), EncryptionHandler::Encrypt(value));
  m_decryptedDataDict.insert_or_assign(key, value);
}

void EncryptedStringDict::Remove(const std::string& key) {
  if (m_dataDict.erase(EncryptionHandler::Encrypt(key)) == 0) return;
  m_decryptedDataDict.erase(key);
  Serialize();
}

void EncryptedStringDict::Clear() {
  m_dataDict.clear();
  m_decryptedDataDict.clear();
  Serialize();
}

void EncryptedStringDict::ReadException() { FileHelper::RemoveFile(m_filePath); }
void EncryptedStringDict::ParseException() { FileHelper::RemoveFile(m_filePath); }
