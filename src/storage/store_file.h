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
// opened or read now is kept, and malformed contents are kept aside as
// "<file>.bad".
// Thread: main thread. Failures are logged (the "[File]..." lines) and reported as
// results; nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace store_file {

// Parses a whole file image. `onRecord` receives every record in file order; a
// length running past the end yields the bytes that are there (a short read).
// Returns false with `error` set when the contents are malformed part-way: a cut or
// negative length field, or (with `rejectEmptyKey`) a key of length 0. Records
// before the failure have been delivered.
bool Parse(std::string_view image, int32_t& version, bool rejectEmptyKey,
           const std::function<void(std::string_view key, std::string_view value)>& onRecord, std::string& error);

// The image of a store: version then the given records in order.
std::string Format(int32_t version, const std::vector<std::pair<std::string_view, std::string_view>>& records);

enum class LoadResult {
  Loaded,      // absent, or parsed completely
  Unreadable,  // exists but could not be opened or read: kept as it is
  Malformed,   // contents malformed part-way: moved aside to "<path>.bad"
};

// Removes the temporaries that interrupted saves of `path` left, then loads `path`
// when it exists. A file that cannot be opened or read is kept and logged as
// "[File]read file <path> exception: <message>"; malformed contents are set aside
// and logged as "[File]parse file <path> exception: <message>".
LoadResult Load(const std::string& path, int32_t& version, bool rejectEmptyKey,
                const std::function<void(std::string_view key, std::string_view value)>& onRecord);

// Renames the regular file at `path` to `path` + `suffix` (replacing an older one)
// so that nothing overwrites it; logs where it went. False when there is no such
// file or it cannot be moved.
bool SetAside(const std::string& path, const std::string& suffix);

// Before the first save over a file that could not be read: sets a regular file
// at `path` aside as "<path>.unread". False only when such a file is there and
// could not be moved (the save must not replace it).
bool SetAsideUnread(const std::string& path);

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
