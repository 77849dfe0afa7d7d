// A key-value store file whose keys and values are enciphered with the store
// cipher (EncryptionHandler), with a plain copy kept in memory for reading.
//
// Same whole-file rules and layout as SimpleStringDict; every stored key and value
// is the cipher output (a positive multiple of 8 bytes), and entries whose key or
// value is empty text are kept in memory but not written. Because the cipher is
// deterministic, the enciphered map is addressed by enciphering the plain key.
// Thread: main thread only. Create returns a store owned by the caller. File
// problems are logged ("[File]...") except a failure to close the new file while
// saving, which Serialize throws as std::system_error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class EncryptedStringDict {
 public:
  static constexpr int32_t DATA_FORMAT_VERSION = 1;

  static std::shared_ptr<EncryptedStringDict> Create(const std::string& fileName);

  bool Serialize();

  // The plain entries as one compact JSON object.
  std::string ToJson() const;
  // Empty text changes nothing; otherwise the object's members become the entries
  // and the file is written. False (nothing changed) for text that is not a JSON
  // object of string members.
  bool FromJson(std::string_view strJson);

  bool HasKey(const std::string& key) const;
  std::string Get(const std::string& key) const;
  void Set(const std::string& key, const std::string& value);
  // True when the enciphered map is empty.
  bool IsEmpty() const { return m_dataDict.empty(); }
  void Remove(const std::string& key);
  void Clear();

  void ReadException();
  void ParseException();

  int32_t formatVersion = DATA_FORMAT_VERSION;

  const std::string& FilePath() const { return m_filePath; }

 private:
  explicit EncryptedStringDict(const std::string& fileName);
  void Deserialize();

  std::string m_fileName;
  std::map<std::string, std::string> m_dataDict;           // enciphered key -> enciphered value
  std::map<std::string, std::string> m_decryptedDataDict;  // plain key -> plain value
  std::string m_filePath;
  // The file exists but could not be read at load: the first save sets it aside
  // ("<file>.unread") rather than replacing the player's data with what memory holds.
  bool m_fileUnread = false;
};
