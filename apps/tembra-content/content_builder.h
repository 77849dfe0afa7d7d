// Builds packaged content and a delivery folder from a content source folder
// and a build description.
//
//   {"version": "1.0.0",
//    "groups": [
//      {"name": "lua", "remote": false, "labels": ["Lua"], "type": "text",
//       "folder": "lua", "keyPrefix": "Assets/Lua/", "keySuffix": ".bytes", "scramble": true},
//      {"name": "art", "remote": true,
//       "assets": [{"key": "Assets/Art/logo.png", "file": "art/logo.png", "type": "texture", "labels": ["Default"]}]}]}
//
// A group becomes one bundle. "folder" takes every file below it (key =
// keyPrefix + path below the folder + keySuffix); "assets" lists files one by
// one. Labels of the group and of an asset add up. Assets of type "audio" must
// be WAV or Ogg Vorbis files that read whole, or the build fails.
// Outputs:
//   <out>/catalog.json, <out>/catalog.hash, <out>/bundles/<group>.zip   (local groups)
//   <cdn>/<version>/catalog_<version>.json, .hash, <group>_<digest>.zip (remote groups)
// Remote locations are written as <remoteLoadPathPrefix>/remoteLoadFolder/<file>.
// The same input (the content sequence included) always gives the same
// bytes. With a signing key the hash files carry Ed25519 signatures; without
// one the content is unsigned.
//
// Content sequence: each build writes a number into its catalog, and the host
// never lets a lower one replace a higher one. The last number used is kept
// in a record beside the signing key (<key file>.sequence, one decimal line),
// since the numbers order what one key signs; a build takes the next one and
// writes it there before any output. An explicit sequence may repeat the last
// one (a rebuild) but not go below it. A rollback build names an older number
// explicitly and is marked as a rollback of everything built so far (the
// record's number), which the host accepts over that content; the record is
// left as it is. Without a record (unsigned builds) the sequence is the
// explicit one, or 0.
// Thread: any; one build at a time per output folder. Failures: false with `error`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tembra::content_build {

struct BuildOptions {
  std::string sourceFolder;
  std::string buildFile;
  std::string outFolder;
  std::string cdnFolder;             // required when a group is remote
  std::string signingKeyFile;        // empty: unsigned
  std::string version;               // overrides the description's
  std::string remoteLoadPathPrefix;  // required when a group is remote
  int64_t sequence = -1;             // explicit content sequence; -1: the record's next
  std::string sequenceFile;          // the record; empty: <signingKeyFile>.sequence when signing
  bool rollback = false;             // needs an explicit sequence below the record's
  // Applied to the bytes of every asset of a group marked "scramble".
  std::function<void(std::vector<uint8_t>&)> scramble;
};

struct BuildReport {
  int bundles = 0;
  int assets = 0;
  bool signedContent = false;
  int64_t sequence = 0;
  bool rollback = false;
};

bool BuildContent(const BuildOptions& options, BuildReport& report, std::string& error);

}  // namespace tembra::content_build
