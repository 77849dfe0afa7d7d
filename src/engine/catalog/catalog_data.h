// The content catalog's file: keys → resource locations, and the bundles
// that hold them. Thread: any; plain values.
//
//   {
//     "format": 1,
//     "catalogId": "catalog_1.0.0",
//     "sequence": 12,
//     "remoteCatalog": "https://content.placeholder/remoteLoadFolder/catalog_1.0.0",
//     "bundles": [
//       {"name": "lua", "location": "bundles/lua.zip", "size": 1234, "sha256": "…64 hex…"},
//       {"name": "art", "location": "https://content.placeholder/remoteLoadFolder/art_….zip", …}
//     ],
//     "assets": [
//       {"key": "Assets/Lua/main.lua.bytes", "bundle": "lua", "entry": "Assets/Lua/main.lua.bytes",
//        "type": "text", "dependencies": [], "labels": ["Lua"]}
//     ]
//   }
//
// A bundle location is an http(s) address (a remote bundle, fetched into the
// bundle cache) or a path inside the packaged content folder. "remoteCatalog"
// (optional) is the address of the remote catalog without its extension:
// ".json" and ".hash" are added. An asset depends on its bundle first, then
// on the bundles it names in "dependencies".
//
// "sequence" orders the builds signed with one key: each build takes a
// higher number, so a catalog with a lower one is older content (a stale
// mirror, or a replay on a plain-http path) and never replaces newer content.
// Catalogs written before it existed have none and read as sequence 0.
// "rollbackOf" (optional) marks a catalog built on purpose as a rollback: it
// may replace content up to that sequence although its own is lower, and
// while it is in use no catalog of a sequence up to that one replaces it.
//
// The hash file beside a catalog holds up to three lines:
//   1. the SHA-256 (hex) of the catalog file's bytes,
//   2. the Ed25519 signature (hex) of the catalog file's bytes,
//   3. the Ed25519 signature (hex) of line 1's 64 characters.
// An unsigned catalog's hash file has line 1 only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::catalog {

struct BundleInfo {
  std::string name;
  std::string location;
  int64_t size = 0;
  std::string sha256;  // lower-case hex

  bool IsRemote() const;
};

struct AssetInfo {
  std::string key;
  std::string bundle;
  std::string entry;  // the entry name inside the bundle
  std::string type;   // text, bytes, texture, sprite, prefab, scene, data
  std::vector<std::string> dependencies;
  std::vector<std::string> labels;
};

struct CatalogData {
  std::string catalogId;
  std::string remoteCatalog;
  int64_t sequence = 0;
  std::optional<int64_t> rollbackOf;  // set only on a catalog signed as a rollback
  std::vector<BundleInfo> bundles;  // sorted by name
  std::vector<AssetInfo> assets;    // sorted by key

  const BundleInfo* FindBundle(std::string_view name) const;
  const AssetInfo* FindAsset(std::string_view key) const;
};

// Parses and checks a catalog: every asset names known bundles, names and
// keys are unique, digests are 64 hex digits, local locations stay inside the
// content folder. nullopt with `error` set otherwise.
std::optional<CatalogData> ParseCatalog(std::string_view json, std::string& error);
// The catalog's JSON, with bundles and assets sorted: the same data always
// gives the same bytes.
std::string SerializeCatalog(const CatalogData& catalog);

struct HashFile {
  std::string catalogSha256;
  std::string catalogSignature;  // empty when unsigned
  std::string hashSignature;     // empty when unsigned
  bool Signed() const { return !catalogSignature.empty() && !hashSignature.empty(); }
};
std::optional<HashFile> ParseHashFile(std::string_view text, std::string& error);
std::string SerializeHashFile(const HashFile& hash);

// How catalogs are trusted.
struct TrustSettings {
  std::string publicKeyHex;   // "content.signing_public_key"
  bool allowUnsigned = false; // "content.allow_unsigned": development builds only
};

// Checks a catalog's bytes against its hash file: the digest always, the two
// signatures with the public key unless unsigned content is allowed and the
// hash file carries none. False with `error` set otherwise.
bool VerifyHashFile(const HashFile& hash, const TrustSettings& trust, std::string& error);
bool VerifyCatalogBytes(std::string_view catalogBytes, const HashFile& hash, const TrustSettings& trust,
                        std::string& error);

// How an offered catalog stands against the content in use, whose sequence
// is `current` (the higher of the packaged and the active catalog's).
enum class CatalogOrder {
  NotOlder,  // the same sequence or a higher one
  Rollback,  // lower, but signed as a rollback of content up to `current` or beyond
  Older,     // lower and not a rollback of this content: refused
};
CatalogOrder OrderAgainst(const CatalogData& offered, int64_t current);

// A path that stays below its folder: relative, no "..", no empty segment,
// no backslash or NUL.
bool IsContainedPath(std::string_view path);

}  // namespace engine::catalog
