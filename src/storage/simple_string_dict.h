// A small set of text settings kept in a plain key-value store file in the writable
// data folder (layout in store_file.h, keys and values as UTF-8 text; bytes that
// are not UTF-8 are kept exactly as the file holds them).
//
// The file is read whole by Create and rewritten whole by Serialize, Remove (when
// something was removed) and Clear; Set only changes memory. A file that cannot be
// read is kept, read again at the next access (entries set meanwhile stand over
// the file's) and never saved over while it stays unread; malformed contents are
// set aside as "<file>.bad", a file cut inside a record before the first save;
// all are logged, and the entries read before a failure stay.
// Thread: main thread only. Create returns a store owned by the caller. Nothing
// here throws for file problems: they are logged ("[File]...") instead.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "storage/store_file.h"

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
  bool IsEmpty() const { return Entries().empty(); }
  // Removes the entry and, only when there was one, writes the file.
  void Remove(const std::string& key);
  // Removes every entry and writes a file holding only the version.
  void Clear();

  // Delete the store's file; memory is unchanged.
  void ReadException();
  void ParseException();

  int32_t formatVersion = DATA_FORMAT_VERSION;

  // The live entry map itself.
  std::map<std::string, std::string>& GetDataDict() { return Entries(); }
  const std::string& FilePath() const { return m_filePath; }

 private:
  explicit SimpleStringDict(const std::string& fileName);
  void Deserialize();
  // The entries, after reading a file that could not be read before. A lookup
  // may be the access that finally reads it, hence the const form.
  std::map<std::string, std::string>& Entries();
  const std::map<std::string, std::string>& Entries() const { return const_cast<SimpleStringDict*>(this)->Entries(); }

  std::string m_fileName;
  std::map<std::string, std::string> m_dataDict;
  std::string m_filePath;
  store_file::FileGuard m_file;
};
