// A small set of text settings kept in a plain key-value store file in the writable
// data folder (layout in store_file.h, keys and values as UTF-8 text; bytes that
// are not UTF-8 are kept exactly as the file holds them).
//
// The file is read whole by Create and rewritten whole by Serialize, Remove (when
// something was removed) and Clear; Set only changes memory. A file that cannot be
// read is kept (and set aside by the first save); malformed contents are set aside
// as "<file>.bad"; both are logged, and the entries read before a failure stay.
// Thread: main thread only. Create returns a store owned by the caller. Nothing
// here throws for file problems: they are logged ("[File]...") instead.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class SimpleStringDict {
 public:
  static constexpr int32_t DATA_FORMAT_VERSION = 1;

  // A store bound to `fileName` in the writable data folder, loaded from its file.
  static std::shared_ptr<SimpleStringDict> Create(const std::string& fileName);

  // Writes the whole store; true when the file was replaced.
  bool Serialize();

  // The entries as one compact JSON object of string members.
  std::string ToJson() const;
  // Replaces the entries from such an object (memory only; empty text empties the
  // store). Returns false and changes nothing when the text is not a JSON object
  // whose members are all strings.
  bool FromJson(std::string_view strJson);

  bool HasKey(const std::string& key) const;
  // The value, or empty text when the key is absent.
  std::string Get(const std::string& key) const;
  void Set(const std::string& key, const std::string& value);
  bool IsEmpty() const { return m_dataDict.empty(); }
  // Removes the entry and, only when there was one, writes the file.
  void Remove(const std::string& key);
  // Removes every entry and writes a file holding only the version.
  void Clear();

  // Delete the store's file; memory is unchanged.
  void ReadException();
  void ParseException();

  int32_t formatVersion = DATA_FORMAT_VERSION;

  // The live entry map itself.
  std::map<std::string, std::string>& GetDataDict() { return m_dataDict; }
  const std::string& FilePath() const { return m_filePath; }

 private:
  explicit SimpleStringDict(const std::string& fileName);
  void Deserialize();

  std::string m_fileName;
  std::map<std::string, std::string> m_dataDict;
  std::string m_filePath;
  // The file exists but could not be read at load: the first save sets it aside
  // ("<file>.unread") rather than replacing the player's data with what memory holds.
  bool m_fileUnread = false;
};
