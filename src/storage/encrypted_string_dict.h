// A key-value store file whose keys and values are enciphered with the store
// cipher (EncryptionHandler), with a plain copy kept in memory for reading.
// The plain copy is filled as entries are used: loading keeps the file's
// enciphered records, a lookup of a key not yet in plain form enciphers the key
// (the cipher is deterministic, so that addresses the enciphered map) and
// deciphers its value once; ToJson deciphers whatever is left.
//
// Same whole-file rules and layout as SimpleStringDict (a file that could not be
// read is read again at the next access and never saved over); every stored key and value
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

#include "storage/store_file.h"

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
  bool IsEmpty() const { return Ciphered().empty(); }
  void Remove(const std::string& key);
  void Clear();

  void ReadException();
  void ParseException();

  int32_t formatVersion = DATA_FORMAT_VERSION;

  const std::string& FilePath() const { return m_filePath; }

 private:
  explicit EncryptedStringDict(const std::string& fileName);
  void Deserialize();
  // The plain value of `key`, deciphered into the plain map on first use; null when absent.
  const std::string* FindPlain(const std::string& key) const;
  // Deciphers every entry not yet in the plain map.
  void CompletePlain() const;
  // The enciphered map, after reading a file that could not be read before. A
  // lookup may be the access that finally reads it, hence the const form.
  std::map<std::string, std::string>& Ciphered();
  const std::map<std::string, std::string>& Ciphered() const { return const_cast<EncryptedStringDict*>(this)->Ciphered(); }

  std::string m_fileName;
  std::map<std::string, std::string> m_dataDict;           // enciphered key -> enciphered value
  // plain key -> plain value: the entries used or set so far, every entry once
  // m_plainComplete (filled from lookups, hence mutable).
  mutable std::map<std::string, std::string> m_decryptedDataDict;
  mutable bool m_plainComplete = true;
  std::string m_filePath;
  store_file::FileGuard m_file;
};
