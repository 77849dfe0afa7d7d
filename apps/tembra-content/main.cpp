// tembra-content: builds a content folder from its sources. Every file is
// copied; files of catalog entries labelled "Lua" are stored scrambled, the
// form in which the host receives scripts.
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/catalog/content_catalog.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "storage/crypt.h"
#include "storage/storage_settings.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::string settings, source, out;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--settings") settings = argv[i + 1];
    else if (a == "--source") source = argv[i + 1];
    else if (a == "--out") out = argv[i + 1];
  }
  if (settings.empty() || source.empty() || out.empty()) {
    std::fprintf(stderr, "usage: tembra-content --settings FILE --source DIR --out DIR\n");
    return 2;
  }
  try {
    platform::Settings::Install(platform::Settings::LoadFile(settings));
    StorageSettings::Apply();
  } catch (const platform::SettingsError& e) {
    std::fprintf(stderr, "tembra-content: %s\n", e.what());
    return 2;
  }
  engine::ContentCatalog& catalog = engine::ContentCatalog::Instance();
  catalog.SetFolder(source);
  if (!catalog.Initialize()) return 1;
  std::error_code ec;
  fs::remove_all(out, ec);
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    fs::path rel = fs::relative(entry.path(), source);
    fs::create_directories(fs::path(out) / rel.parent_path());
    fs::copy_file(entry.path(), fs::path(out) / rel, fs::copy_options::overwrite_existing);
  }
  int scrambled = 0;
  for (const engine::CatalogEntry* e : catalog.WithLabel("Lua")) {
    std::vector<uint8_t> bytes;
    if (!catalog.ReadBytes(*e, bytes)) {
      std::fprintf(stderr, "tembra-content: cannot read %s\n", e->file.c_str());
      return 1;
    }
    Crypt::CryptBytes(bytes);
    if (!platform::WriteFileAtomic(out + "/" + e->file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
      std::fprintf(stderr, "tembra-content: cannot write %s\n", e->file.c_str());
      return 1;
    }
    ++scrambled;
  }
  std::printf("tembra-content: %s built, %d scripts scrambled\n", out.c_str(), scrambled);
  return 0;
}
