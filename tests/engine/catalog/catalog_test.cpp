/*
 * Puts the catalog, its bundles and its operations through good and damaged input on disk. The
 * catalog tests build content afresh, change files in the packaged or cache folder, sign them
 * again where the change has to get past the signature checks, and then see which catalog a new
 * Catalog object takes up. Later tests cover loading with bundle reference counts, lookups and
 * download sizes, zip reading and writing, repeatable builds, and the life of an Operation from
 * start to release.
 */
#include "engine/catalog/catalog.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <functional>

#include "engine/catalog/catalog_fixture.h"
#include "engine/catalog/content_digest.h"
#include "support/deep_json.h"

namespace {

namespace fs = std::filesystem;
using namespace engine::catalog;
using tembra::test::ContentFixture;
using tembra::test::ReadFile;
using tembra::test::WriteFile;

// Rewrites a catalog and signs it (with `keyFile`, or unsigned when empty).
void WriteSignedCatalog(const std::string& folder, const std::string& json, const std::string& keyFile,
                        const std::string& jsonName = "catalog.json", const std::string& hashName = "catalog.hash") {
  // The digest is taken from the very text that is written, so a catalog from this helper never
  // fails for its digest, only for its signatures or its content.
  HashFile hash{Sha256Hex(json), {}, {}};
  std::string error;
  if (!keyFile.empty()) {
    // Two texts are signed: the catalog itself and the hex digest in the hash file. Without a key
    // both signatures stay empty.
    hash.catalogSignature = SignEd25519(keyFile, json, error);
    hash.hashSignature = SignEd25519(keyFile, hash.catalogSha256, error);
  }
  WriteFile(folder + "/" + jsonName, json);
  WriteFile(folder + "/" + hashName, SerializeHashFile(hash));
}

// Changes the first match only. A missing `from` fails the test, as the case would otherwise run
// on unchanged text and prove nothing.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content.WriteDefaultSources();
    content.Build();
  }
  Operation<bool> Initialize(Catalog& catalog) { return catalog.Initialize(); }
  ContentFixture content;
};

