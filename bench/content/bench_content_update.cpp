// Cold content update: 20 bundles of 1 MiB fetched from the loopback delivery
// hosts into a fresh bundle cache, each checked (size, SHA-256) and moved into
// place, against curl's command-line tool fetching the same files with the
// same parallelism (the catalog's four download lanes: curl --parallel-max 4).
// Warm start: the real host with everything cached, from process start to
// the scripts' first LuaUpdate, in milliseconds.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_results.h"
#include "content/addressable_manager.h"
#include "content_builder.h"
#include "dev_server.h"
#include "engine/catalog/catalog.h"
#include "engine/main_thread.h"
#include "engine/player_prefs.h"
#include "gateway/net_lib_manager.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBundles = 20;
constexpr size_t kBundleBytes = 1u << 20;
// The cold update keeps the fastest of these rounds and the warm start the median, so an odd count
// leaves a true middle run.
constexpr int kRounds = 5;
// Goes into both the build options and AddressableManager::remoteLoadPathPrefix; the two must stay
// equal.
constexpr const char* kPrefix = "https://content.placeholder";

void Write(const std::string& path, std::string_view bytes) {
  if (!platform::WriteFileAtomic(path, bytes)) throw std::runtime_error("cannot write " + path);
}

// Writes the private half to `pem` without encryption, for the build to sign with, and returns the
// public half as hex: 32 raw bytes become 64 characters, the form the catalog's trust setting
// takes.
std::string MakeKey(const std::string& pem) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  FILE* f = key ? std::fopen(pem.c_str(), "wb") : nullptr;
  if (!f || !PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr)) throw std::runtime_error("cannot make a key");
  std::fclose(f);
  unsigned char raw[32];
  size_t length = sizeof raw;
  EVP_PKEY_get_raw_public_key(key, raw, &length);
  EVP_PKEY_free(key);
  std::string hex;
  char digit[3];
  // Two digits for every byte keep leading zeros, so 10 becomes "0a"; the third char of `digit`
  // holds the terminator.
  for (size_t i = 0; i < length; ++i) std::snprintf(digit, sizeof digit, "%02x", raw[i]), hex += digit;
  return hex;
}

// Sources of 20 remote one-bundle groups labelled "Big", built and signed.
std::string BuildContent(const std::string& root, const std::string& keyFile) {
  // The fixed seed gives the same bundles on every run. Random bytes hardly compress, so the
  // delivered archives stay close to 1 MiB each, which the rates in ColdUpdate count on.
  std::mt19937 noise(7);
  std::string description = R"({"version": "2.7.5", "groups": [)";
  for (int i = 0; i < kBundles; ++i) {
    std::string bytes(kBundleBytes, '\0');
    for (auto& c : bytes) c = static_cast<char>(noise());
    const std::string name = "big" + std::to_string(i);
    Write(root + "/source/" + name + ".bin", bytes);
    // The comma goes in front of each entry but the first, which keeps the JSON array valid
    // without trimming at the end.
    description += std::string(i ? "," : "") + R"({"name": ")" + name + R"(", "remote": true, "assets": [{"key": ")" + name +
                   R"(", "file": ")" + name + R"(.bin", "labels": ["Big"]}]})";
  }
  Write(root + "/build.json", description + "]}");
  tembra::content_build::BuildOptions o;
  o.sourceFolder = root + "/source";
  o.buildFile = root + "/build.json";
  o.outFolder = root + "/out";
  o.cdnFolder = root + "/cdn";
  o.signingKeyFile = keyFile;
  o.remoteLoadPathPrefix = kPrefix;
  tembra::content_build::BuildReport report;
  std::string error;
  if (!tembra::content_build::BuildContent(o, report, error)) throw std::runtime_error(error);
  // The last part is the version from the description above. The same version is written out in
  // OursSeconds and in curl's addresses, so change them together.
  return root + "/cdn/2.7.5";
}

