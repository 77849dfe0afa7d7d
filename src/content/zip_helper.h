// Packing a folder into a zip archive and unpacking one into a folder, over
// libzip; used by the remote script tools of test builds.
// Thread: any thread, one call per archive at a time; nothing is shared.
// CreateZip writes the archive itself, streaming: files are deflated on up
// to eight lanes of the process's worker pool (one stream each, reused from
// file to file) and written in listing order, each lane keeping at most a few
// 64 KiB blocks while an earlier file is still being written, so memory stays
// at a few blocks per lane whatever the folder's size. The archive is written
// to a temporary file beside the destination and renamed over it once whole
// (one left by a killed process is removed by the next pack to the same
// destination); it returns once the archive is in place. Files of 4 GiB or more, archives
// passing 4 GiB and more than 65,535 files are refused (no zip64 records).
// Failures throw ZipError (a bad archive, a full disk, a refused archive);
// an archive path that does not exist throws ZipFileNotFound.
//
// Unpacking is confined to its target folder: an archive holding an entry
// whose name is absolute ("/x", "C:x", "C:/x"), uses "\" or climbs above the
// target with "..", that is a symbolic link or encrypted, or whose entries
// would expand to more than MaxExpandedBytes or number more than MaxEntries,
// is refused before anything is written. Each entry is read no further than
// the size its header declares: a stream that goes on past it, or ends before
// it, refuses the archive whatever its CRC says.
// Whole or nothing: entries are written into a staging folder beside the
// target (".<target name>.unzip-<pid>-<random>") and moved into place only
// once every entry is whole, by one rename when the target is missing or
// empty, else file by file over what it holds; a refused or failed unpack
// leaves the target as it was. A staging folder left by a killed process is
// removed by the next unpack into the same target. Files are created without
// following symbolic links, and a link already in the target where an entry
// goes refuses the archive, so nothing outside the target is ever written.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class ZipFileNotFound : public ZipError {
 public:
  using ZipError::ZipError;
};

class ZipHelper {
 public:
  // Limits of what UnZip accepts.
  static inline int64_t MaxExpandedBytes = int64_t{256} << 20;
  static inline int64_t MaxEntries = 65536;

  // Writes the files under `sourceFilePath` into a new archive (replacing
  // one) at deflate level 6, named relative to the source folder. `filter`,
  // when not empty, keeps only the files directly in the source folder whose
  // path contains it; files in subfolders are always packed. Symbolic links
  // are not followed.
  static void CreateZip(const std::string& sourceFilePath, const std::string& destinationZipFilePath,
                        const std::string& filter = "");
  // Unpacks every entry into `unZipDir` (created when missing); an empty
  // `unZipDir` is the folder beside the archive named after it without its
  // extension (a/b/pack.zip -> a/b/pack/).
  static void UnZip(const std::string& zipFilePath, const std::string& unZipDir = "");
};