// Each case damages a fresh build in one way. Allowing unsigned content lets through a catalog
// with no signatures, but not one whose signatures come from another key.
TEST_F(CatalogTest, PackagedCatalogIsTrustedOnlyWhenDigestAndSignaturesHold) {
  const std::string json = ReadFile(content.Out() + "/catalog.json");
  const std::string otherKey = content.Root() + "/other.pem";
  // The returned public key is dropped on purpose: the configuration knows only the fixture's key,
  // so signatures made with this one are well formed but do not match.
  tembra::test::MakeSigningKey(otherKey);
  struct Case {
    const char* name;
    std::function<void()> change;
    bool allowUnsigned;
    bool usable;
  };
  const std::string folder = content.Out();
  const std::string key = content.KeyFile();
  // The last two cases sign their changed text with the right key. Digest and signatures then
  // hold, and the refusal has to come from the checks on bundle names and paths.
  const Case cases[] = {
      {"as built", [] {}, false, true},
      {"one byte of the catalog changed", [&] { WriteFile(folder + "/catalog.json", Replace(json, "Roles", "Rules")); }, false, false},
      {"catalog cut short", [&] { WriteFile(folder + "/catalog.json", json.substr(0, json.size() / 2)); }, false, false},
      {"signed with another key", [&] { WriteSignedCatalog(folder, json, otherKey); }, false, false},
      {"signed with another key, unsigned allowed", [&] { WriteSignedCatalog(folder, json, otherKey); }, true, false},
      {"hash signature damaged",
       [&] {
         std::string hash = ReadFile(folder + "/catalog.hash");
         // A '0' becomes '1' and any other character becomes '0', so the file differs from the
         // built one whatever stood there.
         hash[hash.size() - 2] = hash[hash.size() - 2] == '0' ? '1' : '0';
         WriteFile(folder + "/catalog.hash", hash);
       },
       false, false},
      {"unsigned", [&] { WriteSignedCatalog(folder, json, ""); }, false, false},
      {"unsigned, allowed for development", [&] { WriteSignedCatalog(folder, json, ""); }, true, true},
      {"hash file empty", [&] { WriteFile(folder + "/catalog.hash", ""); }, false, false},
      {"names an unknown bundle, properly signed",
       [&] { WriteSignedCatalog(folder, Replace(json, "\"bundle\":\"lua\"", "\"bundle\":\"ghost\""), key); }, false, false},
      {"local bundle path leaves the folder, properly signed",
       [&] { WriteSignedCatalog(folder, Replace(json, "\"bundles/lua.zip\"", "\"../lua.zip\""), key); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the packaged files again, so the damage of the case before does not carry over.
    content.Build();
    c.change();
    Catalog catalog(content.Config(c.allowUnsigned));
    auto op = catalog.Initialize();
    // Nothing is drained before this, so initialization has to end within the call itself.
    ASSERT_TRUE(op.IsDone());
    EXPECT_EQ(op.Succeeded(), c.usable) << op.Error();
    EXPECT_EQ(catalog.IsInitialized(), c.usable);
    if (!c.usable) {
      EXPECT_FALSE(op.Error().empty());
    }
  }
}

// A catalog whose digest and signatures hold can still be hostile text: one
// nested beyond reason is a parse error, never a crash of the host.
TEST_F(CatalogTest, SignedCatalogNestedTooDeepIsRefusedAsMalformed) {
  const std::string json = ReadFile(content.Out() + "/catalog.json");
  const std::string deepMember = "{\"deep\":" + test_support::NestedArrays(200000) + ",";
  // The first brace opens the outermost object, so the second text carries the deep member ahead
  // of the catalog's own fields, which stay intact.
  for (const std::string& text : {test_support::OpenArrays(), Replace(json, "{", deepMember)}) {
    content.Build();
    WriteSignedCatalog(content.Out(), text, content.KeyFile());
    Catalog catalog(content.Config());
    auto op = catalog.Initialize();
    ASSERT_TRUE(op.IsDone());
    EXPECT_FALSE(op.Succeeded());
    EXPECT_FALSE(catalog.IsInitialized());
    // The message shows that the parser refused the text. A signature failure would also leave the
    // catalog uninitialized, and the checks above could not tell the two apart.
    EXPECT_NE(op.Error().find("nested deeper than"), std::string::npos) << op.Error();
  }
}

// The packaged catalog stays intact in every case, so Initialize succeeds each time, and a refused
// download shows only in which hash is active.
TEST_F(CatalogTest, DownloadedCatalogIsUsedOnlyWhenTrustedAndKeptWhenNot) {
  const std::string packaged = ReadFile(content.Out() + "/catalog.json");
  // Never initialized: it only tells where a catalog with this configuration keeps its downloads.
  Catalog probe(content.Config());
  const std::string cacheFolder = probe.CacheCatalogFolder();
  // The added note gives the downloaded text a digest of its own. With equal bytes ActiveHash
  // would be the same for both catalogs.
  const std::string newer = Replace(packaged, "{\"format\":1", "{\"format\":1,\"note\":\"newer\"");  // other bytes
  struct Case {
    const char* name;
    std::function<void()> write;
    bool downloadedActive;
  };
  const Case cases[] = {
      {"trusted", [&] { WriteSignedCatalog(cacheFolder, newer, content.KeyFile(), "catalog_1.0.0.json", "catalog_1.0.0.hash"); }, true},
      {"cut short",
       [&] {
         WriteSignedCatalog(cacheFolder, newer, content.KeyFile(), "catalog_1.0.0.json", "catalog_1.0.0.hash");
         // Written after the hash file, which still holds the digest and signatures of the whole
         // text.
         WriteFile(cacheFolder + "/catalog_1.0.0.json", newer.substr(0, 100));
       },
       false},
      {"hash file missing",
       [&] {
         WriteSignedCatalog(cacheFolder, newer, content.KeyFile(), "catalog_1.0.0.json", "catalog_1.0.0.hash");
         fs::remove(cacheFolder + "/catalog_1.0.0.hash");
       },
       false},
      {"names a packaged bundle this installation lacks",
       [&] {
         // The packaged folder has no lua-2.zip. The catalog is signed with the right key, so the
         // missing local bundle is what rules it out.
         std::string json = Replace(packaged, "\"bundles/lua.zip\"", "\"bundles/lua-2.zip\"");
         WriteSignedCatalog(cacheFolder, json, content.KeyFile(), "catalog_1.0.0.json", "catalog_1.0.0.hash");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cacheFolder);
    c.write();
    // Read after the case has written its files, so it holds the damaged text where there is one.
    const std::string before = ReadFile(cacheFolder + "/catalog_1.0.0.json");
    Catalog catalog(content.Config());
    auto op = catalog.Initialize();
    ASSERT_TRUE(op.Succeeded()) << op.Error();
    EXPECT_EQ(catalog.ActiveHash(), Sha256Hex(c.downloadedActive ? newer : packaged));
    // Nothing cached is removed or rewritten by a refusal.
    EXPECT_EQ(ReadFile(cacheFolder + "/catalog_1.0.0.json"), before);
  }
}

// The packaged and the downloaded catalog differ only in their content
// sequence fields (and a note, so their bytes differ too).
TEST_F(CatalogTest, DownloadedCatalogOlderThanThePackagedOneIsNotUsed) {
  const std::string built = ReadFile(content.Out() + "/catalog.json");
  const std::string builtSequence = "\"sequence\":1,";  // the key's first build
  auto with = [&](const std::string& fields, const char* note) {
    // Puts the case's fields where the built sequence stood: `"sequence":4,` with the note
    // "cached" gives `"sequence":4,"note":"cached",`. Empty fields leave the catalog with no
    // sequence at all.
    return Replace(built, builtSequence, fields + "\"note\":\"" + note + "\",");
  };
  Catalog probe(content.Config());
  const std::string cacheFolder = probe.CacheCatalogFolder();
  struct Case {
    const char* name;
    std::string packagedFields, cachedFields;
    bool downloadedActive;
    int64_t staleOffered;  // -1: not reported as older
    int64_t staleCurrent;
  };
  // An equal or higher sequence wins over the packaged one, and a missing sequence counts as 0, so
  // against 3 it is reported as offered 0, current 3. A lower one passes only if its rollbackOf
  // covers the packaged sequence: 2 with rollbackOf 3 is used against 3, while 2 with rollbackOf 4
  // is refused against 5. A sequence that is text or negative is refused without a report of being
  // older.
  const Case cases[] = {
      {"newer", "\"sequence\":3,", "\"sequence\":4,", true, -1, 0},
      {"same sequence, other bytes", "\"sequence\":3,", "\"sequence\":3,", true, -1, 0},
      {"older", "\"sequence\":3,", "\"sequence\":2,", false, 2, 3},
      {"both from before sequences existed", "", "", true, -1, 0},
      {"from before sequences, the packaged one has one", "\"sequence\":3,", "", false, 0, 3},
      {"older, signed as a rollback of this content", "\"sequence\":3,", "\"sequence\":2,\"rollbackOf\":3,", true, -1, 0},
      {"older, a rollback of older content only", "\"sequence\":5,", "\"sequence\":2,\"rollbackOf\":4,", false, 2, 5},
      {"sequence is text", "\"sequence\":3,", "\"sequence\":\"9\",", false, -1, 0},
      {"sequence below zero", "\"sequence\":3,", "\"sequence\":-1,", false, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cacheFolder);
    const std::string packaged = with(c.packagedFields, "packaged"), cached = with(c.cachedFields, "cached");
    WriteSignedCatalog(content.Out(), packaged, content.KeyFile());
    WriteSignedCatalog(cacheFolder, cached, content.KeyFile(), "catalog_1.0.0.json", "catalog_1.0.0.hash");
    Catalog catalog(content.Config());
    std::vector<StaleCatalog> stale;
    // Set before Initialize, because the two sequences are compared during that call.
    catalog.SetStaleCatalogHandler([&](const StaleCatalog& s) { stale.push_back(s); });
    auto op = catalog.Initialize();
    ASSERT_TRUE(op.Succeeded()) << op.Error();
    EXPECT_EQ(catalog.ActiveHash(), Sha256Hex(c.downloadedActive ? cached : packaged));
    EXPECT_EQ(ReadFile(cacheFolder + "/catalog_1.0.0.json"), cached);  // a refusal keeps the file
    if (c.staleOffered < 0) {
      EXPECT_TRUE(stale.empty());
      // Leaves before the checks below, which would read an entry from an empty list.
      continue;
    }
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].offered, c.staleOffered);
    EXPECT_EQ(stale[0].current, c.staleCurrent);
    EXPECT_EQ(stale[0].source, catalog.CachedCatalogPath());
  }
}

// Each loaded asset holds one reference to its bundle. Two assets of "lua" make 2, and the count
// drops by one at the first release of each handle.
TEST_F(CatalogTest, LocalAssetLoadsAndHoldsItsBundleUntilReleased) {
  Catalog catalog(content.Config());
  ASSERT_TRUE(catalog.Initialize().Succeeded());
  auto first = catalog.LoadAsset("Assets/Lua/main.lua.bytes");
  auto second = catalog.LoadAsset("Assets/Lua/game/rules.lua.bytes");
  ASSERT_TRUE(first.Succeeded()) << first.Error();
  ASSERT_TRUE(second.Succeeded()) << second.Error();
  const auto& bytes = first.Result().bytes;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "print('main')\n");
  EXPECT_EQ(first.Result().type, "text");
  EXPECT_EQ(catalog.BundleReferences("lua"), 2);
  first.Release();
  EXPECT_FALSE(first.IsValid());
  EXPECT_EQ(catalog.BundleReferences("lua"), 1);
  first.Release();  // a second release changes nothing
  EXPECT_EQ(catalog.BundleReferences("lua"), 1);
  second.Release();
  EXPECT_EQ(catalog.BundleReferences("lua"), 0);

  auto missing = catalog.LoadAsset("Assets/Lua/none.lua.bytes");
  EXPECT_EQ(missing.Status(), OpStatus::Failed);
}