// Waits for one operation while running the main thread's queue, since no frame loop does it here.
// After 120 seconds the wait ends and an operation that has not succeeded is thrown as an error.
template <class T>
void Drain(engine::catalog::Operation<T>& op) {
  const auto limit = Clock::now() + std::chrono::seconds(120);
  while (!op.IsDone() && Clock::now() < limit) {
    engine::MainThread::Drain();
    // The short sleep avoids a busy loop and adds little to the measured time.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  if (!op.Succeeded()) throw std::runtime_error("content update failed: " + op.Error());
}

// One cold update: the catalog check, then every bundle into an empty cache.
double OursSeconds(const std::string& root, const std::string& publicKey, int round) {
  engine::catalog::CatalogConfig config;
  config.contentFolder = root + "/out";
  // A data folder of its own for each round, deleted at the end, is what keeps every round cold.
  config.dataFolder = root + "/data" + std::to_string(round);
  config.inPackVersion = "2.7.5";
  config.trust.publicKeyHex = publicKey;
  engine::catalog::Catalog catalog(config);
  catalog.SetRequestHook(&AddressableManager::OnWebRequest);
  auto init = catalog.Initialize();
  Drain(init);
  // These times are static and outlive a round, so the earlier round's entries are dropped before
  // the clock starts.
  AddressableManager::cacheDownloadTimes.clear();
  const auto start = Clock::now();
  // Initialization is left out of the time; the check has to finish before the download starts, so
  // the two waits add up.
  auto check = catalog.CheckForCatalogUpdates();
  Drain(check);
  auto download = catalog.DownloadDependencies(std::vector<std::string>{"Big"});
  Drain(download);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Nothing left to download proves that all bundles arrived. It is asked after the clock has
  // stopped, so it costs the result nothing.
  if (catalog.GetDownloadSize({"Big"}).Result() != 0) throw std::runtime_error("bundles missing after the update");
  fs::remove_all(config.dataFolder);
  return seconds;
}

// curl fetching the hash file, then the same bundles four at a time, in one run.
double CurlSeconds(const std::string& hostUrl, const std::string& delivery, const std::string& into) {
  fs::create_directories(into);
  // The first curl must succeed before the second starts, and the time covers the shell and both
  // processes. The lane count is read from a default CatalogConfig, the same default OursSeconds
  // runs with.
  std::string command = "curl -s --fail -o " + into + "/catalog.hash " + hostUrl + "/2.7.5/catalog_2.7.5.hash && curl -s --no-progress-meter --fail --parallel --parallel-max " +
                        std::to_string(engine::catalog::CatalogConfig{}.parallelDownloads);
  for (const auto& entry : fs::directory_iterator(delivery)) {
    const std::string file = entry.path().filename().string();
    // Only the archives are fetched, as the delivery folder holds other files too. Each -o belongs
    // to the address after it, so the pairs may come in any folder order.
    if (entry.path().extension() == ".zip") command += " -o " + into + "/" + file + " " + hostUrl + "/2.7.5/" + file;
  }
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0) throw std::runtime_error("curl failed (is it installed? scripts/setup.sh)");
  fs::remove_all(into);
  return seconds;
}

void ColdUpdate() {
  std::string root = (fs::temp_directory_path() / "tembra-bench-content-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, hence the writable string; every path below is
  // built from the finished name.
  if (!::mkdtemp(root.data())) throw std::runtime_error("no temporary folder");
  const std::string publicKey = MakeKey(root + "/key.pem");
  const std::string delivery = BuildContent(root, root + "/key.pem");
  platform::Settings::Install(platform::Settings::FromJson(R"({"GAME_TOKEN": "dm0t3k", "USER_ID_KEY": "tembra_user_id"})"));
  platform::SetWritableDataFolder(root + "/prefs");
  fs::create_directories(root + "/prefs");
  // Reload comes after the data folder has been switched, so the preferences belong to this run's
  // temporary folder.
  engine::PlayerPrefs::Reload();
  DevServerOptions o;
  o.hotfixFolder = root + "/cdn";
  DevServer server(o);
  server.Start();
  NetLibManager::OnlineHotfixUrls = {server.HotfixUrl(0), server.HotfixUrl(1), server.HotfixUrl(2)};
  AddressableManager::remoteLoadPathPrefix = kPrefix;

  // Starts above any real time, so the first round replaces it. The sides take turns, so a slow
  // spell of the machine can touch both.
  double ours = 1e9, curl = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    ours = std::min(ours, OursSeconds(root, publicKey, round));
    curl = std::min(curl, CurlSeconds(server.HotfixUrl(0), delivery, root + "/curl"));
  }
  // 20 bundles of 1,048,576 bytes make 20 MiB, so a best time of 0.1 s gives 200 MiB/s. The ratio
  // is ours over curl: 200 against 250 is 0.80x, just at the goal.
  const double mib = kBundles * static_cast<double>(kBundleBytes) / (1 << 20);
  const double oursRate = mib / ours, curlRate = mib / curl;
  const char* name = "cold update 20 x 1 MiB, verified";
  std::printf("%-40s ours %10.1f MiB/s  %-14s %10.1f MiB/s  ratio %.2fx (goal >= 0.8x)\n", name, oursRate, "curl (CLI)",
              curlRate, oursRate / curlRate);
  bench_results::Record(name, oursRate, "MiB/s", "curl (CLI)", curlRate, oursRate / curlRate);
  // The client gets empty options while the server still runs, then the server stops, and the
  // folder it serves goes last.
  engine::web::ConfigureClient({});
  server.Stop();
  fs::remove_all(root);
}

