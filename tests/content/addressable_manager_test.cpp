/*
 * Drives AddressableManager's update and download paths end to end against a local server that
 * stands in for three delivery hosts. The fixture builds real content, points the manager's static
 * host lists at the server, and steps the engine one frame at a time until a routine ends or a
 * time limit passes. Results are judged from the requests the server recorded, the log lines with
 * their frame number, the reported events and the files left in the cache. Host order and retry
 * counts live in static or shared state, so SetUp resets them before the manager and the catalog
 * come up. A test that swaps the catalog has to repeat the last steps of SetUp in the same order.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "boot/base/project_config.h"
#include "content/addressable_manager.h"
#include "content_builder.h"
#include "dev_server.h"
#include "engine/catalog/catalog_fixture.h"
#include "engine/component_registry.h"
#include "engine/frame_loop.h"
#include "engine/player_prefs.h"
#include "engine/web/host_scores.h"
#include "engine/world.h"
#include "gateway/net_lib_manager.h"
#include "netlib/network_client.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace {

namespace fs = std::filesystem;
using engine::catalog::Catalog;
using tembra::test::ContentFixture;

// The batch test expects 12 to split into 5, 5 and 2, and the hung-host test adds this number to
// its lower bound, so a change here has to be carried into the batch test's expected list.
constexpr int kMuteAssets = 12;

// The content: a local "lua" group, a remote "config" group (label Default)
// and twelve remote one-asset groups labelled "Mute".
std::string Description() {
  // The "groups" array is left open here; the loop appends to it and the return closes it with
  // "]}".
  std::string d = R"({"version": "2.7.5", "groups": [
    {"name": "lua", "labels": ["Lua"], "type": "text", "folder": "lua", "keyPrefix": "Assets/Lua/", "keySuffix": ".bytes"},
    {"name": "config", "remote": true, "labels": ["Default"], "type": "text", "folder": "config", "keyPrefix": "Assets/Config/"})";
  for (int i = 0; i < kMuteAssets; ++i) {
    // Pads to two digits, so 3 gives m03 and 11 gives m11. SetUp builds the same file names on its
    // own, and both must agree or the build finds no source for the asset.
    std::string n = (i < 10 ? "m0" : "m") + std::to_string(i);
    // Each entry starts with a comma because the config group comes before it. One asset per group
    // means one bundle per asset, which lets the tests count bundle requests against kMuteAssets.
    d += R"(, {"name": ")" + n + R"(", "remote": true, "assets": [{"key": "Assets/Mute/)" + n + R"(.bin", "file": "mute/)" + n +
         R"(.bin", "type": "bytes", "labels": ["Mute"]}]})";
  }
  return d + "]}";
}

// IS_TEST_MODE changes two things the tests rely on: requests go to the offline host list, and a
// mute download logs each location it queues.
std::string Settings(bool testMode) {
  return std::string(R"({"GAME_TOKEN": "dm0t3k", "USER_ID_KEY": "tembra_user_id", "IS_TEST_MODE": )") +
         (testMode ? "true" : "false") + "}";
}

// The fields follow the parameter order of BiInfoSink. The outcome usually sits in scene, as in
// "addr" with "hdl_ok", but some events such as "ck_cat_f" carry it in action and leave scene
// empty.
struct Event {
  std::string event, action, scene, msg;
};

class AddressableManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Settings::Install(platform::Settings::FromJson(Settings(false)));
    platform::SetWritableDataFolder(content.Data());
    fs::create_directories(content.Data());
    engine::PlayerPrefs::Reload();
    content.WriteSource("lua/main.lua", "print('main')\n");
    content.WriteSource("config/Roles.json", "{\"roles\": [\"knight\"]}");
    for (int i = 0; i < kMuteAssets; ++i) {
      // Every file gets its own seed, 1 to 12, and 4096 bytes of noise. The disk-filling test
      // needs bundles that are larger than its 2048-byte file limit, so do not shrink this below
      // that.
      auto noise = tembra::test::NoiseBytes(4096, static_cast<uint32_t>(i + 1));
      content.WriteSource("mute/m" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin",
                          std::string_view(reinterpret_cast<const char*>(noise.data()), noise.size()));
    }
    // Must follow the WriteSource calls, since the build reads those files, and come before the
    // catalog is initialized from the result.
    content.Build(true, Description());

    DevServerOptions o;
    o.hotfixFolder = content.Cdn();
    server = std::make_unique<DevServer>(o);
    server->Start();
    // The list index equals the server's host number, so a test can compare a rewritten address
    // directly with HotfixUrl(host). The offline list has a single entry, which leaves a test
    // build no other host to turn to.
    NetLibManager::OnlineHotfixUrls = {server->HotfixUrl(0), server->HotfixUrl(1), server->HotfixUrl(2)};
    NetLibManager::OfflineHotfixUrls = {server->HotfixUrl(0) + "/local"};
    AddressableManager::remoteLoadPathPrefix = tembra::test::kPrefix;
    // These are statics that outlive a test. A leftover count or host failure would make the next
    // test's first request start at a host other than 0.
    AddressableManager::cacheDownloadTimes.clear();
    AddressableManager::checkHashRetryTimes = AddressableManager::updateCatalogRetryTimes = 0;
    engine::web::HostScores::Shared().Clear();
    AddressableManager::cacheCatalogHashUrl.clear();
    AddressableManager::cacheCatalogJsonUrl.clear();
    AddressableManager::BiInfoSink = [this](const std::string& e, const std::string& a, const std::string& s,
                                            const std::string& m) { events.push_back({e, a, s, m}); };
    logId = platform::Logger::Subscribe(
        [this](std::string_view m, std::string_view, platform::LogType) {
          // The subscriber can run on a download worker, so the list is guarded and frame is
          // atomic.
          std::lock_guard lock(logMutex);
          log.push_back({std::string(m), frame.load()});
        });

    auto config = content.Config();
    config.inPackVersion = ProjectConfig::CLIENT_INPACK_VERSION;
    // Bounds how long a silent host can hold up a request, which keeps the hung-host test to about
    // half a second of waiting.
    config.stallTimeout = std::chrono::milliseconds(500);
    catalog = std::make_unique<Catalog>(config);
    // The order is instance, then the manager's Init, then Initialize. The tests that replace the
    // catalog repeat it.
    Catalog::SetInstance(catalog.get());
    engine::ComponentRegistry::Register<AddressableManager>("AddressableManager");
    manager = world.CreateObject("AddressableManager")->AddComponent<AddressableManager>();
    manager->Init();
    // A fatal failure in SetUp makes googletest skip the test body, but TearDown still runs.
    ASSERT_TRUE(catalog->Initialize().Succeeded());
  }
  void TearDown() override {
    // The callbacks go first because they refer to this fixture or to locals of a test body that
    // has already returned; the frames run below could otherwise still call them.
    platform::Logger::Unsubscribe(logId);
    AddressableManager::BiInfoSink = nullptr;
    AddressableManager::AssetLoadingCount = nullptr;
    // Lets finished requests drain before the catalog and the server go.
    Frames(3);
    // The global pointer is cleared before the catalog is destroyed, so nothing can reach a dead
    // catalog through it.
    Catalog::SetInstance(nullptr);
    catalog.reset();
    engine::web::ConfigureClient({});
    server->Stop();
  }

  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      loop.RunFrame(1.0f / 60);
      // Counted after the frame has run, so everything logged within one RunFrame carries the same
      // number. The batch test groups lines by it.
      ++frame;
    }
  }
  // Runs frames until `done`, bounded in time.
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      Frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // Runs a routine on the manager to its end.
  bool Run(engine::Routine routine) {
    auto finished = std::make_shared<bool>(false);
    // The routine and the flag are passed as parameters, not captured, because parameters are kept
    // in the coroutine frame while captures would die with this temporary lambda. The flag is
    // shared so that a routine still running after the time limit does not write to a dead local.
    manager->StartRoutine([](engine::Routine r, std::shared_ptr<bool> f) -> engine::Routine {
      co_await r;
      *f = true;
    }(std::move(routine), finished));
    return RunUntil([&] { return *finished; });
  }
  std::vector<HotfixRequest> RequestsEnding(const std::string& suffix) const {
    std::vector<HotfixRequest> out;
    for (auto& r : server->HotfixRequests())
      if (r.path.size() >= suffix.size() && r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(r);
    return out;
  }
  int LogCount(const std::string& line) const {
    // Works on a copy taken under the lock, so counting does not hold up workers that log. Only
    // whole lines match, not parts of them.
    const auto lines = Log();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.first == line; }));
  }
  bool HasEvent(const std::string& action, const std::string& scene) const {
    return std::any_of(events.begin(), events.end(), [&](auto& e) { return e.action == action && e.scene == scene; });
  }
  // A new content version on the delivery hosts: the same local groups, a changed remote one.
  void PublishUpdate() {
    content.WriteSource("config/Roles.json", "{\"roles\": [\"knight\", \"archer\"]}");
    tembra::content_build::BuildOptions o;
    o.sourceFolder = content.Source();
    o.buildFile = content.Root() + "/build.json";
    // A separate output folder keeps the first build's catalog in content.Out(), which the
    // older-catalog test later puts back on the hosts. Only the delivery folder is shared between
    // the two builds.
    o.outFolder = content.Root() + "/out-update";
    o.cdnFolder = content.Cdn();
    o.signingKeyFile = content.KeyFile();
    o.remoteLoadPathPrefix = tembra::test::kPrefix;
    tembra::content_build::BuildReport report;
    std::string error;
    // A fatal failure here returns from this helper only; the calling test carries on with its
    // next line.
    ASSERT_TRUE(tembra::content_build::BuildContent(o, report, error)) << error;
  }

  ContentFixture content;
  // Declared before the catalog and stopped after it in TearDown, so the hosts are still there
  // while requests drain.
  std::unique_ptr<DevServer> server;
  std::unique_ptr<Catalog> catalog;
  engine::World world;
  engine::FrameLoop loop{world};
  // Belongs to the object created in world; the fixture does not delete it.
  AddressableManager* manager = nullptr;
  std::vector<Event> events;
  // Lines come from the download lanes' workers too.
  std::vector<std::pair<std::string, int>> Log() const {
    std::lock_guard lock(logMutex);
    return log;
  }
  mutable std::mutex logMutex;
  std::vector<std::pair<std::string, int>> log;  // line, frame
  std::atomic<int> frame{0};
  int logId = 0;
};

// OnWebRequest rewrites the request in place and remembers how often an address was asked for.
// Repeats go to hosts 0, 1, 2 and then wrap to 0; in test mode the single offline address comes
// back all four times.
TEST_F(AddressableManagerTest, RepeatedBundleRequestsWalkTheHostsAndTestBuildsUseTheTestHost) {
  const std::string bundle = std::string(tembra::test::kPrefix) + "/remoteLoadFolder/art_0123.zip";
  const std::string folder = ProjectConfig::REMOTE_HOTFIX_FOLDER();
  for (bool testMode : {false, true}) {
    platform::Settings::Install(platform::Settings::FromJson(Settings(testMode)));
    // Starts the walk anew, since the same address was already counted in the previous mode.
    AddressableManager::cacheDownloadTimes.clear();
    for (int host : {0, 1, 2, 0}) {
      engine::web::WebRequestInfo request{bundle, {}};
      AddressableManager::OnWebRequest(request);
      const std::string base = testMode ? server->HotfixUrl(0) + "/local" : server->HotfixUrl(host);
      EXPECT_EQ(request.url, base + "/" + folder + "/art_0123.zip") << testMode;
      EXPECT_TRUE(request.headers.empty());
    }
  }
}

// A host that failed in this run is where a new address goes last; the
// repeats of one address still visit every host once before any twice.
TEST_F(AddressableManagerTest, AFailedHostIsTriedLastAndRepeatsStillWalkEveryHost) {
  const std::string folder = ProjectConfig::REMOTE_HOTFIX_FOLDER();
  // The failure is recorded with a full file address here and with the bare host address further
  // down; both have to count against the host itself. The ranking is now 1, 2, 0.
  engine::web::HostScores::Shared().RecordFailure(server->HotfixUrl(0) + "/" + folder + "/catalog_2.7.5.hash");
  const std::string first = std::string(tembra::test::kPrefix) + "/remoteLoadFolder/art_0123.zip";
  std::vector<int> hosts;
  for (int repeat = 0; repeat < 4; ++repeat) {
    engine::web::WebRequestInfo request{first, {}};
    AddressableManager::OnWebRequest(request);
    // Turns the rewritten address back into a host number. An address that fits no host adds
    // nothing, so the list comes out short and the comparison below fails.
    for (int host = 0; host < 3; ++host)
      if (request.url == server->HotfixUrl(host) + "/" + folder + "/art_0123.zip") hosts.push_back(host);
    // Host 2 fails during the walk: the walk under way keeps its order.
    if (repeat == 0) engine::web::HostScores::Shared().RecordFailure(server->HotfixUrl(2));
  }
  EXPECT_EQ(hosts, (std::vector<int>{1, 2, 0, 1}));
  // A new address starts its walk from the ranking of now: host 1, then the two that failed in order.
  const std::string second = std::string(tembra::test::kPrefix) + "/remoteLoadFolder/m00_4567.zip";
  hosts.clear();
  for (int repeat = 0; repeat < 3; ++repeat) {
    engine::web::WebRequestInfo request{second, {}};
    AddressableManager::OnWebRequest(request);
    for (int host = 0; host < 3; ++host)
      if (request.url == server->HotfixUrl(host) + "/" + folder + "/m00_4567.zip") hosts.push_back(host);
  }
  EXPECT_EQ(hosts, (std::vector<int>{1, 0, 2}));
}

// One host of three accepts and never answers: the update waits on it once
// (the first request of the run), then every later request goes elsewhere.
TEST_F(AddressableManagerTest, HungHostOfThreeCostsOneStallForTheWholeUpdate) {
  PublishUpdate();
  server->SetHotfixFault(0, HotfixFault::Hang);
  bool ok = false;
  ASSERT_TRUE(Run(manager->TryHotfix({"Default", "Mute"}, [&](bool r) { ok = r; }, nullptr)));
  EXPECT_TRUE(ok);
  int onHungHost = 0, elsewhere = 0;
  for (const auto& r : server->HotfixRequests()) (r.host == 0 ? onHungHost : elsewhere) += 1;
  EXPECT_EQ(onHungHost, 1);
  // With twelve Mute bundles the bound is 15. It is a lower bound because the number of hash
  // checks is not fixed by this test.
  EXPECT_GE(elsewhere, 2 + 1 + kMuteAssets);  // the check, the catalog, config and every Mute bundle
  EXPECT_TRUE(HasEvent("addr", "hdl_ok"));
  EXPECT_EQ(LogCount("AddressableManager update catalog successful"), 1);
}

TEST_F(AddressableManagerTest, TheHookLeavesOtherAddressesAloneAndAsksForGzipCatalogs) {
  const std::string prefix = tembra::test::kPrefix;
  engine::web::WebRequestInfo other{"http://elsewhere.example/remoteLoadFolder/x.json", {}};
  AddressableManager::OnWebRequest(other);
  EXPECT_EQ(other.url, "http://elsewhere.example/remoteLoadFolder/x.json");
  EXPECT_TRUE(other.headers.empty());
  // An address outside the prefix must not leave a count behind either.
  EXPECT_TRUE(AddressableManager::cacheDownloadTimes.empty());

  // Catalog files do not use the per-address count: the json follows updateCatalogRetryTimes and
  // the hash follows checkHashRetryTimes. With no failed host, a count of 1 selects host 1 and a
  // count of 2 selects host 2.
  AddressableManager::updateCatalogRetryTimes = 1;
  engine::web::WebRequestInfo json{prefix + "/remoteLoadFolder/catalog_2.7.5.json", {}};
  AddressableManager::OnWebRequest(json);
  EXPECT_EQ(json.url, server->HotfixUrl(1) + "/2.7.5/catalog_2.7.5.json");
  ASSERT_EQ(json.headers.size(), 1u);
  EXPECT_EQ(json.headers[0], (engine::web::Header{"Accept-Encoding", "gzip"}));
  EXPECT_EQ(AddressableManager::cacheCatalogJsonUrl, json.url);

  AddressableManager::checkHashRetryTimes = 2;
  engine::web::WebRequestInfo hash{prefix + "/remoteLoadFolder/catalog_2.7.5.hash", {}};
  AddressableManager::OnWebRequest(hash);
  EXPECT_EQ(hash.url, server->HotfixUrl(2) + "/2.7.5/catalog_2.7.5.hash");
  EXPECT_EQ(AddressableManager::cacheCatalogHashUrl, hash.url);

  // Under the prefix but outside remoteLoadFolder, so only the prefix is replaced and no version
  // folder is put in.
  engine::web::WebRequestInfo outside{prefix + "/shared/x.zip", {}};
  AddressableManager::OnWebRequest(outside);
  EXPECT_EQ(outside.url, server->HotfixUrl(0) + "/shared/x.zip");
  EXPECT_EQ(LogCount("[UrlPolling]retry times[0], remote url -> " + outside.url), 1);
  AddressableManager::checkHashRetryTimes = AddressableManager::updateCatalogRetryTimes = 0;
}

TEST_F(AddressableManagerTest, FolderCheckFallsBackAfterOne404OrThree500s) {
  // Gives the hosts a folder for 2.7.6, so the case without a fault finds it and keeps that
  // version.
  fs::create_directories(content.Cdn() + "/2.7.6");
  const struct {
    HotfixFault fault;
    std::string stored;
    std::vector<int> hosts;
  } cases[] = {{HotfixFault::None, "2.7.6", {0}}, {HotfixFault::NotFound, "2.7.5", {0}}, {HotfixFault::Error, "2.7.5", {0, 1, 2}}};
  for (const auto& c : cases) {
    for (int host = 0; host < 3; ++host) server->SetHotfixFault(host, c.fault);
    server->ClearHotfixRequests();
    ProjectConfig::SetREMOTE_HOTFIX_FOLDER("2.7.6");
    ASSERT_TRUE(Run(manager->CheckRemoteHotfixFolder()));
    EXPECT_EQ(ProjectConfig::REMOTE_HOTFIX_FOLDER(), c.stored);
    EXPECT_EQ(engine::PlayerPrefs::GetString(ProjectConfig::RemoteHotfixFolderKey), "2.7.5#" + c.stored + "#0");
    std::vector<int> hosts;
    for (auto& r : server->HotfixRequests()) {
      EXPECT_EQ(r.path, "/hotfix/2.7.6");
      hosts.push_back(r.host);
    }
    EXPECT_EQ(hosts, c.hosts) << static_cast<int>(c.fault);
    EXPECT_TRUE(AddressableManager::IsReInstallOrGetHotfixFolderNetError);
  }
  // Two of the cases fall back, yet this line is expected just once.
  EXPECT_EQ(LogCount("[GrayRelease]Hotfix url not found or request timeout，make gray version to inpack version"), 1);

  // The packaged version's folder is not asked for.
  server->ClearHotfixRequests();
  ASSERT_TRUE(Run(manager->CheckRemoteHotfixFolder()));
  EXPECT_TRUE(server->HotfixRequests().empty());
  // Three in total: the 404 case, the 500 case and the check just made. The first case ended on
  // 2.7.6 and is not counted.
  EXPECT_EQ(LogCount("[GrayRelease]CheckRemoteHotfixFolder finally use folder : 2.7.5"), 3);
}

// The hosts still serve the catalog the content was built with, so the hash matches and the json
// is not requested. Lua is a local group, so its download size is 0 and the progress callback
// stays silent.
TEST_F(AddressableManagerTest, UpToDateCatalogAndNothingToDownload) {
  int results = 0, progress = 0;
  bool ok = false;
  // The callback both counts its calls and stores the result, so a second report would be noticed
  // even if it carried the same value.
  ASSERT_TRUE(Run(manager->TryHotfix({"Lua"}, [&](bool r) { ++results, ok = r; }, [&](float, double) { ++progress; })));
  EXPECT_EQ(results, 1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(RequestsEnding(".hash").size(), 1u);
  EXPECT_TRUE(RequestsEnding(".json").empty());
  EXPECT_EQ(LogCount("AddressableManager catalog is already up to date, no need to update"), 1);
  EXPECT_EQ(LogCount("AddressableManager download type:Lua, size:0"), 1);
  EXPECT_EQ(LogCount("AddressableManager hotfix nothing to download"), 1);
  EXPECT_TRUE(events.empty());  // no catalog event, no "hdl_ok"
}

TEST_F(AddressableManagerTest, NewVersionIsUpdatedDownloadedAndReported) {
  PublishUpdate();
  std::vector<std::pair<float, double>> progress;
  int results = 0;
  bool ok = false;
  ASSERT_TRUE(Run(manager->TryHotfix({"Default", "Lua"}, [&](bool r) { ++results, ok = r; },
                                     [&](float f, double total) { progress.emplace_back(f, total); })));
  EXPECT_EQ(results, 1);
  EXPECT_TRUE(ok);
  ASSERT_FALSE(progress.empty());
  const double configSize = static_cast<double>(catalog->Active()->FindBundle("config")->size);
  // Lua adds nothing to the total, so it has to equal the size of the config bundle alone in each
  // progress call.
  for (auto& [f, total] : progress) EXPECT_EQ(total, configSize);
  EXPECT_TRUE(HasEvent("addr", "hdl_ok"));
  // The event can arrive after the routine has ended, so frames go on until it does. This also
  // keeps the loop below from passing without having looked at an event.
  ASSERT_TRUE(RunUntil([&] { return HasEvent("addr", "up_ok"); }));
  const std::string newHash = tembra::test::ReadFile(catalog->CachedHashPath());
  EXPECT_EQ(engine::PlayerPrefs::GetString("cache_catalog_hash_key"), newHash);
  for (auto& e : events) {
    if (e.scene == "up_ok") {
      // rfind with position 0 is a starts-with test. The text after "ips=" depends on the machine
      // and is left out. oldHash is empty because no catalog hash had been stored before this
      // first update.
      EXPECT_EQ(e.msg.rfind("oldHash=, newHash=" + newHash + ", \nhashUrl=" + server->HotfixUrl(0) + "/2.7.5/catalog_2.7.5.hash, jsonUrl=" +
                                server->HotfixUrl(0) + "/2.7.5/catalog_2.7.5.json, \nips=", 0),
                0u)
          << e.msg;
    }
  }
  auto roles = catalog->LoadAsset("Assets/Config/Roles.json");
  ASSERT_TRUE(RunUntil([&] { return roles.IsDone(); }));
  EXPECT_EQ(std::string(roles.Result().bytes.begin(), roles.Result().bytes.end()), "{\"roles\": [\"knight\", \"archer\"]}");
  // The handle is released only after its bytes have been copied into the comparison above.
  roles.Release();
  // Finished downloads must leave no repeat counts, or a later request for the same address would
  // not begin at the top of the ranking.
  EXPECT_TRUE(AddressableManager::cacheDownloadTimes.empty());
}

TEST_F(AddressableManagerTest, FailedChecksGoToTheNextHostAndNeverFailTheRun) {
  for (int host = 0; host < 3; ++host) server->SetHotfixFault(host, HotfixFault::Error);
  // The events' address lookups wait for the network engine, which starts
  // only once every check has gone out: each lookup outlives the next check.
  NetLib::NetworkClient engine;
  bool ok = false;
  int results = 0;
  // Lua is packaged content, so the run can succeed without a working host. That separates a
  // failed check from a failed run.
  ASSERT_TRUE(Run(manager->TryHotfix({"Lua"}, [&](bool r) { ++results, ok = r; }, nullptr)));
  EXPECT_EQ(results, 1);
  EXPECT_TRUE(ok);
  std::vector<int> hosts;
  for (auto& r : RequestsEnding(".hash")) hosts.push_back(r.host);
  EXPECT_EQ(hosts, (std::vector<int>{0, 1, 2}));
  // This one is expected before the engine starts, unlike the "ck_f" events, which wait for their
  // lookup.
  EXPECT_TRUE(HasEvent("ck_cat_f", ""));
  engine.Startup();
  ASSERT_TRUE(RunUntil([&] { return std::count_if(events.begin(), events.end(), [](auto& e) { return e.scene == "ck_f"; }) == 3; }));
  EXPECT_EQ(LogCount("AddressableManager check catalog failed, retrying..."), 3);
  // Each event names the host whose check failed.
  std::vector<std::string> urls;
  for (auto& e : events)
    if (e.scene == "ck_f") urls.push_back(e.msg.substr(0, e.msg.find(", ips=")));
  // The three lookups may finish in any order, so both lists are sorted before they are compared.
  std::sort(urls.begin(), urls.end());
  std::vector<std::string> expected;
  for (int host = 0; host < 3; ++host) expected.push_back("url=" + server->HotfixUrl(host) + "/2.7.5/catalog_2.7.5.hash");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(urls, expected);
  engine.Shutdown();
}

// Host 0 fails: the first check fails there, the check on host 1 announces
// the update, whose first try goes to host 0 and fails, and whose second goes
// to host 1. The failed update's event names the addresses that failed.
TEST_F(AddressableManagerTest, FailedUpdateEventNamesTheAddressesOfThatTry) {
  PublishUpdate();
  // Host 0 serves the small hash file whole but drops the catalog mid-answer:
  // the first update fails there, the next check and update go to host 1.
  server->SetHotfixFault(0, HotfixFault::Cut, 1024);
  // The two size checks guard the setup: with a cut at 1024 bytes the hash must fit whole and the
  // json must not. If the content changes size past that mark, host 0 would fail at a different
  // step.
  ASSERT_LT(fs::file_size(content.Cdn() + "/2.7.5/catalog_2.7.5.hash"), 1024u);
  ASSERT_GT(fs::file_size(content.Cdn() + "/2.7.5/catalog_2.7.5.json"), 1024u);
  NetLib::NetworkClient engine;  // started after the run, so each lookup outlives the next try
  bool ok = false;
  ASSERT_TRUE(Run(manager->TryHotfix({"Default"}, [&](bool r) { ok = r; }, nullptr)));
  EXPECT_TRUE(ok);
  engine.Startup();
  ASSERT_TRUE(RunUntil([&] { return HasEvent("addr", "up_f") && HasEvent("addr", "up_ok"); }));
  const std::string file = "/2.7.5/catalog_2.7.5";
  for (auto& e : events) {
    if (e.scene != "up_f" && e.scene != "up_ok") continue;
    // The expected host differs per event: the failed try names host 0 and the good one host 1.
    // Since the lookups finish later than both tries, the addresses must have been kept per try
    // and not read from the statics at reporting time.
    const int host = e.scene == "up_f" ? 0 : 1;
    EXPECT_NE(e.msg.find("hashUrl=" + server->HotfixUrl(host) + file + ".hash, jsonUrl=" + server->HotfixUrl(host) + file +
                         ".json, \nips="),
              std::string::npos)
        << e.scene << ": " << e.msg;
  }
  engine.Shutdown();
}

// With the newer content taken, the hosts serve the packaged catalog again
// (validly signed, older): the run keeps the newer content, says why once,
// and does not count it as a failed update.
TEST_F(AddressableManagerTest, OlderCatalogOnTheHostsIsRefusedOnceAndReported) {
  PublishUpdate();
  bool ok = false;
  ASSERT_TRUE(Run(manager->TryHotfix({"Default"}, [&](bool r) { ok = r; }, nullptr)));
  ASSERT_TRUE(ok);
  const std::string newer = catalog->ActiveHash();
  const std::string delivery = content.Cdn() + "/2.7.5/catalog_2.7.5";
  // Both files are replaced, so hash and json agree and the refusal can only come from the age of
  // the content.
  tembra::test::WriteFile(delivery + ".json", tembra::test::ReadFile(content.Out() + "/catalog.json"));
  tembra::test::WriteFile(delivery + ".hash", tembra::test::ReadFile(content.Out() + "/catalog.hash"));
  server->ClearHotfixRequests();
  // The first run left events and lines of its own, which would spoil the counts below.
  events.clear();
  {
    std::lock_guard lock(logMutex);
    log.clear();
  }

  int results = 0;
  // ok is still true from the first run, so results is what shows that this run reported at all.
  ASSERT_TRUE(Run(manager->TryHotfix({"Default"}, [&](bool r) { ++results, ok = r; }, nullptr)));
  EXPECT_EQ(results, 1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(catalog->ActiveHash(), newer);
  EXPECT_EQ(RequestsEnding(".json").size(), 1u);
  // One check announces the old catalog and another follows its refusal, but the json is fetched
  // just once.
  EXPECT_EQ(RequestsEnding(".hash").size(), 2u);
  EXPECT_FALSE(HasEvent("up_cat_f", ""));
  ASSERT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.scene == "up_old"; }), 1);
  for (auto& e : events) {
    if (e.scene == "up_old") {
      EXPECT_EQ(e.msg.rfind("offered=1, current=2, url=" + server->HotfixUrl(0) + "/2.7.5/catalog_2.7.5.json, net", 0), 0u)
          << e.msg;
    }
  }
  const auto lines = Log();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto& l) {
    return l.first.find("is not made active: it is older content (sequence 1) than the content in use (sequence 2)") !=
           std::string::npos;
  }));
}

// A full disk (the catalog is told of 100 free bytes) fails the update
// before any bundle request and is told as a shortage with the bytes needed
// and free; once there is room, the download goes through.
TEST_F(AddressableManagerTest, UpdateOnAFullDiskIsToldAsAShortageNotAsANetworkError) {
  // Captured by reference, so the test can make room later by changing this value without building
  // another catalog.
  int64_t free = 100;
  auto config = content.Config();
  config.inPackVersion = ProjectConfig::CLIENT_INPACK_VERSION;
  config.freeSpace = [&free](const std::string&) { return free; };
  // The instance is cleared first because the assignment below destroys the old catalog. Init runs
  // again so that the manager is set up with the new one.
  Catalog::SetInstance(nullptr);
  catalog = std::make_unique<Catalog>(config);
  Catalog::SetInstance(catalog.get());
  manager->Init();
  ASSERT_TRUE(catalog->Initialize().Succeeded());
  PublishUpdate();

  // Starts as true, so the expected false can only come from the callback.
  bool ok = true;
  int results = 0;
  ASSERT_TRUE(Run(manager->TryHotfix({"Default", "Lua"}, [&](bool r) { ++results, ok = r; }, nullptr)));
  EXPECT_EQ(results, 1);
  EXPECT_FALSE(ok);
  // TryHotfix reports its download as "hdl_ok" or "hdl_f", while TryDownload uses "ndl_ok" and
  // "ndl_f".
  EXPECT_TRUE(HasEvent("addr", "hdl_f"));
  const int64_t needed = catalog->Active()->FindBundle("config")->size;
  ASSERT_TRUE(AddressableManager::lastDiskShortage.has_value());
  EXPECT_EQ(AddressableManager::lastDiskShortage->needed, needed);
  EXPECT_EQ(AddressableManager::lastDiskShortage->free, 100);
  EXPECT_EQ(LogCount("[Addressable]not enough free space for the game content: " + std::to_string(needed) +
                     " bytes needed, 100 bytes free in " + catalog->BundleCacheFolder()),
            1);
  EXPECT_TRUE(RequestsEnding(".zip").empty());

  // Now 1 GiB. The next download has to clear the stored shortage as well as succeed, so callers
  // do not see an old one.
  free = 1 << 30;
  ASSERT_TRUE(Run(AddressableManager::TryDownload({"Default"}, [&](bool r) { ok = r; }, nullptr)));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(AddressableManager::lastDiskShortage.has_value());
  EXPECT_EQ(RequestsEnding(".zip").size(), 1u);
}

// The disk fills while the bundles arrive: each bundle's writes really fail
// past 2 KiB (a file size limit, EFBIG, as a full disk fails them), and the
// free space left is what the test's disk model says, nothing. The failed
// download is told as a shortage of the bytes still to come.
TEST_F(AddressableManagerTest, DiskFillingDuringTheDownloadIsToldAsAShortage) {
  int freeAsked = 0;
  auto config = content.Config();
  config.inPackVersion = ProjectConfig::CLIENT_INPACK_VERSION;
  // The first question, asked before the download, is answered with 1 GiB so that it may start;
  // each later one gets 0, as if the disk had filled meanwhile.
  config.freeSpace = [&freeAsked](const std::string&) -> int64_t { return freeAsked++ == 0 ? int64_t{1} << 30 : 0; };
  Catalog::SetInstance(nullptr);
  catalog = std::make_unique<Catalog>(config);
  Catalog::SetInstance(catalog.get());
  manager->Init();
  ASSERT_TRUE(catalog->Initialize().Succeeded());

  bool ok = true;
  {
    // The limit holds for the whole process, not just for bundle files, so it is tied to a scope
    // around the download. The destructor also restores it when the assertion inside returns
    // early.
    struct FileSizeLimit {
      rlimit saved{};
      void (*previous)(int) = nullptr;
      explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // By default SIGXFSZ ends the process. Ignoring it makes the write fail with EFBIG
        // instead, so this has to come before the limit is lowered, and the destructor undoes the
        // two in reverse.
        previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit is lowered; the hard one stays, so an ordinary process is allowed to
        // raise it again afterwards.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
      }
    } limit(2048);
    ASSERT_TRUE(Run(AddressableManager::TryDownload({"Mute"}, [&](bool r) { ok = r; }, nullptr)));
  }
  EXPECT_FALSE(ok);
  EXPECT_TRUE(HasEvent("addr", "ndl_f"));
  engine::catalog::BundleCache cache(catalog->BundleCacheFolder());
  int64_t stillToCome = 0;
  for (const auto& b : catalog->Active()->bundles)
    if (b.IsRemote() && b.name != "config") {
      EXPECT_LE(cache.PartialSize(b), 2048);
      // The shortage counts what is missing, not full sizes: a bundle of 4200 bytes stopped at
      // 2048 would add 2152.
      stillToCome += b.size - cache.PartialSize(b);
    }
  ASSERT_TRUE(AddressableManager::lastDiskShortage.has_value());
  EXPECT_EQ(AddressableManager::lastDiskShortage->needed, stillToCome);
  EXPECT_EQ(AddressableManager::lastDiskShortage->free, 0);
  EXPECT_EQ(LogCount("[Addressable]not enough free space for the game content: " + std::to_string(stillToCome) +
                     " bytes needed, 0 bytes free in " + catalog->BundleCacheFolder()),
            1);
}

TEST_F(AddressableManagerTest, TamperedBundleIsRejectedAndFetchedFromTheNextHost) {
  server->SetHotfixFault(0, HotfixFault::Corrupt);
  bool ok = false;
  ASSERT_TRUE(Run(AddressableManager::TryDownload({"Default"}, [&](bool r) { ok = r; }, nullptr)));
  EXPECT_TRUE(ok);
  const auto config = *catalog->Active()->FindBundle("config");
  std::vector<int> hosts;
  for (auto& r : server->HotfixRequests())
    if (r.path.find("/config_") != std::string::npos) hosts.push_back(r.host);
  // Exactly two requests: the damaged answer from host 0 is dropped and the same bundle is asked
  // of host 1. The file check below then confirms what ended up in the cache.
  EXPECT_EQ(hosts, (std::vector<int>{0, 1}));
  std::string error;
  EXPECT_TRUE(engine::catalog::FileMatches(engine::catalog::BundleCache(catalog->BundleCacheFolder()).DataPath(config), config, error))
      << error;
  EXPECT_TRUE(HasEvent("addr", "ndl_ok"));
}

TEST_F(AddressableManagerTest, DownloadFailureIsReportedOnce) {
  // With all hosts resetting the connection there is nowhere left to go, so the run has to end
  // with a single failure and not one per host.
  for (int host = 0; host < 3; ++host) server->SetHotfixFault(host, HotfixFault::Reset);
  int results = 0;
  bool ok = true;
  ASSERT_TRUE(Run(AddressableManager::TryDownload({"Default"}, [&](bool r) { ++results, ok = r; }, nullptr)));
  EXPECT_EQ(results, 1);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(HasEvent("addr", "ndl_f"));
  EXPECT_FALSE(HasEvent("addr", "ndl_ok"));
  EXPECT_FALSE(AddressableManager::lastDiskShortage.has_value());  // a network fault, with room on the disk
}

TEST_F(AddressableManagerTest, FormattedDownloadSizes) {
  const struct {
    double bytes, value;
    const char* unit;
  } cases[] = {{1024, 1.0, "KB"},    {1536, 1.5, "KB"},    {1048576, 1024.0, "KB"}, {1048577, 1.0, "MB"},
               {2097152, 2.0, "MB"}, {256, 0.2, "KB"},     {358.4, 0.4, "KB"},      {0, 0.0, "KB"}};
  for (const auto& c : cases) {
    std::string unit;
    EXPECT_DOUBLE_EQ(AddressableManager::GetFormattedDownloadSize(c.bytes, unit), c.value) << c.bytes;
    EXPECT_EQ(unit, c.unit) << c.bytes;
  }
}

TEST_F(AddressableManagerTest, MuteDownloadMovesTwelveLocationsInBatchesOfFiveFiveAndTwo) {
  platform::Settings::Install(platform::Settings::FromJson(Settings(true)));  // logs each queued location
  manager->maxMuteDownloadCnt = 5;
  int results = 0;
  bool ok = false;
  manager->MuteDownload("Mute", [&](bool r) { ++results, ok = r; });
  ASSERT_TRUE(RunUntil([&] { return results > 0; }));
  EXPECT_TRUE(ok);
  std::map<int, int> perFrame;
  for (auto& [line, at] : Log())
    if (line.rfind("[MuteDownload]Add [", 0) == 0) ++perFrame[at];
  std::vector<int> batches;
  for (auto& [at, count] : perFrame) batches.push_back(count);
  EXPECT_EQ(batches, (std::vector<int>{5, 5, 2}));
  EXPECT_EQ(catalog->GetDownloadSize({"Mute"}).Result(), 0);

  // Everything is local now: nothing to do, success.
  manager->MuteDownload("Mute", [&](bool r) { ++results, ok = r; });
  ASSERT_TRUE(RunUntil([&] { return results > 1; }));
  EXPECT_TRUE(ok);
  EXPECT_EQ(LogCount("[MuteDownload]There is nothing to download with key [Mute]."), 1);
}

TEST_F(AddressableManagerTest, BundlesOfOneDownloadAreFetchedFourAtATime) {
  // Slow answers make the requests overlap, so the peak the server sees reaches the limit of four
  // instead of depending on timing.
  for (int host = 0; host < 3; ++host) server->SetHotfixFault(host, HotfixFault::Slow);
  server->ClearHotfixRequests();
  bool ok = false;
  std::vector<float> fractions;
  ASSERT_TRUE(Run(AddressableManager::TryDownload({"Mute"}, [&](bool r) { ok = r; }, [&](float f, double) { fractions.push_back(f); })));
  EXPECT_TRUE(ok);
  EXPECT_EQ(RequestsEnding(".zip").size(), static_cast<size_t>(kMuteAssets));
  EXPECT_EQ(server->MaxConcurrentHotfixRequests(), 4);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  ASSERT_FALSE(fractions.empty());
  // At least one progress call has to come before the download is complete.
  EXPECT_LT(fractions.front(), 1.0f);
}

// The progress callback comes every frame; the progress line only when the
// whole percent moved, with the fraction written as before.
TEST_F(AddressableManagerTest, ProgressIsReportedEveryFrameAndLoggedPerWholePercent) {
  for (int host = 0; host < 3; ++host) server->SetHotfixFault(host, HotfixFault::Slow);
  int callbacks = 0;
  bool ok = false;
  ASSERT_TRUE(Run(AddressableManager::TryDownload({"Mute"}, [&](bool r) { ok = r; }, [&](float, double) { ++callbacks; })));
  EXPECT_TRUE(ok);
  const std::string prefix = "AddressableManager download percent: ";
  std::vector<int> percents;
  for (const auto& [line, frameOfLine] : Log())
    if (line.rfind(prefix, 0) == 0) percents.push_back(static_cast<int>(std::stof(line.substr(prefix.size())) * 100));
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  // Searches for a neighbour pair where the first is not smaller than the second; finding none
  // means the percents strictly rise.
  EXPECT_TRUE(std::adjacent_find(percents.begin(), percents.end(), std::greater_equal<int>()) == percents.end())
      << "a whole percent logged twice, or going back";
  EXPECT_GT(callbacks, static_cast<int>(percents.size()));  // frames without a new percent still reported
}

// A new mute download replaces the one under way, whose callback then stays uncalled. While
// AssetLoadingCount is above zero the download waits and asks again, so three wait lines show that
// it is polling and not stuck.
TEST_F(AddressableManagerTest, SecondMuteDownloadSilencesTheFirstAndWaitsForForegroundLoads) {
  int loading = 1;
  AddressableManager::AssetLoadingCount = [&] { return loading; };
  int first = 0, second = 0;
  manager->MuteDownload("Mute", [&](bool) { ++first; });
  // Lets the first download get going, so that it is really replaced and not merely overwritten
  // before it began.
  Frames(2);
  manager->MuteDownload("Mute", [&](bool) { ++second; });
  ASSERT_TRUE(RunUntil([&] { return LogCount("[MuteDownload]Wait for other assets loading, cnt 1") >= 3; }));
  EXPECT_TRUE(RequestsEnding(".zip").empty());  // no batch while a foreground load runs
  loading = 0;
  ASSERT_TRUE(RunUntil([&] { return second > 0; }));
  // A few more frames give a late callback of the first download the chance to show itself.
  Frames(5);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(AddressableManagerTest, AMuteDownloadCallbackMayStartTheNextOne) {
  std::vector<std::string> reports;
  manager->MuteDownload("Lua", [&](bool ok) {  // local only: nothing to download
    reports.push_back(std::string("Lua ") + (ok ? "ok" : "failed"));
    // Started from inside the first download's own callback. The manager must therefore have
    // finished with its own state before it calls back, or ending the first would also wipe out
    // the second.
    manager->MuteDownload("Mute", [&](bool next) { reports.push_back(std::string("Mute ") + (next ? "ok" : "failed")); });
  });
  ASSERT_TRUE(RunUntil([&] { return reports.size() >= 2; }));
  Frames(5);
  EXPECT_EQ(reports, (std::vector<std::string>{"Lua ok", "Mute ok"}));
  EXPECT_EQ(catalog->GetDownloadSize({"Mute"}).Result(), 0);
}

TEST_F(AddressableManagerTest, CacheInfoListsHexFoldersOnlyAndClearCacheEmptiesBothCaches) {
  EXPECT_EQ(manager->GetCachedAssetBundleInfo(), "0,");
  EXPECT_EQ(manager->GetCachedAssetBundlesSize(), 0);

  PublishUpdate();
  bool ok = false;
  ASSERT_TRUE(Run(manager->TryHotfix({"Default"}, [&](bool r) { ok = r; }, nullptr)));
  ASSERT_TRUE(ok);
  const auto config = *catalog->Active()->FindBundle("config");
  const std::string root = catalog->BundleCacheFolder();
  // A folder that is not a cache entry by its name. Its 5 bytes count towards the occupied size,
  // but it gets no entry in the list.
  tembra::test::WriteFile(root + "/not-hex/abcd/__data", "12345");
  const std::string info = manager->GetCachedAssetBundleInfo();
  const int64_t occupied = config.size + 5;
  // The format is the total, a comma, then name_hash:size and a comma per bundle. For a config
  // bundle of 300 bytes the total would be 305 and its own entry would end in :300.
  EXPECT_EQ(info, std::to_string(occupied) + ",636f6e666967_" + config.sha256 + ":" + std::to_string(config.size) + ",");
  EXPECT_EQ(manager->GetCachedAssetBundlesSize(), occupied);
  ASSERT_TRUE(fs::exists(AddressableManager::CacheCatalogFolder()));

  // The catalog folder is removed altogether, while the bundle folder itself stays and only loses
  // its contents, the foreign folder included.
  manager->ClearCache();
  EXPECT_FALSE(fs::exists(AddressableManager::CacheCatalogFolder()));
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(fs::is_empty(root));
  EXPECT_EQ(manager->GetCachedAssetBundleInfo(), "0,");
}

}  // namespace
