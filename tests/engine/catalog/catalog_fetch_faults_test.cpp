// Faults of time on a loopback delivery host: a host that never answers, a
// slow link, answers cut short on every try.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/catalog/catalog.h"
#include "engine/catalog/catalog_fixture.h"
#include "engine/catalog/cdn_server.h"
#include "engine/web/host_scores.h"
#include "engine/web/web_request.h"
#include "platform/log.h"

namespace {

namespace fs = std::filesystem;
using namespace engine::catalog;
using namespace std::chrono_literals;
using tembra::test::CdnServer;
using tembra::test::ContentFixture;
using tembra::test::DrainUntil;

class CatalogFetchFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::web::HostScores::Shared().Clear();
    content.WriteDefaultSources();
    content.Build();
    server.Start();
    logId = platform::Logger::Subscribe([this](std::string_view m, std::string_view, platform::LogType) { log.append(m).append("\n"); });
  }
  void TearDown() override {
    platform::Logger::Unsubscribe(logId);
    DrainUntil([] { return false; }, 50ms);
    engine::web::ConfigureClient({});
  }

  std::unique_ptr<Catalog> NewCatalog(std::function<std::string(int)> mode, std::function<void(CatalogConfig&)> tune = {}) {
    auto config = content.Config();
    config.stallTimeout = 300ms;
    if (tune) tune(config);
    auto catalog = std::make_unique<Catalog>(config);
    catalog->SetRequestHook(server.Hook(std::move(mode)));
    EXPECT_TRUE(catalog->Initialize().Succeeded());
    return catalog;
  }
  std::vector<tembra::test::CdnRequest> ArtRequests() {
    std::vector<tembra::test::CdnRequest> out;
    for (auto& r : server.Requests())
      if (r.path.find("art_") != std::string::npos) out.push_back(r);
    return out;
  }
  bool Cached(Catalog& catalog, const std::string& bundle) {
    std::string error;
    const BundleInfo b = content.BuiltBundle(bundle);
    return FileMatches(BundleCache(catalog.BundleCacheFolder()).DataPath(b), b, error);
  }

  ContentFixture content;
  CdnServer server{content.Cdn()};
  std::string log;
  int logId = 0;
};

// A host that accepts and never answers is left after the stall timeout, not
// after a limit on the whole exchange, and the next try goes elsewhere.
TEST_F(CatalogFetchFaultsTest, HungHostIsLeftAfterTheStallTimeout) {
  auto catalog = NewCatalog([](int repeat) { return repeat == 0 ? "hang" : "good"; });
  auto download = catalog->DownloadDependencies(std::vector<std::string>{"Art"});
  ASSERT_TRUE(DrainUntil([&] { return download.IsDone(); }, 5s));  // a whole-exchange limit would wait far longer
  ASSERT_TRUE(download.Succeeded()) << download.Error();
  auto requests = ArtRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].mode, "hang");
  EXPECT_EQ(requests[1].mode, "good");
  EXPECT_NE(log.find("timeout: no byte arrived for 300 ms"), std::string::npos) << log;
  EXPECT_TRUE(Cached(*catalog, "art"));
}

// The catalog's own files have the same limit: a hung host fails the check
// quickly, so the caller's next try (another host) comes soon.
TEST_F(CatalogFetchFaultsTest, HungHostFailsTheCatalogCheckAfterTheStallTimeout) {
  auto catalog = NewCatalog([](int) { return "hang"; });
  auto check = catalog->CheckForCatalogUpdates();
  ASSERT_TRUE(DrainUntil([&] { return check.IsDone(); }, 5s));
  EXPECT_EQ(check.Status(), OpStatus::Failed);
  EXPECT_NE(check.Error().find("no byte arrived for 300 ms"), std::string::npos) << check.Error();
}

// 512 KiB at 256 KiB/s takes two seconds, far beyond the stall timeout, yet
// bytes keep coming: one request, never cut.
TEST_F(CatalogFetchFaultsTest, SlowLinkThatKeepsSendingIsNeverCut) {
  auto catalog = NewCatalog([](int) { return "rate-262144"; });
  const auto start = std::chrono::steady_clock::now();
  auto download = catalog->DownloadDependencies(std::vector<std::string>{"Art"});
  ASSERT_TRUE(DrainUntil([&] { return download.IsDone(); }, 20s));
  ASSERT_TRUE(download.Succeeded()) << download.Error();
  EXPECT_GT(std::chrono::steady_clock::now() - start, 1s);  // the link really was slower than the stall timeout
  EXPECT_EQ(ArtRequests().size(), 1u);
  EXPECT_TRUE(Cached(*catalog, "art"));
}

