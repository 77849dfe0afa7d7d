#include "storage/encrypted_string_dict.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/path_helper.h"
#include "storage/encryption_handler.h"
#include "storage/file_helper.h"
#include "storage/store_file.h"
#include "storage/string_dict_json.h"
#include "storage/text_bytes.h"

std::shared_ptr<EncryptedStringDict> EncryptedStringDict::Create(const std::string& fileName) {
  std::shared_ptr<EncryptedStringDict> dict(new EncryptedStringDict(fileName));
  dict->Deserialize();
  return dict;
}

EncryptedStringDict::EncryptedStringDict(const std::string& fileName)
    : m_fileName(fileName), m_filePath(PathHelper::GetWritablePath() + fileName) {}

void EncryptedStringDict::Deserialize() {
  m_file.Loaded(store_file::Load(m_filePath, formatVersion, true, [&](std::string_view key, std::string_view value) {
    // Saved in the enciphered map's order: the end is the right place (no search).
    m_dataDict.insert_or_assign(m_dataDict.end(), std::string(key), std::string(value));
  }));
  m_plainComplete = m_dataDict.empty();
}

std::map<std::string, std::string>& EncryptedStringDict::Ciphered() {
  // The file's entries not set meanwhile are not in plain form yet.
  if (m_file.Retry(m_filePath, formatVersion, true, m_dataDict) > 0) m_plainComplete = false;
  return m_dataDict;
}

namespace {

// Whether deciphering the key's enciphered form gives the key back: deciphering
// drops zero bytes (the fill of the last block) and replaces bytes that are not
// UTF-8, so only such a key can be looked up by enciphering it.
bool SurvivesCipher(const std::string& key) {
  return key.find('\0') == std::string::npos && storage_text::IsValidUtf8(key);
}

}  // namespace

const std::string* EncryptedStringDict::FindPlain(const std::string& key) const {
  const auto& ciphered = Ciphered();
  auto plain = m_decryptedDataDict.find(key);
  if (plain != m_decryptedDataDict.end()) return &plain->second;
  if (m_plainComplete) return nullptr;
  if (!SurvivesCipher(key)) {
    // Stored under a deciphered form it can never equal: only the whole plain map answers.
    CompletePlain();
    plain = m_decryptedDataDict.find(key);
    return plain == m_decryptedDataDict.end() ? nullptr : &plain->second;
  }
  auto cipher = ciphered.find(EncryptionHandler::Encrypt(key));
  if (cipher == ciphered.end()) return nullptr;
  return &m_decryptedDataDict.emplace(key, EncryptionHandler::Decrypt(cipher->second)).first->second;
}

void EncryptedStringDict::CompletePlain() const {
  Ciphered();
  if (m_plainComplete) return;
  // Two records can decipher to the same key: the later one wins, as at a load.
  std::map<std::string, std::string> stored;
  for (const auto& [key, value] : m_dataDict)
    stored.insert_or_assign(EncryptionHandler::Decrypt(key), EncryptionHandler::Decrypt(value));
  // An entry already in plain form was set or read this session: it stands (merge keeps it).
  m_decryptedDataDict.merge(stored);
  m_plainComplete = true;
}

bool EncryptedStringDict::Serialize() {
  const auto& ciphered = Ciphered();
  if (!m_file.ReadyToSave(m_filePath)) return false;
  std::vector<std::pair<std::string_view, std::string_view>> records;
  records.reserve(ciphered.size());
  for (const auto& [key, value] : ciphered)
    if (!key.empty() && !value.empty()) records.emplace_back(key, value);
  std::string error;
  store_file::SaveResult result = store_file::Save(m_filePath, store_file::Format(formatVersion, records), error);
  if (result == store_file::SaveResult::CloseFailed)
    throw std::system_error(EIO, std::generic_category(), "closing " + m_filePath + ": " + error);
  return result == store_file::SaveResult::Saved;
}

std::string EncryptedStringDict::ToJson() const {
  CompletePlain();
  return string_dict_json::Write(m_decryptedDataDict);
}

bool EncryptedStringDict::FromJson(std::string_view strJson) {
  if (strJson.empty()) return true;
  auto entries = string_dict_json::Read(strJson);
  if (!entries) return false;
  Ciphered();  // a file read only now must not come back over the new entries later
  m_decryptedDataDict = std::move(*entries);
  m_plainComplete = true;
  m_dataDict.clear();
  for (const auto& [key, value] : m_decryptedDataDict)
    m_dataDict.insert_or_assign(EncryptionHandler::Encrypt(key), EncryptionHandler::Encrypt(value));
  Serialize();
  return true;
}

bool EncryptedStringDict::HasKey(const std::string& key) const { return FindPlain(key) != nullptr; }

std::string EncryptedStringDict::Get(const std::string& key) const {
  const std::string* value = FindPlain(key);
  return value ? *value : std::string();
}

void EncryptedStringDict::Set(const std::string& key, const std::string& value) {
  Ciphered().insert_or_assign(EncryptionHandler::Encrypt(key), EncryptionHandler::Encrypt(value));
  m_decryptedDataDict.insert_or_assign(key, value);
}

void EncryptedStringDict::Remove(const std::string& key) {
  if (Ciphered().erase(EncryptionHandler::Encrypt(key)) == 0) return;
  m_decryptedDataDict.erase(key);
  Serialize();
}

void EncryptedStringDict::Clear() {
  Ciphered().clear();
  m_decryptedDataDict.clear();
  m_plainComplete = true;
  Serialize();
}

void EncryptedStringDict::ReadException() { FileHelper::RemoveFile(m_filePath); }
void EncryptedStringDict::ParseException() { FileHelper::RemoveFile(m_filePath); }