TEST_F(CatalogTest, DamagedPackagedBundleIsNeverLoaded) {
  std::string zip = ReadFile(content.Out() + "/bundles/lua.zip");
  // Flips one bit and keeps the file's length, so a comparison of sizes would not notice the
  // change.
  zip[zip.size() / 2] ^= 0x20;
  WriteFile(content.Out() + "/bundles/lua.zip", zip);
  Catalog catalog(content.Config());
  // Succeeds although the bundle is damaged: its bytes are compared with the catalog's digest when
  // an asset is loaded, not here.
  ASSERT_TRUE(catalog.Initialize().Succeeded());
  auto op = catalog.LoadAsset("Assets/Lua/main.lua.bytes");
  EXPECT_EQ(op.Status(), OpStatus::Failed);
  EXPECT_NE(op.Error().find("SHA-256"), std::string::npos) << op.Error();
  EXPECT_TRUE(op.Result().bytes.empty());
  // A load that fails must give back any reference it took, or the bundle would count as in use
  // from then on.
  EXPECT_EQ(catalog.BundleReferences("lua"), 0);
}

TEST_F(CatalogTest, LocationsByKeyOrLabelNameTheirBundles) {
  Catalog catalog(content.Config());
  ASSERT_TRUE(catalog.Initialize().Succeeded());
  auto byLabel = catalog.LoadResourceLocations("Default");
  ASSERT_TRUE(byLabel.Succeeded());
  // The label covers both files of the config folder. Maps comes first in the result although
  // Roles was written first.
  ASSERT_EQ(byLabel.Result().size(), 2u);
  const ResourceLocation& maps = byLabel.Result()[0];
  EXPECT_EQ(maps.primaryKey, "Assets/Config/Maps.json");
  ASSERT_EQ(maps.dependencies.size(), 1u);
  EXPECT_EQ(maps.dependencies[0].primaryKey, "config");
  // rfind with position 0 looks only at the start of the text, so this is a prefix check. The rest
  // of the name depends on the bundle's digest and is left open.
  EXPECT_EQ(maps.dependencies[0].internalId.rfind(std::string(tembra::test::kPrefix) + "/remoteLoadFolder/config_", 0), 0u)
      << maps.dependencies[0].internalId;

  auto both = catalog.LoadResourceLocations(std::vector<std::string>{"Lua", "Assets/Lua/main.lua.bytes"});
  ASSERT_TRUE(both.Succeeded());
  EXPECT_EQ(both.Result().size(), 2u);  // a union: main.lua is listed once
  EXPECT_EQ(catalog.LoadResourceLocations("Nothing").Status(), OpStatus::Failed);

  // Nothing remote is cached yet: the sizes of the remote bundles, nothing for local ones.
  auto size = catalog.GetDownloadSize({"Default", "Lua"});
  ASSERT_TRUE(size.Succeeded());
  // Both "Default" assets lie in one bundle, and its size is counted once.
  EXPECT_EQ(size.Result(), content.BuiltBundle("config").size);
  EXPECT_EQ(catalog.GetDownloadSize({"Lua"}).Result(), 0);
  EXPECT_EQ(catalog.GetDownloadSize({"Nothing"}).Status(), OpStatus::Failed);
}