// Every answer is dropped after 128 KiB: each try moves bytes, so each is
// resumed where the last stopped and none uses up a try; the whole number of
// requests is still bounded.
TEST_F(CatalogFetchFaultsTest, CutAnswersResumeWithoutUsingTriesUpToTheBound) {
  const BundleInfo art = content.BuiltBundle("art");
  const int64_t cut = 128 * 1024;
  const int needed = static_cast<int>((art.size + cut - 1) / cut);
  ASSERT_GT(needed, 3);  // more than the tries that may make no progress
  struct Case {
    const char* name;
    int fetchLimit;
    bool succeeds;
  } cases[] = {{"within the bound", 64, true}, {"over the bound", needed - 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(content.Data());
    server.ClearRequests();
    auto catalog = NewCatalog([](int) { return "cut-131072"; }, [&](CatalogConfig& config) { config.bundleFetchLimit = c.fetchLimit; });
    auto download = catalog->DownloadDependencies(std::vector<std::string>{"Art"});
    ASSERT_TRUE(DrainUntil([&] { return download.IsDone(); }, 20s));
    auto requests = ArtRequests();
    ASSERT_EQ(requests.size(), static_cast<size_t>(c.succeeds ? needed : c.fetchLimit));
    for (size_t i = 0; i < requests.size(); ++i)
      EXPECT_EQ(requests[i].range, i == 0 ? "" : "bytes=" + std::to_string(i * cut) + "-") << i;
    EXPECT_EQ(download.Succeeded(), c.succeeds) << download.Error();
    EXPECT_EQ(Cached(*catalog, "art"), c.succeeds);
    if (!c.succeeds) {
      EXPECT_NE(download.Error().find("in " + std::to_string(c.fetchLimit) + " tries"), std::string::npos) << download.Error();
    }
  }
}

// Tries that move nothing still end the download after bundleAttempts.
TEST_F(CatalogFetchFaultsTest, TriesThatMoveNothingAreCounted) {
  auto catalog = NewCatalog([](int) { return "hang"; }, [](CatalogConfig& config) { config.stallTimeout = 100ms; });
  auto download = catalog->DownloadDependencies(std::vector<std::string>{"Art"});
  ASSERT_TRUE(DrainUntil([&] { return download.IsDone(); }, 5s));
  EXPECT_EQ(download.Status(), OpStatus::Failed);
  EXPECT_EQ(ArtRequests().size(), 3u);
  EXPECT_NE(download.Error().find("in 3 tries"), std::string::npos) << download.Error();
}

// A lane goes from one bundle to the next on its own: with no drain of the
// main thread at all, every bundle lands in the cache; the end is seen at
// the next drain.
TEST_F(CatalogFetchFaultsTest, LanesGoOnWithoutFrames) {
  auto catalog = NewCatalog([](int) { return "good"; }, [](CatalogConfig& config) { config.parallelDownloads = 1; });
  auto download = catalog->DownloadDependencies(std::vector<std::string>{"Default", "Art"});
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!(Cached(*catalog, "config") && Cached(*catalog, "art")) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(Cached(*catalog, "config"));
  EXPECT_TRUE(Cached(*catalog, "art"));
  EXPECT_FALSE(download.IsDone());  // the operation itself belongs to the main thread
  ASSERT_TRUE(DrainUntil([&] { return download.IsDone(); }, 2s));
  EXPECT_TRUE(download.Succeeded()) << download.Error();
}

// Releasing a running download stops its lane: the request in flight is
// aborted, nothing more is asked for, and the bytes that arrived are kept.
TEST_F(CatalogFetchFaultsTest, ReleasingADownloadStopsItsLane) {
  const BundleInfo art = content.BuiltBundle("art");
  auto catalog = NewCatalog([](int) { return "rate-65536"; });
  auto download = catalog->DownloadDependencies(std::vector<std::string>{"Art"});
  BundleCache cache(catalog->BundleCacheFolder());
  ASSERT_TRUE(DrainUntil([&] { return cache.PartialSize(art) > 0; }, 5s));
  download.Release();
  std::this_thread::sleep_for(300ms);
  DrainUntil([] { return false; }, 100ms);
  const int64_t kept = cache.PartialSize(art);
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, art.size);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(cache.PartialSize(art), kept);  // no byte written since
  EXPECT_EQ(ArtRequests().size(), 1u);
  EXPECT_FALSE(Cached(*catalog, "art"));
}

}  // namespace