// The host's output up to the first LuaUpdate of a headless entry script,
// and the milliseconds it took from the start of the process.
double HostMillisToFirstUpdate(const std::string& args) {
  // Standard error is merged into the pipe, so the marker is found on whichever stream the host
  // prints it.
  const std::string command = std::string(TEMBRA_BINARY_DIR) + "/apps/tembra-host/tembra-host " + args + " 2>&1";
  const auto start = Clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start the host");
  char line[4096];
  double millis = -1;
  // Reading goes on to the end of the output after the marker, so the host can't block on a full
  // pipe and pclose finds it finished. Only the first marker sets the time.
  while (std::fgets(line, sizeof line, pipe)) {
    if (millis < 0 && std::string(line).find("[Bench] first LuaUpdate") != std::string::npos)
      millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  pclose(pipe);
  if (millis < 0) throw std::runtime_error("the host never reached LuaUpdate");
  return millis;
}

void WarmStart() {
  std::string root = (fs::temp_directory_path() / "tembra-bench-warm-XXXXXX").string();
  if (!::mkdtemp(root.data())) throw std::runtime_error("no temporary folder");
  std::string settings;
  if (!platform::ReadTextFile(std::string(TEMBRA_BINARY_DIR) + "/demo-settings.json", settings))
    throw std::runtime_error("no demo-settings.json: build the demo-content target");
  DevServerOptions o;
  // The ports really in use are read back from the server below and written into the settings.
  o.udpPort = 0;
  o.hotfixFolder = std::string(TEMBRA_BINARY_DIR) + "/demo-cdn";
  DevServer server(o);
  server.Start();
  const std::pair<std::string, int> ports[] = {{"DEV_HTTP_PORT", server.HttpPort()},       {"DEV_UDP_PORT", server.UdpPort()},
                                               {"DEV_HOTFIX_PORT_0", server.HotfixPort(0)}, {"DEV_HOTFIX_PORT_1", server.HotfixPort(1)},
                                               {"DEV_HOTFIX_PORT_2", server.HotfixPort(2)}};
  // Replaces every occurrence of each token. The search restarts from the front and still ends,
  // because the digits put in never contain a token.
  for (const auto& [token, port] : ports)
    for (size_t at; (at = settings.find(token)) != std::string::npos;) settings.replace(at, token.size(), std::to_string(port));
  Write(root + "/settings.json", settings);
  // The printed text must match what HostMillisToFirstUpdate looks for. Exiting at once ends the
  // process, and with it the pipe being read.
  Write(root + "/entry.lua",
        "function LuaUpdate() print('[Bench] first LuaUpdate') Host.ApplicationManager.Instance:Exit() end\n");
  // All runs get the same --data folder; a new one for each run would make every start cold.
  const std::string args = "--settings " + root + "/settings.json --content " + TEMBRA_BINARY_DIR + "/demo-content --data " +
                           root + "/data --entry " + root + "/entry.lua --seconds 20";
  HostMillisToFirstUpdate(args);  // the cold run fills the caches
  std::vector<double> runs;
  for (int i = 0; i < kRounds; ++i) runs.push_back(HostMillisToFirstUpdate(args));
  std::sort(runs.begin(), runs.end());
  // With five runs this is index 2: 310, 295, 400, 300 and 305 ms sort to a median of 305, and the
  // slow 400 has no effect.
  const double median = runs[runs.size() / 2];
  const char* name = "warm start to first LuaUpdate";
  std::printf("%-40s ours %10.1f ms  (median of %d, content cached, catalog up to date)\n", name, median, kRounds);
  bench_results::Record(name, median, "ms", "", std::nullopt, std::nullopt);
  server.Stop();
  fs::remove_all(root);
}

}  // namespace

// The first exception ends the program with status 1, so a failed cold update also skips the warm
// start.
int main() {
  // The request hook logs every address; the rows are what this program prints.
  platform::Logger::SetConsoleEnabled(false);
  try {
    ColdUpdate();
    WarmStart();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_content_update: %s\n", e.what());
    return 1;
  }
  return 0;
}