// The path is judged by its text alone. Empty, "." and ".." segments, a leading or trailing slash
// and backslashes are all refused, even in "a/..", which would not climb above the folder.
TEST(ContainedPathTest, OnlyPathsBelowTheirFolderPass) {
  const std::pair<const char*, bool> cases[] = {
      {"a.txt", true},   {"Assets/Lua/main.lua.bytes", true}, {"a/b/c", true},
      {"", false},       {"/etc/passwd", false},              {"../x", false},
      {"a/../../x", false}, {"a/..", false},                  {"a//b", false},
      {"a/./b", false},  {"a\\..\\b", false},                 {"a/", false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(IsContainedPath(path), ok) << path;
}

class BundleTest : public ::testing::Test {
 protected:
  // These tests need only the temporary folder, so no content is built.
  void SetUp() override { folder = content.Root(); }
  // A zip written directly with libzip, holding a manifest that lists `listed`.
  std::string RawZip(const std::vector<std::string>& entries, const std::string& listed) {
    std::string path = folder + "/raw.zip";
    fs::remove(path);
    int code = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    static const std::string manifestText =
        "{\"format\":1,\"name\":\"raw\",\"entries\":[{\"name\":\"LISTED\",\"type\":\"text\"}]}";
    // zip_source_buffer does not copy its data, and libzip reads it only in zip_close. The member
    // list keeps the text alive until then, and the last argument 0 tells libzip not to free it.
    manifests.push_back(Replace(manifestText, "LISTED", listed));
    zip_file_add(zip, "manifest.json", zip_source_buffer(zip, manifests.back().data(), manifests.back().size(), 0), 0);
    // The names go straight to libzip, because WriteBundle refuses escaping names and could not
    // make such an archive. None of these entries is added to the manifest.
    for (const auto& e : entries) zip_file_add(zip, e.c_str(), zip_source_buffer(zip, "x", 1, 0), 0);
    EXPECT_EQ(zip_close(zip), 0);
    return path;
  }
  ContentFixture content;
  std::string folder;
  std::vector<std::string> manifests;
};

TEST_F(BundleTest, EntriesLeavingTheBundleRefuseTheWholeBundle) {
  const char* bad[] = {"../evil.txt", "/etc/evil", "a/../../evil", "a\\..\\evil"};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    std::string error;
    // The manifest lists only ok.txt, so the bad name can be found only among the archive's own
    // entries. One such entry is enough to refuse the bundle, even though nothing lists it.
    auto reader = BundleReader::Open(RawZip({"ok.txt", name}, "ok.txt"), error);
    EXPECT_EQ(reader, nullptr);
    EXPECT_NE(error.find("leaves the bundle"), std::string::npos) << error;
  }
  std::string error;
  auto good = BundleReader::Open(RawZip({"ok.txt"}, "ok.txt"), error);
  ASSERT_NE(good, nullptr) << error;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(good->Read("ok.txt", bytes, error));
  EXPECT_EQ(bytes, std::vector<uint8_t>{'x'});
  EXPECT_FALSE(good->Read("other.txt", bytes, error));

  // The opposite mismatch: the manifest lists a file that the archive does not hold, and this is
  // noticed on opening, not at the first read.
  EXPECT_EQ(BundleReader::Open(RawZip({"ok.txt"}, "missing.txt"), error), nullptr);
  WriteFile(folder + "/not.zip", "not a zip archive");
  EXPECT_EQ(BundleReader::Open(folder + "/not.zip", error), nullptr);
}

TEST_F(BundleTest, WriterRefusesEscapingNamesAndIsDeterministic) {
  std::string error;
  EXPECT_FALSE(WriteBundle(folder + "/bad.zip", "b", {{"../x", "text", {1}}}, error));
  std::vector<BundleFile> files = {{"b.txt", "text", {'b'}}, {"a.txt", "text", {'a'}}};
  // The same two files in the opposite order must give identical bytes, so the order of the
  // caller's list must not reach the archive. Digests and delivery names depend on this.
  std::vector<BundleFile> reversed = {files[1], files[0]};
  ASSERT_TRUE(WriteBundle(folder + "/one.zip", "b", files, error)) << error;
  ASSERT_TRUE(WriteBundle(folder + "/two.zip", "b", reversed, error)) << error;
  EXPECT_EQ(ReadFile(folder + "/one.zip"), ReadFile(folder + "/two.zip"));
}

TEST(ContentBuildTest, SameInputGivesSameBytes) {
  ContentFixture a, b;
  for (ContentFixture* f : {&a, &b}) {
    f->WriteDefaultSources();
    // Each fixture makes its own key, and different keys would give different signatures in the
    // hash files. Ed25519 signs the same text with the same key the same way, so sharing the key
    // file makes the outputs comparable. The public key stored in `b` is still its first one, so
    // its Config() does not fit this build.
    if (f != &a) fs::copy_file(a.KeyFile(), f->KeyFile(), fs::copy_options::overwrite_existing);
    f->Build();
  }
  std::vector<std::string> files;
  // Paths are kept relative to the root, so each name found in `a` can be looked up in `b`.
  for (const auto& e : fs::recursive_directory_iterator(a.Out())) files.push_back(fs::relative(e.path(), a.Root()).string());
  for (const auto& e : fs::recursive_directory_iterator(a.Cdn())) files.push_back(fs::relative(e.path(), a.Root()).string());
  // Guards the loop below, which would pass without comparing anything if the listing were empty.
  EXPECT_GE(files.size(), 8u);  // out: catalog, hash, bundles/, lua.zip; cdn: version/, catalog, hash, 2 bundles
  for (const auto& rel : files) {
    if (fs::is_directory(a.Root() + "/" + rel)) continue;
    EXPECT_TRUE(ReadFile(a.Root() + "/" + rel) == ReadFile(b.Root() + "/" + rel)) << rel;
    EXPECT_TRUE(fs::exists(b.Root() + "/" + rel)) << rel;
  }
  // A changed source changes the bundle's digest and so its delivery name.
  b.WriteSource("config/Maps.json", "{\"maps\": [3]}");
  b.Build();
  EXPECT_NE(a.BuiltBundle("config").sha256, b.BuiltBundle("config").sha256);
  EXPECT_EQ(a.BuiltBundle("lua").sha256, b.BuiltBundle("lua").sha256);
  // The first build of `b` gave its config bundle this same name, since its bytes equalled those
  // of `a`. The second build must therefore have removed the old bundle from the delivery folder.
  EXPECT_FALSE(fs::exists(b.Cdn() + "/1.0.0/config_" + a.BuiltBundle("config").sha256.substr(0, 16) + ".zip"));
}

}  // namespace

