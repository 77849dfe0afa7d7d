/*
 * Turns a JSON build description and a source folder into zip bundles, a catalog and a hash file.
 * BuildContent drives the work: the description becomes sorted groups of planned assets, old
 * outputs are deleted, a content sequence is chosen, and each group is written as one bundle whose
 * digest and location go into the catalog. The catalog text is then read back as a check, hashed,
 * signed if a key is given, and written to the output folder and, with remote groups, to the
 * delivery folder. Helpers return false on failure and leave the reason in the error string they
 * were passed.
 */
#include "content_builder.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "engine/audio_clip.h"
#include "engine/catalog/catalog_data.h"
#include "engine/catalog/content_bundle.h"
#include "engine/catalog/content_digest.h"
#include "platform/files.h"
#include "platform/json.h"

namespace tembra::content_build {
namespace fs = std::filesystem;
using namespace engine::catalog;

namespace {

// One file to pack. Key and file may still be unusable here; BuildBundle validates both before it
// reads the file.
struct PlannedAsset {
  std::string key, file, type;
  std::vector<std::string> labels;
};

// The name doubles as the bundle's file name. Type and labels pass down to the assets: an asset's
// own type replaces the group's, while its own labels are added to the group's.
struct Group {
  std::string name, type = "bytes", folder, keyPrefix, keySuffix;
  bool remote = false, scramble = false;
  std::vector<std::string> labels;
  std::vector<PlannedAsset> assets;
};

// A missing member and one that is not a string both give the fallback, so "version": 1 reads as
// absent. FindMember needs an object, which the callers check first.
std::string Str(const rapidjson::Value& v, const char* key, std::string fallback = {}) {
  auto m = v.FindMember(key);
  return m != v.MemberEnd() && m->value.IsString() ? m->value.GetString() : fallback;
}

bool Bool(const rapidjson::Value& v, const char* key) {
  auto m = v.FindMember(key);
  return m != v.MemberEnd() && m->value.IsBool() && m->value.GetBool();
}

// Entries that are not strings are skipped without an error, and a member that is not an array
// gives an empty list.
std::vector<std::string> Strings(const rapidjson::Value& v, const char* key) {
  std::vector<std::string> out;
  auto m = v.FindMember(key);
  if (m != v.MemberEnd() && m->value.IsArray())
    for (const auto& s : m->value.GetArray())
      if (s.IsString()) out.emplace_back(s.GetString());
  return out;
}

// Sorting has to come before unique, which drops only neighbours that are equal. {"Lua",
// "Default"} with {"Lua"} gives {"Default", "Lua"}.
std::vector<std::string> MergeLabels(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

// Plans an asset for each regular file below the group's folder. With folder "lua", prefix
// "Assets/Lua/" and suffix ".bytes", the file ui/main.txt gets the key
// Assets/Lua/ui/main.txt.bytes and the source path lua/ui/main.txt.
bool PlanFolder(const std::string& source, Group& g, std::string& error) {
  // The comma expression sets the message and then yields false, a form used for failure returns
  // in this code.
  if (!IsContainedPath(g.folder)) return error = "group " + g.name + " has a folder outside the source", false;
  fs::path root = fs::path(source) / g.folder;
  std::error_code ec;
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root).generic_string());
  // An error while opening or stepping ends the loop early, so it is tested here; otherwise a
  // partly listed folder would pass as complete.
  if (ec) return error = "cannot list " + root.string() + ": " + ec.message(), false;
  // Directory iteration has no defined order, so the paths are sorted to give the same bundle on
  // each run.
  std::sort(files.begin(), files.end());
  for (const auto& rel : files)
    g.assets.push_back({g.keyPrefix + rel + g.keySuffix, g.folder + "/" + rel, g.type, g.labels});
  return true;
}

bool ParseDescription(const BuildOptions& o, std::string& version, std::vector<Group>& groups, std::string& error) {
  std::string text;
  if (!platform::ReadTextFile(o.buildFile, text)) return error = "cannot read " + o.buildFile, false;
  rapidjson::Document doc;
  if (!platform::ParseJson(text, doc) || !doc.IsObject() || !doc.HasMember("groups") || !doc["groups"].IsArray())
    return error = o.buildFile + " is not a build description", false;
  version = o.version.empty() ? Str(doc, "version") : o.version;
  // The version becomes a folder name below the delivery folder, and BuildContent deletes that
  // folder before it builds, so the version must be a single path part.
  if (version.empty() || !IsContainedPath(version) || version.find('/') != std::string::npos)
    return error = "the build has no usable version", false;
  for (const auto& v : doc["groups"].GetArray()) {
    if (!v.IsObject()) return error = "a group is not an object", false;
    Group g;
    g.name = Str(v, "name");
    g.type = Str(v, "type", "bytes");
    g.folder = Str(v, "folder");
    g.keyPrefix = Str(v, "keyPrefix");
    g.keySuffix = Str(v, "keySuffix");
    g.remote = Bool(v, "remote");
    g.scramble = Bool(v, "scramble");
    g.labels = MergeLabels(Strings(v, "labels"), {});
    if (g.name.empty() || !IsContainedPath(g.name) || g.name.find('/') != std::string::npos)
      return error = "a group has no usable name", false;
    if (!g.folder.empty() && !PlanFolder(o.sourceFolder, g, error)) return false;
    if (auto assets = v.FindMember("assets"); assets != v.MemberEnd() && assets->value.IsArray())
      for (const auto& a : assets->value.GetArray()) {
        if (!a.IsObject()) return error = "an asset of group " + g.name + " is not an object", false;
        // A missing key becomes an empty string here and is refused later by BuildBundle.
        g.assets.push_back({Str(a, "key"), Str(a, "file"), Str(a, "type", g.type), MergeLabels(Strings(a, "labels"), g.labels)});
      }
    groups.push_back(std::move(g));
  }
  // Bundles enter the catalog in this order, so the order of groups in the description does not
  // affect the output.
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.name < b.name; });
  return true;
}

