/*
 * Reads and writes zip bundles whose manifest.json lists the assets inside. Open checks the
 * archive, each entry name and the manifest before it hands out a reader, so Find and Read work
 * from a list already matched against the archive. Read goes by the manifest first and then lets
 * ReadEntry unpack the bytes. WriteBundle sorts and checks the files, builds the manifest text,
 * queues it and then the files through AddEntry, and writes them out when it closes the archive. A
 * failure comes back as false or null with the reason in the error string.
 */
#include "engine/catalog/content_bundle.h"

#include <zip.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "engine/catalog/catalog_data.h"
#include "platform/json.h"

namespace engine::catalog {
namespace {

constexpr const char* kManifest = "manifest.json";
// 256 MiB (268435456 bytes) of unpacked data; ReadEntry checks it before it allocates.
constexpr size_t kMaxEntryBytes = 256u << 20;

zip_t* Z(void* p) { return static_cast<zip_t*>(p); }

// Unpacks one entry in a single read. The size comes from the archive's directory, so it must be
// known and within the limit before the buffer is sized by it, and the read must yield exactly
// that many bytes.
bool ReadEntry(zip_t* zip, zip_int64_t index, std::vector<uint8_t>& out, std::string& error) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return error = "cannot read an entry's size", false;
  if (st.size > kMaxEntryBytes) return error = "an entry is larger than allowed", false;
  zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
  if (!f) return error = zip_strerror(zip), false;
  out.resize(st.size);
  // An empty entry skips the read and counts as zero bytes read, which matches its size.
  zip_int64_t n = out.empty() ? 0 : zip_fread(f, out.data(), out.size());
  zip_fclose(f);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return error = "an entry is truncated or corrupt", false;
  return true;
}

std::string ManifestJson(std::string_view bundleName, const std::vector<BundleFile>& files) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("format");
  w.Int(1);
  w.Key("name");
  w.String(bundleName.data(), static_cast<rapidjson::SizeType>(bundleName.size()));
  w.Key("entries");
  w.StartArray();
  for (const BundleFile& f : files) {
    w.StartObject();
    w.Key("name");
    w.String(f.name.data(), static_cast<rapidjson::SizeType>(f.name.size()));
    w.Key("type");
    w.String(f.type.data(), static_cast<rapidjson::SizeType>(f.type.size()));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

bool AddEntry(zip_t* zip, const std::string& name, const void* data, size_t size, std::string& error) {
  // The final 0 makes libzip borrow the buffer: nothing is copied or freed, so the data must stay
  // alive and unchanged until the archive is closed or discarded.
  zip_source_t* source = zip_source_buffer(zip, data, size, 0);
  if (!source) return error = zip_strerror(zip), false;
  zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    // Only a successful add passes the source to the archive; after a failed one it is still ours
    // to free.
    zip_source_free(source);
    return error = zip_strerror(zip), false;
  }
  auto i = static_cast<zip_uint64_t>(index);
  // 1980-01-01 00:00 and plain file attributes: no trace of when or where it was built.
  if (zip_file_set_dostime(zip, i, 0, (0 << 9) | (1 << 5) | 1, 0) != 0 ||
      zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0 ||
      zip_set_file_compression(zip, i, ZIP_CM_DEFLATE, 9) != 0)
    return error = zip_strerror(zip), false;
  return true;
}

}  // namespace