namespace {

TEST(CatalogOperationTest, StatusResultCallbacksAndRelease) {
  auto op = engine::catalog::Operation<int>::Start();
  // A copy shares the state of the original: ending or releasing the operation through `copy` is
  // seen through `op`.
  auto copy = op;
  int released = 0, calls = 0, seen = 0;
  op.SetOnRelease([&] { ++released; });
  op.SetProgress([] { return 0.25f; });
  op.OnCompleted([&](engine::catalog::Operation<int> done) {
    ++calls;
    seen = done.Result();
  });
  EXPECT_EQ(op.Status(), engine::catalog::OpStatus::None);
  // The progress function is asked while the operation runs. Once it has succeeded, the value is 1
  // whatever the function would return.
  EXPECT_EQ(op.PercentComplete(), 0.25f);
  copy.Succeed(7);
  // Ignored because the operation has already ended: the callback count stays at 1 and the result
  // at 7.
  copy.Fail("late");  // an operation ends once
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, 7);
  EXPECT_TRUE(op.Succeeded());
  EXPECT_EQ(op.PercentComplete(), 1.0f);
  op.OnCompleted([&](engine::catalog::Operation<int>) { ++calls; });  // already done: runs at once
  EXPECT_EQ(calls, 2);

  copy.Release();  // every copy becomes invalid; what it held goes once
  EXPECT_FALSE(op.IsValid());
  EXPECT_EQ(op.Result(), 0);
  EXPECT_EQ(op.Status(), engine::catalog::OpStatus::None);
  op.Release();
  EXPECT_EQ(released, 1);

  // Released while running: no callback, and what it holds goes when it ends.
  auto running = engine::catalog::Operation<int>::Start();
  running.OnCompleted([&](engine::catalog::Operation<int>) { ++calls; });
  running.Release();
  EXPECT_TRUE(running.Abandoned());
  // Set after the release but before the end, and it still has to run: work that goes on after its
  // handle was released can hand over what it holds for cleanup.
  running.SetOnRelease([&] { ++released; });
  // Ends the abandoned operation. The release step brings `released` from 1 to 2, while the
  // completion callback is skipped and `calls` stays at 2.
  running.Fail("gone", -1);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(released, 2);
}

}  // namespace