bool WriteFile(const std::string& path, std::string_view bytes, std::string& error) {
  if (!platform::WriteFileAtomic(path, bytes)) return error = "cannot write " + path, false;
  return true;
}

// Types the player decodes are checked here, so damaged files fail the build
// instead of failing on a device.
bool CheckAssetBytes(const PlannedAsset& a, const std::vector<uint8_t>& bytes, std::string& error) {
  if (a.type != "audio") return true;
  engine::AudioInfo info;
  std::string why;
  if (!engine::ReadAudioInfo(bytes, info, why)) return error = "asset " + a.key + " (" + a.file + ") is not audio: " + why, false;
  return true;
}

// Writes a group's bundle and describes it for the catalog.
bool BuildBundle(const BuildOptions& o, const Group& g, const std::string& deliveryFolder, BundleInfo& info,
                 std::vector<AssetInfo>& assets, std::string& error) {
  std::vector<BundleFile> files;
  for (const PlannedAsset& a : g.assets) {
    if (a.key.empty() || !IsContainedPath(a.key)) return error = "asset key '" + a.key + "' cannot name a bundle entry", false;
    if (!IsContainedPath(a.file)) return error = "asset " + a.key + " has a file outside the source", false;
    BundleFile f{a.key, a.type, {}};
    if (!platform::ReadBinaryFile(o.sourceFolder + "/" + a.file, f.bytes)) return error = "cannot read " + a.file, false;
    if (!CheckAssetBytes(a, f.bytes, error)) return false;
    // The audio check above needs the plain bytes, so scrambling has to come after it. Without a
    // scramble function in the options the bytes are stored as they are.
    if (g.scramble && o.scramble) o.scramble(f.bytes);
    files.push_back(std::move(f));
    assets.push_back({a.key, g.name, a.key, a.type, {}, a.labels});
  }
  const std::string folder = g.remote ? deliveryFolder : o.outFolder + "/bundles";
  // A temporary name is needed because the final name of a remote bundle contains the digest of
  // the finished file.
  const std::string building = folder + "/" + g.name + ".zip.building";
  platform::CreateDirectories(folder);
  if (!WriteBundle(building, g.name, std::move(files), error)) return false;
  info.name = g.name;
  if (!Sha256File(building, info.sha256, info.size)) return error = "cannot read back " + building, false;
  // For group "art" and a digest that starts with 0123456789abcdef, the remote name is
  // art_0123456789abcdef.zip and the local one art.zip. Changed remote content therefore gets a
  // new name.
  std::string fileName = g.remote ? g.name + "_" + info.sha256.substr(0, 16) + ".zip" : g.name + ".zip";
  std::error_code ec;
  fs::rename(building, folder + "/" + fileName, ec);
  if (ec) return error = "cannot name " + fileName + ": " + ec.message(), false;
  // The part remoteLoadFolder exists only in the address; on disk the file lies directly in the
  // delivery folder.
  info.location = g.remote ? o.remoteLoadPathPrefix + "/remoteLoadFolder/" + fileName : "bundles/" + fileName;
  return true;
}

// The hash file is written only once the catalog has been written, as && stops at the first
// failure.
bool WriteCatalogPair(const std::string& jsonPath, const std::string& hashPath, const std::string& json,
                      const HashFile& hash, std::string& error) {
  return WriteFile(jsonPath, json, error) && WriteFile(hashPath, SerializeHashFile(hash), error);
}

// An empty result means that no record is kept, because neither a record path nor a signing key
// was given.
std::string SequenceRecord(const BuildOptions& o) {
  if (!o.sequenceFile.empty()) return o.sequenceFile;
  return o.signingKeyFile.empty() ? std::string() : o.signingKeyFile + ".sequence";
}

// A record that does not exist yet is no error: last stays 0, so the first recorded build takes 1.
bool ReadLastSequence(const std::string& record, int64_t& last, std::string& error) {
  last = 0;
  if (record.empty() || !platform::FileExists(record)) return true;
  std::string text;
  if (!platform::ReadTextFile(record, text)) return error = "cannot read the sequence record " + record, false;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Eighteen digits always fit in int64_t, so stoll cannot overflow. The digit test also shuts out
  // signs and blanks, which stoll would accept.
  if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return error = "the sequence record " + record + " does not hold a number", false;
  last = std::stoll(text);
  return true;
}

