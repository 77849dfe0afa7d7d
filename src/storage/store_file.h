// The binary layout shared by the key-value store files, and their loading and
// saving rules.
//
// Layout (32-bit signed little-endian integers): the format version, then records
// back to back up to the end of the file, each a key length, the key bytes, a value
// length and the value bytes. No count, no checksum.
//
// Saving writes the whole file to a temporary beside the store
// ("<file>.<16 hex digits>.tmp"), renames it into place and syncs the folder, so an
// interrupted save (crash, kill, full disk) leaves the previous file intact; the
// temporaries such saves leave behind are removed when the store is next loaded.
// The player's data is never deleted for a passing failure: a file that cannot be
// opened or read now is kept, read again at the store's next access and never
// saved over while it stays unread; malformed contents are kept aside as
// "<file>.bad", and a file that ends inside a record is kept aside the same way
// before the first save replaces it. An aside copy never replaces an earlier one
// (the next is "<file>.bad.2", then ".3", ...).
// Thread: main thread. Failures are logged (the "[File]..." lines) and reported as
// results; nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace store_file {

// Parses a whole file image. `onRecord` receives every record in file order; a
// length running past the end yields the bytes that are there (a short read), and
// `cut`, when given, is then set to what was cut. Returns false with `error` set
// when the contents are malformed part-way: a cut or negative length field, or
// (with `rejectEmptyKey`) a key of length 0. Records before the failure have been
// delivered.
bool Parse(std::string_view image, int32_t& version, bool rejectEmptyKey,
           const std::function<void(std::string_view key, std::string_view value)>& onRecord, std::string& error,
           std::string* cut = nullptr);

// The image of a store: version then the given records in order.
std::string Format(int32_t version, const std::vector<std::pair<std::string_view, std::string_view>>& records);

enum class LoadResult {
  Loaded,      // absent, or parsed completely
  Unreadable,  // exists but could not be opened or read: kept as it is
  Malformed,   // contents malformed part-way: moved aside to "<path>.bad"
  Cut,         // parsed, but the file ends inside its last record: kept in place
};

enum class Attempt { First, Retry };

// Removes the temporaries that interrupted saves of `path` left, then loads `path`
// when it exists. A file that cannot be opened or read is kept and logged (on the
// first attempt only) as "[File]read file <path> exception: <message>"; malformed
// contents are set aside and logged as "[File]parse file <path> exception:
// <message>"; a cut last record is delivered as far as it goes and logged the same way.
LoadResult Load(const std::string& path, int32_t& version, bool rejectEmptyKey,
                const std::function<void(std::string_view key, std::string_view value)>& onRecord,
                Attempt attempt = Attempt::First);

// Renames the regular file at `path` to `path` + `suffix`, or to the first of
// `path` + `suffix` + ".2", ".3", ... that does not exist, so that nothing
// overwrites it and no earlier aside copy is replaced; logs where it went. False
// when there is no such file or it cannot be moved.
bool SetAside(const std::string& path, const std::string& suffix);
// The same without the log line: the name the file now has, or empty text when
// it was not moved (errno tells why).
std::string MoveAside(const std::string& path, const std::string& suffix);

// What a store still owes its file after loading it: a file that could not be read
// is read again before the store is next used and never saved over; a cut file is
// set aside before the first save replaces it.
class FileGuard {
 public:
  void Loaded(LoadResult result) { result_ = result; }
  // True while the file exists but has not been read.
  bool Unread() const { return result_ == LoadResult::Unreadable; }
  // While Unread: loads the file into `entries`, where entries already present
  // (set since) stand over the file's. Returns how many entries the file added.
  size_t Retry(const std::string& path, int32_t& version, bool rejectEmptyKey,
               std::map<std::string, std::string>& entries);
  // Before a save over `path`: false when the save must not replace the file
  // (still unread, or a damaged file that could not be set aside, at loading
  // or now); logged.
  bool ReadyToSave(const std::string& path);

 private:
  LoadResult result_ = LoadResult::Loaded;
};

// Removes "<path>.<16 hex digits>.tmp" files (temporaries of saves of `path` that
// never finished); every other file is left alone. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& path);

enum class SaveResult { Saved, OpenFailed, WriteFailed, CloseFailed };

// Writes `image` beside `path`, renames it into place and syncs the folder so the
// rename itself survives a power cut. A failure to create the
// new file is logged as "[File]read file ...", a failure to write or replace it as
// "[File]parse file ..."; either way the previous file stays as it was. A failure
// to close is returned without a log line so that the caller applies its own rule.
SaveResult Save(const std::string& path, std::string_view image, std::string& error);

}  // namespace store_file
