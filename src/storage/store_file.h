// The binary layout shared by the key-value store files, and their loading and
// saving rules.
//
// Layout (32-bit signed little-endian integers): the format version, then records
// back to back up to the end of the file, each a key length, the key bytes, a value
// length and the value bytes. No count, no checksum.
//
// Saving writes the whole file beside the store and renames it into place, so an
// interrupted save (crash, kill, full disk) leaves the previous file intact.
// Thread: main thread. Failures are logged (the "[File]..." lines) and reported as
// false; nothing here throws except where noted.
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

// Loads `path` when it exists. A file that cannot be opened or read is deleted and
// logged as "[File]read file <path> exception: <message>"; malformed contents are
// deleted and logged as "[File]parse file <path> exception: <message>". Returns
// true when the file was absent or parsed completely.
bool Load(const std::string& path, int32_t& version, bool rejectEmptyKey,
          const std::function<void(std::string_view key, std::string_view value)>& onRecord);

enum class SaveResult { Saved, OpenFailed, WriteFailed, CloseFailed };

// Writes `image` beside `path` and renames it into place. A failure to create the
// new file is logged as "[File]read file ...", a failure to write or replace it as
// "[File]parse file ..."; either way the previous file stays as it was. A failure
// to close is returned without a log line so that the caller applies its own rule.
SaveResult Save(const std::string& path, std::string_view image, std::string& error);

}  // namespace store_file
