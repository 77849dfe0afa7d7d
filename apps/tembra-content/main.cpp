// tembra-content: builds content from its sources.
//
// With --build FILE: the packaged content (catalog, hash file, local
// bundles) in --out and, for remote groups, a delivery folder per version in
// --cdn (see content_builder.h); --sign-key signs the catalogs with an
// Ed25519 private key file; --version overrides the description's version.
// Groups marked "scramble" are stored scrambled, the form in which the host
// receives scripts. The remote load path prefix is the setting
// "content.remote_load_path_prefix".
//
// --public-key FILE prints the public key (hex) of an Ed25519 private key
// file: the value of the host's setting "content.signing_public_key".
//
// --sign-file ARCHIVE --sign-key FILE writes ARCHIVE.sig, the signature a
// test build asks for before it uses a downloaded script set (Lua.zip).
//
// Without --build: the content folder of the folder catalog. Every file is
// copied; files of catalog entries labelled "Lua" are stored scrambled.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "content/script_set_trust.h"
#include "content_builder.h"
#include "engine/catalog/content_catalog.h"
#include "engine/catalog/content_digest.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "storage/crypt.h"
#include "storage/storage_settings.h"

namespace fs = std::filesystem;

namespace {

// Values stay as typed, and an empty string means that the option was not given.
struct Arguments {
  std::string settings, source, out, build, cdn, signKey, version, signFile, sequence, sequenceFile;
  bool rollback = false;
};

// Takes digits only, so "-1", "+5" and "1 2" are refused. The limit of 18 digits keeps stoll
// within int64_t, and out is left alone on failure.
bool ParseSequence(const std::string& text, int64_t& out) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoll(text);
  return true;
}

// Runs the --build mode and returns the exit code: 2 for a bad sequence, 1 for a failed build, 0
// for success. The settings must be installed before the call, since the path prefix is read from
// them.
int BuildBundles(const Arguments& a) {
  tembra::content_build::BuildOptions options;
  options.sourceFolder = a.source;
  options.outFolder = a.out;
  options.buildFile = a.build;
  options.cdnFolder = a.cdn;
  options.signingKeyFile = a.signKey;
  options.version = a.version;
  options.sequenceFile = a.sequenceFile;
  options.rollback = a.rollback;
  // Without --sequence the field keeps its default of -1, which leaves the choice of number to
  // ChooseSequence.
  if (!a.sequence.empty() && !ParseSequence(a.sequence, options.sequence)) {
    std::fprintf(stderr, "tembra-content: --sequence takes a whole number of 0 or more, not %s\n", a.sequence.c_str());
    return 2;
  }
  options.remoteLoadPathPrefix = platform::Settings::Current().GetString("content.remote_load_path_prefix");
  // The builder calls this for each asset of a scramble group and packs the bytes as this leaves
  // them, so it must change them in place.
  options.scramble = [](std::vector<uint8_t>& bytes) { Crypt::CryptBytes(bytes); };
  tembra::content_build::BuildReport report;
  std::string error;
  if (!tembra::content_build::BuildContent(options, report, error)) {
    std::fprintf(stderr, "tembra-content: %s\n", error.c_str());
    return 1;
  }
  // int64_t is long on some platforms and long long on others, so the cast makes the argument
  // match %lld.
  std::printf("tembra-content: %s built, %d bundles, %d assets, %s, content sequence %lld%s\n", a.out.c_str(),
              report.bundles, report.assets, report.signedContent ? "signed" : "unsigned",
              static_cast<long long>(report.sequence), report.rollback ? " (a rollback)" : "");
  return 0;
}

