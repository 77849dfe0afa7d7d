/*
 * Turns the bytes of a catalog and of its hash file into checked values, writes both back as text,
 * and decides whether a catalog is trusted and how its age compares with the content in use.
 * Parsing goes from JSON to records, then sorts them, and only then checks the references between
 * them, because the lookups are binary searches over the sorted vectors. The verify functions take
 * a hash file that is already parsed. Nothing here keeps state: a failure comes back as false or
 * nullopt with the reason in `error`.
 */
#include "engine/catalog/catalog_data.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "engine/catalog/content_digest.h"
#include "platform/json.h"

namespace engine::catalog {
namespace {

// The limit is in bytes, and hex doubles it: a name of 100 bytes gives a folder name of 200
// characters, which still fits the 255 that common file systems allow.
constexpr size_t kMaxBundleName = 100;  // its hex form names a cache folder

// substr stops at the end of a short string, so one shorter than the prefix compares unequal
// instead of reading past its end.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A missing member and one that is not a string both read as empty, so callers need a single
// empty() test for a required field. The explicit length keeps an embedded NUL in the string,
// where IsContainedPath can find it. `v` must be an object.
std::string Str(const rapidjson::Value& v, const char* key) {
  auto m = v.FindMember(key);
  return m != v.MemberEnd() && m->value.IsString() ? std::string(m->value.GetString(), m->value.GetStringLength())
                                                   : std::string();
}

// An absent list is valid and leaves `out` as it was. On false, `out` may already hold the items
// before the bad one, so the caller has to drop the whole record.
bool StrList(const rapidjson::Value& v, const char* key, std::vector<std::string>& out) {
  auto m = v.FindMember(key);
  if (m == v.MemberEnd()) return true;
  if (!m->value.IsArray()) return false;
  for (const auto& item : m->value.GetArray()) {
    if (!item.IsString()) return false;
    out.emplace_back(item.GetString(), item.GetStringLength());
  }
  return true;
}

// An absent number reads as 0: catalogs built before the field existed.
bool ReadSequence(const rapidjson::Value& doc, const char* key, int64_t& out, std::string& error) {
  auto m = doc.FindMember(key);
  if (m == doc.MemberEnd()) return out = 0, true;
  // IsInt64 refuses fractions, a number written as 12.0, and values beyond the signed 64-bit
  // range, so GetInt64 is only called on a number it can return whole.
  if (!m->value.IsInt64() || m->value.GetInt64() < 0)
    return error = std::string("the catalog's \"") + key + "\" is not a whole number of 0 or more", false;
  out = m->value.GetInt64();
  return true;
}

bool ParseBundle(const rapidjson::Value& v, BundleInfo& b, std::string& error) {
  if (!v.IsObject()) return error = "a bundle is not an object", false;
  b.name = Str(v, "name");
  b.location = Str(v, "location");
  b.sha256 = Str(v, "sha256");
  auto size = v.FindMember("size");
  if (b.name.empty() || b.name.size() > kMaxBundleName) return error = "a bundle has no name or one too long", false;
  if (size == v.MemberEnd() || !size->value.IsInt64() || size->value.GetInt64() < 0)
    return error = "bundle " + b.name + " has no valid size", false;
  b.size = size->value.GetInt64();
  if (b.sha256.size() != 64 || !IsHex(b.sha256)) return error = "bundle " + b.name + " has no valid sha256", false;
  std::transform(b.sha256.begin(), b.sha256.end(), b.sha256.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  // Only a local location has to pass the path check, since an address holds "//", which that
  // check refuses as an empty segment.
  if (b.location.empty() || (!b.IsRemote() && !IsContainedPath(b.location)))
    return error = "bundle " + b.name + " has a location outside the content folder", false;
  return true;
}

bool ParseAsset(const rapidjson::Value& v, AssetInfo& a, std::string& error) {
  if (!v.IsObject()) return error = "an asset is not an object", false;
  a.key = Str(v, "key");
  a.bundle = Str(v, "bundle");
  a.entry = Str(v, "entry");
  a.type = Str(v, "type");
  // The type is not required: an asset without one is kept with an empty type.
  if (a.key.empty() || a.bundle.empty() || a.entry.empty()) return error = "an asset lacks its key, bundle or entry", false;
  if (!IsContainedPath(a.entry)) return error = "asset " + a.key + " has an entry leaving its bundle", false;
  if (!StrList(v, "dependencies", a.dependencies) || !StrList(v, "labels", a.labels))
    return error = "asset " + a.key + " has malformed dependencies or labels", false;
  return true;
}

template <class Writer>
void WriteStrings(Writer& w, const char* key, const std::vector<std::string>& list) {
  w.Key(key);
  w.StartArray();
  for (const auto& s : list) w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  w.EndArray();
}

}  // namespace

bool BundleInfo::IsRemote() const { return StartsWith(location, "https://") || StartsWith(location, "http://"); }

// Needs `bundles` sorted by name, which ParseCatalog ensures; code that fills the vector by hand
// must sort it first. The pointer leads into the vector and lasts only as long as its elements
// stay in place.
const BundleInfo* CatalogData::FindBundle(std::string_view name) const {
  auto it = std::lower_bound(bundles.begin(), bundles.end(), name, [](const BundleInfo& b, std::string_view n) { return b.name < n; });
  return it != bundles.end() && it->name == name ? &*it : nullptr;
}

const AssetInfo* CatalogData::FindAsset(std::string_view key) const {
  auto it = std::lower_bound(assets.begin(), assets.end(), key, [](const AssetInfo& a, std::string_view k) { return a.key < k; });
  return it != assets.end() && it->key == key ? &*it : nullptr;
}

// With current 12, a catalog of sequence 12 is NotOlder. One of sequence 9 is a Rollback when its
// rollbackOf is 12 or more, and Older when it is 11 or absent.
CatalogOrder OrderAgainst(const CatalogData& offered, int64_t current) {
  if (offered.sequence >= current) return CatalogOrder::NotOlder;
  if (offered.rollbackOf && *offered.rollbackOf >= current) return CatalogOrder::Rollback;
  return CatalogOrder::Older;
}

bool IsContainedPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  // The bound is inclusive so that a trailing slash is caught: for "a/" the second pass starts at
  // 2, the path's size, finds an empty segment and refuses it. For "a" the next start is 2, past
  // the size of 1, and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<CatalogData> ParseCatalog(std::string_view json, std::string& error) {
  rapidjson::Document doc;
  if (const auto parsed = platform::ParseJson(json, doc); !parsed) return error = "the catalog is not JSON: " + parsed.message, std::nullopt;
  if (!doc.IsObject()) return error = "the catalog is not a JSON object", std::nullopt;
  auto format = doc.FindMember("format");
  if (format == doc.MemberEnd() || !format->value.IsInt() || format->value.GetInt() != 1)
    return error = "the catalog is not of format 1", std::nullopt;
  CatalogData data;
  data.catalogId = Str(doc, "catalogId");
  data.remoteCatalog = Str(doc, "remoteCatalog");
  if (data.catalogId.empty()) return error = "the catalog has no id", std::nullopt;
  if (!ReadSequence(doc, "sequence", data.sequence, error)) return std::nullopt;
  // Presence is tested first because ReadSequence turns an absent number into 0, which would mark
  // every catalog as a rollback of 0 instead of leaving the field unset.
  if (doc.HasMember("rollbackOf")) {
    int64_t of = 0;
    if (!ReadSequence(doc, "rollbackOf", of, error)) return std::nullopt;
    data.rollbackOf = of;
  }
  auto bundles = doc.FindMember("bundles");
  auto assets = doc.FindMember("assets");
  if (bundles == doc.MemberEnd() || !bundles->value.IsArray() || assets == doc.MemberEnd() || !assets->value.IsArray())
    return error = "the catalog lacks its bundle or asset list", std::nullopt;
  for (const auto& v : bundles->value.GetArray()) {
    BundleInfo b;
    if (!ParseBundle(v, b, error)) return std::nullopt;
    data.bundles.push_back(std::move(b));
  }
  for (const auto& v : assets->value.GetArray()) {
    AssetInfo a;
    if (!ParseAsset(v, a, error)) return std::nullopt;
    data.assets.push_back(std::move(a));
  }
  // Sorting has to come before the checks below: it puts equal names next to each other, so
  // comparing neighbours finds every duplicate, and FindBundle relies on the order.
  std::sort(data.bundles.begin(), data.bundles.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::sort(data.assets.begin(), data.assets.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  for (size_t i = 1; i < data.bundles.size(); ++i)
    if (data.bundles[i].name == data.bundles[i - 1].name) return error = "bundle " + data.bundles[i].name + " is listed twice", std::nullopt;
  for (size_t i = 1; i < data.assets.size(); ++i)
    if (data.assets[i].key == data.assets[i - 1].key) return error = "asset " + data.assets[i].key + " is listed twice", std::nullopt;
  // Once this loop passes, FindBundle returns a bundle for every name an asset of this catalog
  // holds.
  for (const AssetInfo& a : data.assets) {
    if (!data.FindBundle(a.bundle)) return error = "asset " + a.key + " names unknown bundle " + a.bundle, std::nullopt;
    for (const auto& d : a.dependencies)
      if (!data.FindBundle(d)) return error = "asset " + a.key + " names unknown bundle " + d, std::nullopt;
  }
  return data;
}

std::string SerializeCatalog(const CatalogData& input) {
  // Sorts a copy, so the caller's order is untouched. Nothing is validated here: duplicates or
  // unknown bundle names are written as they are, and ParseCatalog refuses them on reading.
  CatalogData c = input;
  std::sort(c.bundles.begin(), c.bundles.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::sort(c.assets.begin(), c.assets.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  auto str = [&w](const std::string& s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); };
  w.StartObject();
  w.Key("format");
  w.Int(1);
  w.Key("catalogId");
  str(c.catalogId);
  if (!c.remoteCatalog.empty()) {
    w.Key("remoteCatalog");
    str(c.remoteCatalog);
  }
  w.Key("sequence");
  w.Int64(c.sequence);
  if (c.rollbackOf) {
    w.Key("rollbackOf");
    w.Int64(*c.rollbackOf);
  }
  w.Key("bundles");
  w.StartArray();
  for (const BundleInfo& b : c.bundles) {
    w.StartObject();
    w.Key("name"); str(b.name);
    w.Key("location"); str(b.location);
    w.Key("size"); w.Int64(b.size);
    w.Key("sha256"); str(b.sha256);
    w.EndObject();
  }
  w.EndArray();
  w.Key("assets");
  w.StartArray();
  for (const AssetInfo& a : c.assets) {
    w.StartObject();
    w.Key("key"); str(a.key);
    w.Key("bundle"); str(a.bundle);
    w.Key("entry"); str(a.entry);
    w.Key("type"); str(a.type);
    WriteStrings(w, "dependencies", a.dependencies);
    WriteStrings(w, "labels", a.labels);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  // The final newline belongs to the catalog's bytes, so a digest or signature has to be taken
  // over the text with it included.
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

std::optional<HashFile> ParseHashFile(std::string_view text, std::string& error) {
  std::vector<std::string_view> lines;
  // Accepts LF and CRLF endings, skips blank lines, and takes a last line that has no newline.
  // Spaces are not trimmed, so a digest followed by one is 65 characters long and is refused
  // below.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // One line means unsigned and three mean signed. Two are refused, so a file that lost one
  // signature cannot pass as an unsigned one.
  if (lines.empty() || lines.size() == 2 || lines.size() > 3) return error = "the hash file has a wrong number of lines", std::nullopt;
  HashFile h;
  h.catalogSha256 = std::string(lines[0]);
  if (h.catalogSha256.size() != 64 || !IsHex(h.catalogSha256)) return error = "the hash file holds no SHA-256", std::nullopt;
  std::transform(h.catalogSha256.begin(), h.catalogSha256.end(), h.catalogSha256.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  if (lines.size() == 3) {
    h.catalogSignature = std::string(lines[1]);
    h.hashSignature = std::string(lines[2]);
    // An Ed25519 signature is 64 bytes, hence 128 hex digits.
    if (h.catalogSignature.size() != 128 || !IsHex(h.catalogSignature) || h.hashSignature.size() != 128 || !IsHex(h.hashSignature))
      return error = "the hash file's signatures are malformed", std::nullopt;
  }
  return h;
}

std::string SerializeHashFile(const HashFile& h) {
  std::string out = h.catalogSha256 + "\n";
  if (h.Signed()) out += h.catalogSignature + "\n" + h.hashSignature + "\n";
  return out;
}

// Needs only the hash file, so it can run before the catalog itself is at hand. allowUnsigned
// excuses a missing signature or a missing key, not a wrong signature: when both are present the
// check below runs whatever the flag says.
bool VerifyHashFile(const HashFile& hash, const TrustSettings& trust, std::string& error) {
  if (!hash.Signed()) {
    if (trust.allowUnsigned) return true;
    return error = "the catalog is not signed and unsigned content is not allowed", false;
  }
  if (trust.publicKeyHex.empty()) {
    if (trust.allowUnsigned) return true;
    return error = "no public key is set to check the catalog's signature", false;
  }
  if (!VerifyEd25519(trust.publicKeyHex, hash.catalogSha256, hash.hashSignature))
    return error = "the hash file's signature does not match", false;
  return true;
}

bool VerifyCatalogBytes(std::string_view catalogBytes, const HashFile& hash, const TrustSettings& trust,
                        std::string& error) {
  // The digest ties these bytes to the hash file but proves nothing about who made either; that
  // rests on the signature checks that follow.
  if (Sha256Hex(catalogBytes) != hash.catalogSha256) return error = "the catalog does not match its hash file", false;
  if (!VerifyHashFile(hash, trust, error)) return false;
  // The signature is skipped only for an unsigned hash file or an empty key, and VerifyHashFile
  // has by then refused both unless allowUnsigned is set.
  if (hash.Signed() && !trust.publicKeyHex.empty() && !VerifyEd25519(trust.publicKeyHex, catalogBytes, hash.catalogSignature))
    return error = "the catalog's signature does not match", false;
  return true;
}

}  // namespace engine::catalog
