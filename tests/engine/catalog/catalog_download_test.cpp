/*
 * Runs a real Catalog against a local CDN server and checks downloads, the bundle cache on disk,
 * catalog updates and cleanup at start. Each test builds signed content, creates a catalog whose
 * requests go through the server's hook, starts operations and drains the main thread until they
 * are done. It then compares the files on disk with the bundles the build describes, and the
 * server's request log with the fetches expected. Content is built before the server starts, and a
 * test that rebuilds it first copies the earlier output aside to act as the installed game.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "engine/catalog/catalog.h"
#include "engine/catalog/catalog_fixture.h"
#include "engine/catalog/cdn_server.h"
#include "engine/catalog/content_digest.h"
#include "engine/main_thread.h"
#include "engine/web/web_request.h"

namespace {

namespace fs = std::filesystem;
using namespace engine::catalog;
using tembra::test::CdnServer;
using tembra::test::ContentFixture;
using tembra::test::DrainUntil;
using tembra::test::ReadFile;
using tembra::test::WriteFile;

// Completions arrive through the main thread's queue, so the wait has to drain it; merely sleeping
// would not finish the operation. True means the operation ended, whether it succeeded or failed,
// so callers check its status separately.
template <class T>
bool Finish(Operation<T>& op) {
  return DrainUntil([&] { return op.IsDone(); });
}

// Looks at every depth for an exact file name. A folder that was never created counts as holding
// no such file, because the recursive iterator would throw on it.
bool NoFileUnder(const std::string& folder, const std::string& name) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return true;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().filename() == name) return false;
  return true;
}

// The members are declared in the order they depend on each other: server is constructed from
// content.Cdn(), so content has to come first, and it is also destroyed last.
class CatalogDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content.WriteDefaultSources();
    content.Build();
    server.Start();
  }
  void TearDown() override {
    // Requests a test left running end once their completions are drained;
    // then a fresh client closes the pooled connections for the server to stop.
    DrainUntil([] { return false; }, std::chrono::milliseconds(50));
    engine::web::ConfigureClient({});
  }

  // The mode function receives how often a request has been repeated, from 0, and names how the
  // server answers it. A contentFolder replaces the freshly built package, which lets a test start
  // from an older installation. The free space source is put into the config here, so a test must
  // set freeSpace before calling this. A failed Initialize is recorded as a test failure, but the
  // catalog is still returned.
  std::unique_ptr<Catalog> NewCatalog(std::function<std::string(int)> mode = [](int) { return "good"; },
                                      std::string contentFolder = {}) {
    auto config = content.Config();
    if (!contentFolder.empty()) config.contentFolder = contentFolder;
    config.freeSpace = freeSpace;
    auto catalog = std::make_unique<Catalog>(config);
    catalog->SetRequestHook(server.Hook(std::move(mode)));
    EXPECT_TRUE(catalog->Initialize().Succeeded());
    return catalog;
  }
  // Matches the fragment anywhere in the path and keeps the log's order, so the result's size is
  // the number of fetches and its first entry the earliest one.
  std::vector<tembra::test::CdnRequest> RequestsFor(const std::string& fragment) {
    std::vector<tembra::test::CdnRequest> out;
    for (auto& r : server.Requests())
      if (r.path.find(fragment) != std::string::npos) out.push_back(r);
    return out;
  }

  ContentFixture content;
  CdnServer server{content.Cdn()};
  FreeSpaceSource freeSpace;  // the real one when empty
};

TEST_F(CatalogDownloadTest, BundlesLandInTheCacheLayoutAndLoadFromThere) {
  auto catalog = NewCatalog();
  const BundleInfo art = content.BuiltBundle("art"), config = content.BuiltBundle("config");
  // The two labels select one remote bundle each, and nothing is cached yet, so the size is the
  // full sum of both.
  auto size = catalog->GetDownloadSize({"Default", "Art"});
  ASSERT_TRUE(size.Succeeded());
  EXPECT_EQ(size.Result(), art.size + config.size);

  auto download = catalog->DownloadDependencies(std::vector<std::string>{"Default", "Art"});
  std::vector<float> fractions;
  ASSERT_TRUE(DrainUntil([&] {
    // Progress is sampled on each pass of the wait, the last one included; the samples must be in
    // ascending order, as a bar that jumps back would show a wrong total or a restarted count.
    fractions.push_back(download.PercentComplete());
    return download.IsDone();
  }));
  ASSERT_TRUE(download.Succeeded()) << download.Error();
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(download.PercentComplete(), 1.0f);

  const std::string root = catalog->BundleCacheFolder();
  EXPECT_EQ(root, content.Data() + "/" + Catalog::kBundleCacheFolder);
  for (const BundleInfo& b : {art, config}) {
    const std::string data = root + "/" + ToHex(b.name) + "/" + b.sha256 + "/__data";
    std::string error;
    EXPECT_TRUE(FileMatches(data, b, error)) << error;
  }
  EXPECT_TRUE(fs::exists(root + "/636f6e666967/" + config.sha256 + "/__data"));  // "config" in hex
  EXPECT_EQ(catalog->GetDownloadSize({"Default", "Art"}).Result(), 0);

  // Forgets the downloads above, so that an empty log after the load proves the bytes came from
  // the cache.
  server.ClearRequests();
  auto maps = catalog->LoadAsset("Assets/Config/Maps.json");
  ASSERT_TRUE(maps.Succeeded()) << maps.Error();
  EXPECT_EQ(std::string(maps.Result().bytes.begin(), maps.Result().bytes.end()), "{\"maps\": [1, 2]}");
  EXPECT_TRUE(server.Requests().empty());  // served from the cache
  // The loaded asset holds one reference on its bundle, and Release must give it back.
  EXPECT_EQ(catalog->BundleReferences("config"), 1);
  maps.Release();
  EXPECT_EQ(catalog->BundleReferences("config"), 0);
}

TEST_F(CatalogDownloadTest, LoadingAnUncachedRemoteAssetFetchesItsBundleFirst) {
  auto catalog = NewCatalog();
  auto roles = catalog->LoadAsset("Assets/Config/Roles.json");
  ASSERT_TRUE(Finish(roles));
  ASSERT_TRUE(roles.Succeeded()) << roles.Error();
  EXPECT_EQ(std::string(roles.Result().bytes.begin(), roles.Result().bytes.end()), "{\"roles\": [\"knight\"]}");
  // One request shows that the load started the fetch itself and did not repeat it once the bundle
  // had arrived.
  EXPECT_EQ(RequestsFor("config_").size(), 1u);
}

TEST_F(CatalogDownloadTest, UnwritableCacheFailsDownloadsButNotLocalContent) {
  // A file where the data folder should be: nothing can be created below it.
  WriteFile(content.Data(), "not a folder");
  // Initialize must succeed even though the data folder cannot be used, because packaged content
  // does not depend on it.
  auto catalog = NewCatalog();
  auto download = catalog->DownloadDependencies(std::vector<std::string>{"Art"});
  ASSERT_TRUE(Finish(download));
  EXPECT_EQ(download.Status(), OpStatus::Failed);
  EXPECT_NE(download.Error().find("cannot create the bundle cache"), std::string::npos) << download.Error();
  // The result is checked without draining: a packaged asset is loaded by the time the call
  // returns.
  auto local = catalog->LoadAsset("Assets/Lua/main.lua.bytes");
  EXPECT_TRUE(local.Succeeded()) << local.Error();
  EXPECT_EQ(ReadFile(content.Data()), "not a folder");
}

TEST_F(CatalogDownloadTest, ReleasingALoadBeforeItEndsLetsGoOfItsBundles) {
  auto catalog = NewCatalog();
  auto load = catalog->LoadAsset("Assets/Config/Maps.json");
  bool called = false;
  load.OnCompleted([&](Operation<LoadedAsset>) { called = true; });
  // Nothing has drained the main thread since the load began, so its completion is still ahead and
  // the release below really comes first.
  ASSERT_FALSE(load.IsDone());  // its bundle is being fetched
  load.Release();
  EXPECT_FALSE(load.IsValid());
  // Releasing the load does not cancel the fetch, so the bundle still reaches the cache. Waiting
  // for it makes sure that the moment at which the callback could have run has come.
  ASSERT_TRUE(DrainUntil([&] { return BundleCache(catalog->BundleCacheFolder()).IsCached(content.BuiltBundle("config")); }));
  // A few more drains give a completion that was wrongly queued the chance to run, since the file
  // can be in place before the main thread hears of it.
  for (int i = 0; i < 20; ++i) engine::MainThread::Drain();
  EXPECT_FALSE(called);
  EXPECT_EQ(catalog->BundleReferences("config"), 0);
}

TEST_F(CatalogDownloadTest, OverlappingDownloadsFetchABundleOnce) {
  auto catalog = NewCatalog();
  // All three operations start before the main thread is drained, so they overlap for certain. Two
  // downloads and a load need "art", and the second download also needs "config"; each bundle must
  // still be requested once.
  auto first = catalog->DownloadDependencies(std::vector<std::string>{"Art"});
  auto second = catalog->DownloadDependencies(std::vector<std::string>{"Art", "Default"});
  auto load = catalog->LoadAsset("Assets/Art/big.bin");
  ASSERT_TRUE(DrainUntil([&] { return first.IsDone() && second.IsDone() && load.IsDone(); }));
  EXPECT_TRUE(first.Succeeded()) << first.Error();
  EXPECT_TRUE(second.Succeeded()) << second.Error();
  ASSERT_TRUE(load.Succeeded()) << load.Error();
  EXPECT_EQ(load.Result().bytes.size(), 512u * 1024);
  EXPECT_EQ(RequestsFor("art_").size(), 1u);
  EXPECT_EQ(RequestsFor("config_").size(), 1u);
}

TEST_F(CatalogDownloadTest, DamagedBundleIsDiscardedAndFetchedAgainFromTheNextHost) {
  // The first request for a bundle gets damaged bytes and its repeat gets good ones, so success
  // needs exactly two requests.
  auto catalog = NewCatalog([](int repeat) { return repeat == 0 ? "bad" : "good"; });
  const BundleInfo art = content.BuiltBundle("art");
  auto download = catalog->DownloadDependencies(std::vector<std::string>{"Art"});
  ASSERT_TRUE(Finish(download));
  ASSERT_TRUE(download.Succeeded()) << download.Error();
  auto requests = RequestsFor("art_");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].mode, "bad");
  EXPECT_EQ(requests[1].mode, "good");
  EXPECT_EQ(requests[1].range, "");  // the damaged bytes were not resumed from
  std::string error;
  EXPECT_TRUE(FileMatches(catalog->BundleCacheFolder() + "/" + ToHex("art") + "/" + art.sha256 + "/__data", art, error)) << error;
}

TEST_F(CatalogDownloadTest, BundleThatNeverMatchesFailsAndLeavesNothingCached) {
  auto catalog = NewCatalog([](int) { return "bad"; });
  auto download = catalog->DownloadDependencies(std::vector<std::string>{"Art"});
  ASSERT_TRUE(Finish(download));
  EXPECT_EQ(download.Status(), OpStatus::Failed);
  EXPECT_NE(download.Error().find("SHA-256"), std::string::npos) << download.Error();
  // One fetch makes three attempts before it gives up. The load further down starts a new fetch
  // with three attempts of its own, which brings the log to six.
  EXPECT_EQ(RequestsFor("art_").size(), 3u);
  EXPECT_TRUE(NoFileUnder(catalog->BundleCacheFolder(), "__data"));
  // The partial must be gone too; otherwise the next download would continue from bytes known to
  // be wrong.
  EXPECT_EQ(BundleCache(catalog->BundleCacheFolder()).PartialSize(content.BuiltBundle("art")), 0);
  // A load tries the fetch again, and fails the same way.
  auto load = catalog->LoadAsset("Assets/Art/big.bin");
  ASSERT_TRUE(Finish(load));
  EXPECT_EQ(load.Status(), OpStatus::Failed);
  EXPECT_EQ(RequestsFor("art_").size(), 6u);
}

TEST_F(CatalogDownloadTest, InterruptedDownloadResumesWithRange) {
  const BundleInfo art = content.BuiltBundle("art");
  // The delivery folder holds the bundle under the last part of its location; these are the exact
  // bytes the server sends, so a prefix of them is a genuine partial.
  const std::string bundleBytes = ReadFile(content.Delivery() + "/" + fs::path(art.location).filename().string());
  struct Case {
    const char* name;
    std::string mode;
    std::string partial;  // already received
    int requests;
    bool resumed;
  };
  // In the second case the server answers the range request with the whole bundle, so the 200000
  // bytes on disk must be replaced, not appended to. In the third the rest is appended to 200000
  // wrong bytes, the digest fails at the end, and a second request without a range fetches
  // everything.
  const Case cases[] = {
      {"server continues", "good", bundleBytes.substr(0, 200000), 1, true},
      {"server starts over", "ignore-range", bundleBytes.substr(0, 200000), 1, false},
      {"received bytes were wrong", "good", std::string(200000, 'x'), 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a data folder; a bundle cached by the case before would leave
    // nothing to download.
    fs::remove_all(content.Data());
    server.ClearRequests();
    auto catalog = NewCatalog([mode = c.mode](int) { return mode; });
    BundleCache cache(catalog->BundleCacheFolder());
    WriteFile(cache.PartialPath(art), c.partial);
    // A partial shorter than the bundle is counted by its length alone, even when its bytes are
    // wrong, because the digest can only be checked once the bundle is whole.
    EXPECT_EQ(catalog->GetDownloadSize({"Art"}).Result(), art.size - 200000);

    auto download = catalog->DownloadDependencies(std::vector<std::string>{"Art"});
    ASSERT_TRUE(Finish(download));
    ASSERT_TRUE(download.Succeeded()) << download.Error();
    auto requests = RequestsFor("art_");
    ASSERT_EQ(requests.size(), static_cast<size_t>(c.requests));
    EXPECT_EQ(requests[0].range, "bytes=200000-");  // the server saw where to continue
    if (c.requests == 2) {
      // After a failed digest the partial is dropped, so the retry must ask from the beginning.
      EXPECT_EQ(requests[1].range, "");
    }
    std::string error;
    EXPECT_TRUE(FileMatches(cache.DataPath(art), art, error)) << error;
    EXPECT_EQ(cache.PartialSize(art), 0);
  }
}

// A partial as long as the bundle (or longer) is not a downloaded bundle
// until its bytes are checked: a wrong one must be fetched now, while the
// network is there, not found at first load.
TEST_F(CatalogDownloadTest, FullSizePartialCountsAsDownloadedOnlyWhenItsBytesAreRight) {
  const BundleInfo art = content.BuiltBundle("art");
  const std::string bundleBytes = ReadFile(content.Delivery() + "/" + fs::path(art.location).filename().string());
  std::string wrong = bundleBytes;
  // The XOR is certain to change the byte and leaves the length as it was, so only the digest can
  // tell this partial from the right one.
  wrong[wrong.size() / 2] ^= 0x5a;
  struct Case {
    const char* name;
    std::string partial;
    int64_t toFetch;
  };
  const Case cases[] = {
      {"whole and right", bundleBytes, 0},
      {"full size, one byte wrong", wrong, art.size},
      {"longer than the bundle", bundleBytes + "x", art.size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(content.Data());
    server.ClearRequests();
    auto catalog = NewCatalog();
    BundleCache cache(catalog->BundleCacheFolder());
    WriteFile(cache.PartialPath(art), c.partial);
    // Asking for the size already settles a partial that is long enough: right bytes become the
    // cached bundle and the size is 0, while wrong or surplus bytes are removed and the whole
    // bundle counts again. The checks below run before any download.
    auto size = catalog->GetDownloadSize({"Art"});
    ASSERT_TRUE(size.Succeeded()) << size.Error();
    EXPECT_EQ(size.Result(), c.toFetch);
    EXPECT_EQ(cache.PartialSize(art), 0);  // moved into place, or removed
    EXPECT_EQ(cache.IsCached(art), c.toFetch == 0);

    auto download = catalog->DownloadDependencies(std::vector<std::string>{"Art"});
    ASSERT_TRUE(Finish(download));
    ASSERT_TRUE(download.Succeeded()) << download.Error();
    // A partial that was whole and right needs no request at all; the other two need one full
    // fetch.
    EXPECT_EQ(RequestsFor("art_").size(), c.toFetch == 0 ? 0u : 1u);
    std::string error;
    EXPECT_TRUE(FileMatches(cache.DataPath(art), art, error)) << error;
  }
}

// The disk is made full by the free space the catalog is told of; what a
// download needs is the bundles' bytes not yet on disk.
TEST_F(CatalogDownloadTest, DownloadThatDoesNotFitInTheFreeSpaceIsRefusedBeforeAnyRequest) {
  const BundleInfo art = content.BuiltBundle("art");
  const std::string bundleBytes = ReadFile(content.Delivery() + "/" + fs::path(art.location).filename().string());
  const int64_t partial = 200000;
  struct Case {
    const char* name;
    int64_t free;
    bool withPartial;
    bool fits;
  };
  // The limits are tested on both sides: free space equal to the need fits, one byte less does
  // not. With a partial of 200000 bytes the need falls to art.size - 200000. A free space of -1
  // means it could not be found out, and that must not block the download.
  const Case cases[] = {
      {"one byte short", art.size - 1, false, false},
      {"exactly enough", art.size, false, true},
      {"the rest of a partial fits", art.size - partial, true, true},
      {"not even the rest of a partial", art.size - partial - 1, true, false},
      {"free space unknown", -1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(content.Data());
    server.ClearRequests();
    std::vector<std::string> asked;
    // Set before NewCatalog, which passes it on to the config. It records the folders it is asked
    // about, so the test can check that the space is measured where the bundles are stored.
    freeSpace = [&asked, free = c.free](const std::string& folder) {
      asked.push_back(folder);
      return free;
    };
    auto catalog = NewCatalog();
    BundleCache cache(catalog->BundleCacheFolder());
    if (c.withPartial) WriteFile(cache.PartialPath(art), bundleBytes.substr(0, partial));
    const int64_t needed = c.withPartial ? art.size - partial : art.size;

    // The same question can be asked ahead of the download; a value comes back only when the
    // bundles do not fit, and it carries the figures that the download's own error reports.
    auto shortage = catalog->SpaceShortage({"Art"});
    EXPECT_EQ(shortage.has_value(), !c.fits);
    if (shortage) {
      EXPECT_EQ(shortage->needed, needed);
      EXPECT_EQ(shortage->free, c.free);
      EXPECT_EQ(shortage->folder, catalog->BundleCacheFolder());
    }
    auto download = catalog->DownloadDependencies(std::vector<std::string>{"Art"});
    ASSERT_TRUE(Finish(download));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), catalog->BundleCacheFolder());
    EXPECT_EQ(download.Succeeded(), c.fits) << download.Error();
    if (c.fits) {
      EXPECT_TRUE(cache.IsCached(art));
      continue;
    }
    EXPECT_NE(download.Error().find("not enough free space for the download: " + std::to_string(needed) + " bytes needed, " +
                                    std::to_string(c.free) + " bytes free"),
              std::string::npos)
        << download.Error();
    // The refusal comes before the network is used, so neither a request nor a change to the
    // partial is allowed.
    EXPECT_TRUE(RequestsFor("art_").empty());
    EXPECT_EQ(cache.PartialSize(art), c.withPartial ? partial : 0);  // what was there stays for later
  }
}

TEST(FreeSpaceTest, AFolderNotYetMadeIsMeasuredOnTheFileSystemAboveIt) {
  const std::string tmp = fs::temp_directory_path().string();
  EXPECT_GT(FreeBytesOn(tmp), 0);
  EXPECT_GT(FreeBytesOn(tmp + "/tembra-not-made-yet/bundles/.partial"), 0);
  // A relative path without a parent part has no folder above it to try, so this one has to be
  // measured from the working directory.
  EXPECT_GT(FreeBytesOn("relative-folder-not-made"), 0);
}

TEST_F(CatalogDownloadTest, CheckAndUpdateMakeANewerTrustedCatalogActive) {
  // The installation keeps the first build; the delivery host gets a second one.
  const std::string installed = content.Root() + "/installed";
  fs::copy(content.Out(), installed, fs::copy_options::recursive);
  const std::string firstHash = Sha256Hex(ReadFile(installed + "/catalog.json"));

  auto catalog = NewCatalog([](int) { return "good"; }, installed);
  auto upToDate = catalog->CheckForCatalogUpdates();
  ASSERT_TRUE(Finish(upToDate));
  ASSERT_TRUE(upToDate.Succeeded()) << upToDate.Error();
  // The hosts still serve the build that is installed, so there is nothing to announce.
  EXPECT_TRUE(upToDate.Result().empty());
  EXPECT_EQ(catalog->UpdateCatalogs({}).Status(), OpStatus::Failed);  // nothing announced

  // Changing one source gives the rebuilt catalog another hash while its version, and so its name
  // on the host, stays the same; the check has to notice the hash.
  content.WriteSource("config/Maps.json", "{\"maps\": [9]}");
  content.Build();
  const std::string newJson = ReadFile(content.Delivery() + "/catalog_1.0.0.json");

  auto check = catalog->CheckForCatalogUpdates();
  ASSERT_TRUE(Finish(check));
  ASSERT_TRUE(check.Succeeded()) << check.Error();
  EXPECT_EQ(check.Result(), std::vector<std::string>{"catalog_1.0.0"});
  EXPECT_EQ(catalog->ActiveHash(), firstHash);  // a check alone changes nothing

  auto update = catalog->UpdateCatalogs(check.Result());
  ASSERT_TRUE(Finish(update));
  ASSERT_TRUE(update.Succeeded()) << update.Error();
  EXPECT_EQ(catalog->ActiveHash(), Sha256Hex(newJson));
  // The catalog and its hash file are stored byte for byte, so the next start can verify them
  // again just as they were delivered.
  EXPECT_EQ(ReadFile(catalog->CachedCatalogPath()), newJson);
  EXPECT_EQ(ReadFile(catalog->CachedHashPath()), ReadFile(content.Delivery() + "/catalog_1.0.0.hash"));

  auto maps = catalog->LoadAsset("Assets/Config/Maps.json");
  ASSERT_TRUE(Finish(maps));
  ASSERT_TRUE(maps.Succeeded()) << maps.Error();
  EXPECT_EQ(std::string(maps.Result().bytes.begin(), maps.Result().bytes.end()), "{\"maps\": [9]}");

  // The next start uses the downloaded catalog.
  auto next = NewCatalog([](int) { return "good"; }, installed);
  // The installation still holds the first build, so this hash can only come from the stored copy.
  EXPECT_EQ(next->ActiveHash(), Sha256Hex(newJson));
}

// The hosts go back to serving the validly signed packaged catalog after a
// newer one was taken: a stale mirror. Only a catalog signed as a rollback
// takes the content back.
TEST_F(CatalogDownloadTest, OlderSignedCatalogIsRefusedAndASignedRollbackIsTaken) {
  const std::string installed = content.Root() + "/installed";
  fs::copy(content.Out(), installed, fs::copy_options::recursive);
  const std::string remote = content.Delivery() + "/catalog_1.0.0";
  content.WriteSource("config/Maps.json", "{\"maps\": [9]}");
  content.Build();
  // Both files are kept in memory because later builds overwrite them on the host, and the replay
  // near the end needs this exact signed pair.
  const std::string newer = ReadFile(remote + ".json");
  const std::string newerHash = ReadFile(remote + ".hash");
  {
    auto catalog = NewCatalog([](int) { return "good"; }, installed);
    auto check = catalog->CheckForCatalogUpdates();
    ASSERT_TRUE(Finish(check) && check.Succeeded()) << check.Error();
    auto update = catalog->UpdateCatalogs(check.Result());
    ASSERT_TRUE(Finish(update) && update.Succeeded()) << update.Error();
    ASSERT_EQ(catalog->ActiveHash(), Sha256Hex(newer));
  }

  // Both files are put back together, so signature and hash agree and age is the only thing wrong
  // with the offer: sequence 1 against the 2 in use.
  WriteFile(remote + ".json", ReadFile(installed + "/catalog.json"));
  WriteFile(remote + ".hash", ReadFile(installed + "/catalog.hash"));
  auto catalog = NewCatalog([](int) { return "good"; }, installed);
  ASSERT_EQ(catalog->ActiveHash(), Sha256Hex(newer));
  std::vector<StaleCatalog> stale;
  catalog->SetStaleCatalogHandler([&](const StaleCatalog& s) { stale.push_back(s); });
  auto check = catalog->CheckForCatalogUpdates();
  ASSERT_TRUE(Finish(check) && check.Succeeded()) << check.Error();
  ASSERT_EQ(check.Result().size(), 1u);  // the hash alone does not tell its age
  auto update = catalog->UpdateCatalogs(check.Result());
  ASSERT_TRUE(Finish(update));
  EXPECT_EQ(update.Status(), OpStatus::Failed);
  EXPECT_NE(update.Error().find("older content (sequence 1) than the content in use (sequence 2)"), std::string::npos)
      << update.Error();
  EXPECT_EQ(catalog->ActiveHash(), Sha256Hex(newer));
  EXPECT_EQ(ReadFile(catalog->CachedCatalogPath()), newer);
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0].offered, 1);
  EXPECT_EQ(stale[0].current, 2);
  EXPECT_NE(stale[0].source.find("catalog_1.0.0.json"), std::string::npos) << stale[0].source;

  // Within the run, the refused catalog is not fetched again.
  server.ClearRequests();
  // The hash file is asked for again, but its hash is that of the catalog just refused, so nothing
  // is announced and the JSON is not requested.
  auto again = catalog->CheckForCatalogUpdates();
  ASSERT_TRUE(Finish(again) && again.Succeeded()) << again.Error();
  EXPECT_TRUE(again.Result().empty());
  EXPECT_TRUE(RequestsFor(".json").empty());

  // A rollback to the first content, built and signed as such.
  content.WriteSource("config/Maps.json", "{\"maps\": [1, 2]}");
  // The rollback has sequence 1, lower than the 2 in use; it is accepted because it is signed as a
  // rollback, and it then counts everything up to sequence 2 as withdrawn.
  content.Build(true, {}, [](tembra::content_build::BuildOptions& o) {
    o.rollback = true;
    o.sequence = 1;
  });
  const std::string rollback = ReadFile(remote + ".json");
  auto rollbackCheck = catalog->CheckForCatalogUpdates();
  ASSERT_TRUE(Finish(rollbackCheck) && rollbackCheck.Succeeded()) << rollbackCheck.Error();
  auto rollbackUpdate = catalog->UpdateCatalogs(rollbackCheck.Result());
  ASSERT_TRUE(Finish(rollbackUpdate));
  ASSERT_TRUE(rollbackUpdate.Succeeded()) << rollbackUpdate.Error();
  EXPECT_EQ(catalog->ActiveHash(), Sha256Hex(rollback));
  // Taking a rollback is not a stale offer, so the handler must stay silent.
  EXPECT_EQ(stale.size(), 1u);
  auto maps = catalog->LoadAsset("Assets/Config/Maps.json");
  ASSERT_TRUE(Finish(maps) && maps.Succeeded()) << maps.Error();
  EXPECT_EQ(std::string(maps.Result().bytes.begin(), maps.Result().bytes.end()), "{\"maps\": [1, 2]}");
  // The next start keeps it over the packaged catalog.
  EXPECT_EQ(NewCatalog([](int) { return "good"; }, installed)->ActiveHash(), Sha256Hex(rollback));

  // A mirror that serves the withdrawn catalog again cannot bring it back,
  // although its sequence is above the rollback's own.
  WriteFile(remote + ".json", newer);
  WriteFile(remote + ".hash", newerHash);
  auto replayCheck = catalog->CheckForCatalogUpdates();
  ASSERT_TRUE(Finish(replayCheck) && replayCheck.Succeeded()) << replayCheck.Error();
  // The check announces it because its hash differs from the active one; the refusal comes in the
  // update, once the sequence can be read. Sequence 2 is above the rollback's 1, yet not above the
  // withdrawn limit of 2.
  ASSERT_EQ(replayCheck.Result().size(), 1u);
  auto replay = catalog->UpdateCatalogs(replayCheck.Result());
  ASSERT_TRUE(Finish(replay));
  EXPECT_EQ(replay.Status(), OpStatus::Failed);
  EXPECT_NE(replay.Error().find("content (sequence 2) that the rollback in use withdrew (content up to sequence 2)"),
            std::string::npos)
      << replay.Error();
  EXPECT_EQ(catalog->ActiveHash(), Sha256Hex(rollback));
  EXPECT_EQ(stale.size(), 2u);

  // The next ordinary build moves the content on past what was withdrawn.
  content.WriteSource("config/Maps.json", "{\"maps\": [3]}");
  content.Build();
  const std::string onward = ReadFile(remote + ".json");
  auto onwardCheck = catalog->CheckForCatalogUpdates();
  ASSERT_TRUE(Finish(onwardCheck) && onwardCheck.Succeeded()) << onwardCheck.Error();
  auto onwardUpdate = catalog->UpdateCatalogs(onwardCheck.Result());
  ASSERT_TRUE(Finish(onwardUpdate));
  ASSERT_TRUE(onwardUpdate.Succeeded()) << onwardUpdate.Error();
  EXPECT_EQ(catalog->ActiveHash(), Sha256Hex(onward));
}

TEST_F(CatalogDownloadTest, TamperedRemoteCatalogIsNeverMadeActive) {
  const std::string installed = content.Root() + "/installed";
  fs::copy(content.Out(), installed, fs::copy_options::recursive);
  const std::string firstHash = Sha256Hex(ReadFile(installed + "/catalog.json"));
  content.WriteSource("config/Maps.json", "{\"maps\": [9]}");
  content.Build();
  const std::string remote = content.Delivery() + "/catalog_1.0.0";
  std::string json = ReadFile(remote + ".json");
  // One changed letter keeps the JSON's length, but its digest no longer matches the signed hash
  // file, which is left as built.
  json[json.find("Maps")] = 'N';
  WriteFile(remote + ".json", json);

  auto catalog = NewCatalog([](int) { return "good"; }, installed);
  auto check = catalog->CheckForCatalogUpdates();
  ASSERT_TRUE(Finish(check));
  // The check reads the hash file, and that is still valid, so it succeeds; the change comes to
  // light when the update fetches the JSON.
  ASSERT_TRUE(check.Succeeded()) << check.Error();
  auto update = catalog->UpdateCatalogs(check.Result());
  ASSERT_TRUE(Finish(update));
  EXPECT_EQ(update.Status(), OpStatus::Failed);
  EXPECT_EQ(catalog->ActiveHash(), firstHash);
  // A catalog that fails verification must not be written to the cache either, or the next start
  // would find it there.
  EXPECT_FALSE(fs::exists(catalog->CachedCatalogPath()));

  // A hash file whose signature fails fails the check itself.
  std::string hash = ReadFile(remote + ".hash");
  // Swaps in a character that differs from the present one in either case, so the file is certain
  // to change.
  hash[hash.size() - 2] = hash[hash.size() - 2] == '0' ? '1' : '0';
  WriteFile(remote + ".hash", hash);
  auto badCheck = catalog->CheckForCatalogUpdates();
  ASSERT_TRUE(Finish(badCheck));
  EXPECT_EQ(badCheck.Status(), OpStatus::Failed);
}

TEST_F(CatalogDownloadTest, RemoteCatalogNamingAPackagedBundleThisInstallationLacksIsNotStored) {
  const std::string installed = content.Root() + "/installed";
  fs::copy(content.Out(), installed, fs::copy_options::recursive);
  content.WriteSource("extra/new.txt", "new");
  // The group "extra" is not marked remote, so its bundle belongs to the package and cannot be
  // downloaded. The installed copy was taken before this build and does not contain it; the
  // catalog is properly signed, but its content could not be loaded here.
  content.Build(true, R"({"version": "1.0.0", "groups": [
    {"name": "lua", "labels": ["Lua"], "type": "text", "folder": "lua", "keyPrefix": "Assets/Lua/", "keySuffix": ".bytes"},
    {"name": "extra", "labels": ["Lua"], "folder": "extra", "keyPrefix": "Assets/Extra/"},
    {"name": "config", "remote": true, "labels": ["Default"], "type": "text", "folder": "config", "keyPrefix": "Assets/Config/"}]})");
  auto catalog = NewCatalog([](int) { return "good"; }, installed);
  const std::string before = catalog->ActiveHash();
  auto check = catalog->CheckForCatalogUpdates();
  ASSERT_TRUE(Finish(check));
  ASSERT_EQ(check.Result().size(), 1u);
  auto update = catalog->UpdateCatalogs(check.Result());
  ASSERT_TRUE(Finish(update));
  EXPECT_EQ(update.Status(), OpStatus::Failed);
  EXPECT_NE(update.Error().find("lacks"), std::string::npos) << update.Error();
  EXPECT_EQ(catalog->ActiveHash(), before);
  EXPECT_FALSE(fs::exists(catalog->CachedCatalogPath()));
}

// Lists the names directly inside the folder, without descending. The error_code forms do not
// throw, so a folder that is missing gives an empty set and the comparison in the test fails with
// a readable difference.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.insert(it->path().filename().string());
  return out;
}

// Killed runs leave temporaries of catalog saves and partial downloads; a
// new build names other bundles. The next start removes what no one can
// use any more and keeps the partial of a bundle the catalog still names,
// which the download then continues.
TEST_F(CatalogDownloadTest, StartRemovesLeftoversOfKilledRunsAndKeepsPartialsTheCatalogNames) {
  const BundleInfo oldArt = content.BuiltBundle("art");
  BundleCache cache(content.Data() + "/" + Catalog::kBundleCacheFolder);
  WriteFile(cache.PartialPath(oldArt), std::string(300000, 'o'));  // an interrupted download of the old build
  // New content of the same length gives "art" another digest, and with it another partial path;
  // the assertion below makes sure the two partials do not share a file.
  auto noise = tembra::test::NoiseBytes(512 * 1024, 8);
  content.WriteSource("art/big.bin", std::string_view(reinterpret_cast<const char*>(noise.data()), noise.size()));
  content.Build();
  const BundleInfo art = content.BuiltBundle("art");
  ASSERT_NE(cache.PartialPath(art), cache.PartialPath(oldArt));
  const std::string artBytes = ReadFile(content.Delivery() + "/" + fs::path(art.location).filename().string());
  WriteFile(cache.PartialPath(art), artBytes.substr(0, 200000));  // one of this build: continued
  const std::string partials = cache.Root() + "/.partial";
  WriteFile(partials + "/notes.txt", "not a partial download");
  const std::string catalogs = content.Data() + "/" + Catalog::kCatalogCacheFolder;
  // The first three names have the form of an unfinished save and must go, whatever version they
  // carry. The last three each miss one part of it: ".new", a number at the end, or the "catalog_"
  // prefix. They must stay, since cleanup may remove only what it surely recognises.
  for (const char* name : {"catalog_1.0.0.json.new.tmp123", "catalog_1.0.0.hash.new.tmp9", "catalog_0.9.0.json.new.tmp77",
                           "catalog_1.0.0.json.tmp5", "catalog_1.0.0.json.new.tmpx", "other.json.new.tmp1"})
    WriteFile(catalogs + "/" + name, "{\"torn");

  // The leftovers have to be in place before this call, because Initialize does the cleanup.
  auto catalog = NewCatalog();
  EXPECT_EQ(FilesIn(catalogs), (std::set<std::string>{"catalog_1.0.0.json.tmp5", "catalog_1.0.0.json.new.tmpx", "other.json.new.tmp1"}));
  EXPECT_EQ(FilesIn(partials), (std::set<std::string>{fs::path(cache.PartialPath(art)).filename().string(), "notes.txt"}));

  auto download = catalog->DownloadDependencies(std::vector<std::string>{"Art"});
  ASSERT_TRUE(Finish(download));
  ASSERT_TRUE(download.Succeeded()) << download.Error();
  auto requests = RequestsFor("art_");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, "bytes=200000-");
}

// A download of this process is writing a partial that another catalog on
// the same data folder does not name: that catalog's start leaves it alone.
TEST_F(CatalogDownloadTest, StartLeavesThePartialALiveDownloadIsWriting) {
  const BundleInfo art = content.BuiltBundle("art");
  BundleCache cache(content.Data() + "/" + Catalog::kBundleCacheFolder);
  // The slow mode stretches the download, so the second catalog can start while the partial is
  // still being written.
  auto writing = NewCatalog([](int) { return "slow"; });
  auto download = writing->DownloadDependencies(std::vector<std::string>{"Art"});
  // Also stops when the download ends, so that one finishing too soon is reported by the assertion
  // below instead of by a timeout.
  ASSERT_TRUE(DrainUntil([&] { return cache.PartialSize(art) > 0 || download.IsDone(); }));
  ASSERT_FALSE(download.IsDone()) << "the download ended before the second catalog started";

  ContentFixture other;  // an installation whose catalog has no "art"
  other.WriteDefaultSources();
  other.Build(true, R"({"version": "1.0.0", "groups": [
    {"name": "lua", "labels": ["Lua"], "type": "text", "folder": "lua", "keyPrefix": "Assets/Lua/", "keySuffix": ".bytes"}]})");
  auto config = other.Config();
  config.dataFolder = content.Data();
  Catalog second(config);
  // To this catalog the partial looks like a leftover, as its own content names no "art". It can
  // be spared only because the process knows that a download is writing it; removing it would
  // break the first catalog's download.
  ASSERT_TRUE(second.Initialize().Succeeded());
  EXPECT_GT(cache.PartialSize(art), 0);

  ASSERT_TRUE(Finish(download));
  EXPECT_TRUE(download.Succeeded()) << download.Error();
  std::string error;
  EXPECT_TRUE(FileMatches(cache.DataPath(art), art, error)) << error;
}

// A separate process downloads the 512 KiB bundle slowly and is killed with
// SIGKILL at chosen moments; after every kill the cache holds no bundle or a
// whole verified one, and the next run continues from what was received.
TEST_F(CatalogDownloadTest, KillDuringDownloadLeavesNothingOrAWholeBundle) {
  const BundleInfo art = content.BuiltBundle("art");
  BundleCache cache(content.Data() + "/" + Catalog::kBundleCacheFolder);
  auto spawn = [&] {
    // The child goes straight from fork to execl. If that fails, _exit ends it without running the
    // exit handlers and flushing the buffers copied from the test process, and 127 tells the
    // failure apart from a result of the program.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(TEMBRA_DOWNLOAD_CHILD, TEMBRA_DOWNLOAD_CHILD, content.Out().c_str(), content.Data().c_str(),
              content.PublicKey().c_str(), server.BaseUrl().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  };
  // Holds at any moment of a kill: a file at the data path is the whole verified bundle, and a
  // partial is no longer than the bundle.
  auto checkInvariant = [&] {
    std::string error;
    if (fs::exists(cache.DataPath(art))) {
      EXPECT_TRUE(FileMatches(cache.DataPath(art), art, error)) << error;
    }
    EXPECT_LE(cache.PartialSize(art), art.size);
  };
  // Killed at once, then after growing fractions of the bundle have arrived.
  for (double fraction : {0.0, 0.1, 0.3, 0.5, 0.7, 0.9}) {
    // The data folder is not cleared between rounds, so each run begins with what the one before
    // received, and the fractions grow so that there is always more to wait for. For a bundle of
    // 500000 bytes, 0.3 waits for 150000 on disk.
    SCOPED_TRACE(fraction);
    pid_t pid = spawn();
    ASSERT_GT(pid, 0);
    // Bounds the wait, so a child that makes no progress cannot hang the test.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    bool exited = false;
    while (fraction > 0 && cache.PartialSize(art) < fraction * art.size && std::chrono::steady_clock::now() < until) {
      // Notices a child that ended by itself. It has been reaped at that point, so it must not be
      // signalled or waited for again; its pid may already belong to another process.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!exited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // Killed mid-download: what had arrived is kept for the next run.
      EXPECT_GE(cache.PartialSize(art), static_cast<int64_t>(fraction * art.size));
      // The kill came before the last bytes, so the final path must still be empty; a bundle
      // appears there only once it is complete.
      EXPECT_FALSE(fs::exists(cache.DataPath(art)));
    }
    checkInvariant();
  }
  // A later run ends with the whole bundle, having continued from earlier bytes.
  pid_t pid = spawn();
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string error;
  EXPECT_TRUE(FileMatches(cache.DataPath(art), art, error)) << error;
  EXPECT_EQ(cache.PartialSize(art), 0);
  int resumed = 0;
  // A request with a range shows that its run found earlier bytes and continued from them.
  for (const auto& r : RequestsFor("art_")) resumed += r.range.empty() ? 0 : 1;
  EXPECT_GE(resumed, 4);  // the runs killed after 30 %, 50 %, 70 % and 90 % continued from earlier bytes
}

}  // namespace