// Chooses the catalog's content sequence and records it before anything is
// written, so no two builds of one key ever share a number by accident.
bool ChooseSequence(const BuildOptions& o, CatalogData& catalog, std::string& error) {
  const std::string record = SequenceRecord(o);
  int64_t last = 0;
  if (!ReadLastSequence(record, last, error)) return false;
  if (o.rollback) {
    if (record.empty()) return error = "a rollback build needs the sequence record of its signing key", false;
    // With last at 12 a rollback may name 0 to 11, and the catalog then carries that number with
    // rollbackOf set to 12. While last is 0 no number passes.
    if (o.sequence < 0 || o.sequence >= last)
      return error = "a rollback build needs an explicit sequence below the last one built (" + std::to_string(last) + ")", false;
    catalog.sequence = o.sequence;
    catalog.rollbackOf = last;
    return true;
  }
  if (o.sequence >= 0 && o.sequence < last)
    return error = "sequence " + std::to_string(o.sequence) + " is below the last one built (" + std::to_string(last) +
                   "): the host would refuse it as older content; a rollback is built as such", false;
  // With last at 12, an unset sequence gives 13 and an explicit 20 gives 20. Without a record
  // there is nothing to count from, so the unset case gives 0.
  catalog.sequence = o.sequence >= 0 ? o.sequence : (record.empty() ? 0 : last + 1);
  if (record.empty() || catalog.sequence == last) return true;
  if (!platform::WriteFileAtomic(record, std::to_string(catalog.sequence) + "\n"))
    return error = "cannot write the sequence record " + record, false;
  return true;
}

}  // namespace

// The description and the remote options are checked before the deletion, so a mistake in them
// leaves earlier outputs in place. The report is filled only on success.
bool BuildContent(const BuildOptions& o, BuildReport& report, std::string& error) {
  std::string version;
  std::vector<Group> groups;
  if (!ParseDescription(o, version, groups, error)) return false;
  bool anyRemote = std::any_of(groups.begin(), groups.end(), [](const Group& g) { return g.remote; });
  if (anyRemote && (o.cdnFolder.empty() || o.remoteLoadPathPrefix.empty()))
    return error = "remote groups need a delivery folder and a remote load path prefix", false;

  // Stale outputs would survive into the next build and break "same input, same bytes".
  std::error_code ec;
  fs::remove_all(o.outFolder, ec);
  const std::string delivery = o.cdnFolder.empty() ? std::string() : o.cdnFolder + "/" + version;
  if (!delivery.empty()) fs::remove_all(delivery, ec);
  platform::CreateDirectories(o.outFolder);
  if (!delivery.empty()) platform::CreateDirectories(delivery);

  CatalogData catalog;
  catalog.catalogId = "catalog_" + version;
  if (!ChooseSequence(o, catalog, error)) return false;
  // The address has no extension; the two delivery files written at the end add .json and .hash to
  // the same name.
  if (anyRemote) catalog.remoteCatalog = o.remoteLoadPathPrefix + "/remoteLoadFolder/" + catalog.catalogId;
  // One set spans the whole build, because the assets of all groups end up in one catalog list
  // where a key must name a single asset.
  std::set<std::string> keys;
  for (const Group& g : groups) {
    BundleInfo info;
    std::vector<AssetInfo> assets;
    if (!BuildBundle(o, g, delivery, info, assets, error)) return false;
    for (const AssetInfo& a : assets)
      if (!keys.insert(a.key).second) return error = "asset " + a.key + " is in two groups", false;
    catalog.bundles.push_back(std::move(info));
    catalog.assets.insert(catalog.assets.end(), assets.begin(), assets.end());
  }
  // The digest, the signatures and both written copies all come from this one string, so they
  // match each other byte for byte.
  const std::string json = SerializeCatalog(catalog);
  if (!ParseCatalog(json, error)) return error = "the built catalog does not read back: " + error, false;

  HashFile hash{Sha256Hex(json), {}, {}};
  if (!o.signingKeyFile.empty()) {
    // One signature covers the catalog text and the other the text of its digest. An empty result
    // from SignEd25519 counts as failure and ends the build before a catalog is written.
    hash.catalogSignature = SignEd25519(o.signingKeyFile, json, error);
    if (hash.catalogSignature.empty()) return false;
    hash.hashSignature = SignEd25519(o.signingKeyFile, hash.catalogSha256, error);
    if (hash.hashSignature.empty()) return false;
  }
  if (!WriteCatalogPair(o.outFolder + "/catalog.json", o.outFolder + "/catalog.hash", json, hash, error)) return false;
  if (anyRemote && !WriteCatalogPair(delivery + "/" + catalog.catalogId + ".json", delivery + "/" + catalog.catalogId + ".hash",
                                     json, hash, error))
    return false;
  report.bundles = static_cast<int>(catalog.bundles.size());
  report.assets = static_cast<int>(catalog.assets.size());
  report.signedContent = hash.Signed();
  report.sequence = catalog.sequence;
  report.rollback = catalog.rollbackOf.has_value();
  return true;
}

}  // namespace tembra::content_build