std::unique_ptr<BundleReader> BundleReader::Open(const std::string& path, std::string& error) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!zip) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    error = "cannot open bundle " + path + ": " + zip_error_strerror(&e);
    zip_error_fini(&e);
    return nullptr;
  }
  // The reader owns the archive from here on, so each early return below closes it through the
  // destructor.
  std::unique_ptr<BundleReader> reader(new BundleReader);
  reader->zip_ = zip;
  reader->path_ = path;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  zip_int64_t manifestIndex = -1;
  // Names outside the manifest are checked too: one bad path refuses the bundle.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (!name || !IsContainedPath(name)) {
      error = "bundle " + path + " holds an entry whose path leaves the bundle";
      return nullptr;
    }
    if (std::string_view(name) == kManifest) manifestIndex = i;
  }
  std::vector<uint8_t> bytes;
  if (manifestIndex < 0 || !ReadEntry(zip, manifestIndex, bytes, error)) {
    error = "bundle " + path + " has no readable manifest" + (error.empty() ? "" : ": " + error);
    return nullptr;
  }
  rapidjson::Document doc;
  const bool parsed = bool(platform::ParseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), doc));
  auto entries = doc.IsObject() ? doc.FindMember("entries") : doc.MemberEnd();
  if (!parsed || !doc.IsObject() || entries == doc.MemberEnd() || !entries->value.IsArray() ||
      !doc.HasMember("name") || !doc["name"].IsString()) {
    error = "bundle " + path + " has a malformed manifest";
    return nullptr;
  }
  reader->name_ = doc["name"].GetString();
  for (const auto& e : entries->value.GetArray()) {
    if (!e.IsObject() || !e.HasMember("name") || !e["name"].IsString()) {
      error = "bundle " + path + " has a malformed manifest entry";
      return nullptr;
    }
    // A missing or non-text type becomes an empty string and does not refuse the bundle.
    BundleEntry entry{e["name"].GetString(), e.HasMember("type") && e["type"].IsString() ? e["type"].GetString() : ""};
    if (zip_name_locate(zip, entry.name.c_str(), 0) < 0) {
      error = "bundle " + path + " lists a missing entry " + entry.name;
      return nullptr;
    }
    reader->entries_.push_back(std::move(entry));
  }
  return reader;
}

BundleReader::~BundleReader() {
  if (zip_) zip_discard(Z(zip_));
}

const BundleEntry* BundleReader::Find(std::string_view name) const {
  for (const BundleEntry& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

bool BundleReader::Read(std::string_view name, std::vector<uint8_t>& out, std::string& error) const {
  // The manifest decides what is readable: an archive entry it does not list is refused here,
  // although libzip could find it.
  if (!Find(name)) return error = "bundle " + name_ + " has no entry " + std::string(name), false;
  zip_int64_t index = zip_name_locate(Z(zip_), std::string(name).c_str(), 0);
  if (index < 0) return error = "bundle " + name_ + " has no entry " + std::string(name), false;
  return ReadEntry(Z(zip_), index, out, error);
}

bool WriteBundle(const std::string& path, std::string_view bundleName, std::vector<BundleFile> files, std::string& error) {
  // Sorting fixes the entry order whatever order the caller used, and puts equal names side by
  // side, so comparing with the previous one finds every duplicate.
  std::sort(files.begin(), files.end(), [](const BundleFile& a, const BundleFile& b) { return a.name < b.name; });
  for (size_t i = 0; i < files.size(); ++i) {
    if (!IsContainedPath(files[i].name) || files[i].name == kManifest)
      return error = "entry name " + files[i].name + " is not allowed in a bundle", false;
    if (i > 0 && files[i].name == files[i - 1].name) return error = "entry " + files[i].name + " is given twice", false;
  }
  // Must outlive zip_close, as must the files: AddEntry only lends their buffers.
  std::string manifest = ManifestJson(bundleName, files);
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!zip) return error = "cannot create " + path, false;
  bool ok = AddEntry(zip, kManifest, manifest.data(), manifest.size(), error);
  for (size_t i = 0; ok && i < files.size(); ++i) ok = AddEntry(zip, files[i].name, files[i].bytes.data(), files[i].bytes.size(), error);
  if (!ok) {
    zip_discard(zip);
    return false;
  }
  // libzip reads the lent buffers and writes the archive here. A failed close leaves the handle
  // open, so it still has to be discarded.
  if (zip_close(zip) != 0) {
    error = "cannot write " + path + ": " + zip_strerror(zip);
    zip_discard(zip);
    return false;
  }
  return true;
}

}  // namespace engine::catalog