// ARCHIVE.sig beside ARCHIVE, signed with the private key file.
int SignFile(const std::string& archivePath, const std::string& keyFile) {
  std::string archive, error;
  if (!platform::ReadTextFile(archivePath, archive)) {
    std::fprintf(stderr, "tembra-content: cannot read %s\n", archivePath.c_str());
    return 1;
  }
  const std::string signature = script_set::SignScriptSet(archive, keyFile, error);
  const std::string out = archivePath + script_set::kSignatureSuffix;
  // An empty signature is how a failed signing shows. Testing it before the write means that an
  // earlier signature file is not replaced by an empty one.
  if (signature.empty()) {
    std::fprintf(stderr, "tembra-content: cannot sign with %s: %s\n", keyFile.c_str(), error.c_str());
    return 1;
  }
  if (!platform::WriteFileAtomic(out, signature + "\n")) {
    std::fprintf(stderr, "tembra-content: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("tembra-content: %s signed\n", out.c_str());
  return 0;
}

// Goes to stdout for --help and to stderr when a required option is missing. A new option needs a
// line here as well as its handling in ParseArguments.
constexpr const char* kUsage =
    "usage: tembra-content --settings FILE --source DIR --out DIR\n"
    "                      [--build FILE [--cdn DIR] [--sign-key FILE] [--version V]\n"
    "                       [--sequence N] [--sequence-file FILE] [--rollback]]\n"
    "       tembra-content --public-key FILE\n"
    "       tembra-content --sign-file ARCHIVE --sign-key FILE\n"
    "       tembra-content --help\n"
    "  --settings FILE     the settings file (the scrambling keys, content.remote_load_path_prefix)\n"
    "  --source DIR        the content's sources\n"
    "  --out DIR           the packaged content folder to write\n"
    "  --build FILE        a content build description: catalog, hash file and bundles\n"
    "  --cdn DIR           the delivery folders of remote groups, one per version\n"
    "  --sign-key FILE     sign the catalogs (or, with --sign-file, the archive) with this Ed25519 private key\n"
    "  --version V         the content version, instead of the description's\n"
    "  --sequence N        the content sequence, instead of the record's next number\n"
    "  --sequence-file F   the record of the last sequence built (default: the signing key file + .sequence)\n"
    "  --rollback          build older content (an explicit --sequence below the record's) as a rollback\n"
    "  --public-key FILE   print the public key (hex) of an Ed25519 private key file\n"
    "  --sign-file ARCHIVE write ARCHIVE.sig, the signature of a downloaded script set\n"
    "  --help              print this text\n";

// Options with a value, then the one flag; false (with a message) on bad use.
bool ParseArguments(int argc, char** argv, Arguments& args) {
  // Pairs each option with the member of Arguments that receives its value, so a new option with a
  // value takes one more row and no new branch.
  const std::pair<const char*, std::string Arguments::*> valued[] = {
      {"--settings", &Arguments::settings}, {"--source", &Arguments::source},   {"--out", &Arguments::out},
      {"--build", &Arguments::build},       {"--cdn", &Arguments::cdn},         {"--sign-key", &Arguments::signKey},
      {"--version", &Arguments::version},   {"--sign-file", &Arguments::signFile}, {"--sequence", &Arguments::sequence},
      {"--sequence-file", &Arguments::sequenceFile}};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rollback") {
      args.rollback = true;
      continue;
    }
    auto option = std::find_if(std::begin(valued), std::end(valued), [&a](const auto& v) { return a == v.first; });
    if (option == std::end(valued)) {
      std::fprintf(stderr, "tembra-content: unknown option %s\n", a.c_str());
      return false;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "tembra-content: option %s needs a value\n", a.c_str());
      return false;
    }
    // The increment steps over the value so that the loop does not read it as an option. The value
    // is taken as it stands, even if it begins with dashes, and for a repeated option the last one
    // counts.
    args.*(option->second) = argv[++i];
  }
  return true;
}

// Looks at all arguments, values of other options included, so --help works in an otherwise wrong
// command line.
bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string a = argv[i]; a == "--help" || a == "-h") return true;
  return false;
}

}  // namespace

// Picks the mode: help, public key, archive signing, bundle build, or a plain folder copy with
// scrambled scripts. The first three need no settings and are handled before the settings file is
// loaded. Returned codes are 0 for success, 1 for failed work and 2 for bad usage or settings.
int main(int argc, char** argv) {
  if (AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The table in ParseArguments does not hold --public-key, so it works only alone with its value;
  // beside other options it is reported as unknown.
  if (argc == 3 && std::string(argv[1]) == "--public-key") {
    std::string key = engine::catalog::PublicKeyHexOf(argv[2]);
    if (key.empty()) {
      std::fprintf(stderr, "tembra-content: cannot read an Ed25519 private key from %s\n", argv[2]);
      return 1;
    }
    std::printf("%s\n", key.c_str());
    return 0;
  }
  Arguments args;
  if (!ParseArguments(argc, argv, args)) return 2;
  const std::string &settings = args.settings, &source = args.source, &out = args.out;
  // Comes before the test for --settings, --source and --out because signing an archive uses none
  // of them.
  if (!args.signFile.empty() && !args.signKey.empty()) return SignFile(args.signFile, args.signKey);
  if (settings.empty() || source.empty() || out.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    // Has to happen before BuildBundles, which reads Settings::Current().
    platform::Settings::Install(platform::Settings::LoadFile(settings));
    StorageSettings::Apply();
  } catch (const platform::SettingsError& e) {
    std::fprintf(stderr, "tembra-content: %s\n", e.what());
    return 2;
  }
  if (!args.build.empty()) return BuildBundles(args);
  engine::ContentCatalog& catalog = engine::ContentCatalog::Instance();
  catalog.SetFolder(source);
  // Runs before the output folder is deleted, so a source whose catalog does not load leaves the
  // earlier output in place.
  if (!catalog.Initialize()) return 1;
  std::error_code ec;
  // The copy below only adds and overwrites, so files that are gone from the source would
  // otherwise stay in the output.
  fs::remove_all(out, ec);
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    // The path below the source is kept: ui/a.txt in the source lands at ui/a.txt in the output.
    // copy_file does not create folders, so the parents are made first.
    fs::path rel = fs::relative(entry.path(), source);
    fs::create_directories(fs::path(out) / rel.parent_path());
    fs::copy_file(entry.path(), fs::path(out) / rel, fs::copy_options::overwrite_existing);
  }
  int scrambled = 0;
  // The copy above has already stored these files plain. Each one is read again through the
  // catalog and its copy is replaced by the scrambled bytes, so this loop must come after the
  // copy.
  for (const engine::CatalogEntry* e : catalog.WithLabel("Lua")) {
    std::vector<uint8_t> bytes;
    if (!catalog.ReadBytes(*e, bytes)) {
      std::fprintf(stderr, "tembra-content: cannot read %s\n", e->file.c_str());
      return 1;
    }
    Crypt::CryptBytes(bytes);
    // The view passes the bytes on with an explicit length, so zero bytes in scrambled data do not
    // cut the file short.
    if (!platform::WriteFileAtomic(out + "/" + e->file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
      std::fprintf(stderr, "tembra-content: cannot write %s\n", e->file.c_str());
      return 1;
    }
    ++scrambled;
  }
  std::printf("tembra-content: %s built, %d scripts scrambled\n", out.c_str(), scrambled);
  return 0;
}
