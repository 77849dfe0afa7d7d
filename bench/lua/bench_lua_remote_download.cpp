// Peak resident memory of LuaRemoteHelper.DownloadLuaCode fetching a 64 MB
// script set (64 files of 1 MB that do not compress) over HTTPS from the
// development server's file server and unpacking it, against curl's
// command-line tool fetching the same archive to a file. Each side runs in a
// child process of its own, forked or executed before this process loads
// anything large (the server runs here and reads the archive per request);
// the kernel's account of the finished child gives its peak. A child that
// only sets up the host's engine and web client and exits shows what the
// download itself adds.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_results.h"
#include "content/zip_helper.h"
#include "dev_server.h"
#include "engine/frame_loop.h"
#include "engine/web/web_request.h"
#include "engine/world.h"
#include "lua/remote/lua_remote_helper.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/path_helper.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "support/test_ca.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 64;
constexpr size_t kFileBytes = 1 << 20;

void MakeSet(const fs::path& source, const fs::path& archive) {
  std::mt19937_64 random(11);
  for (int i = 0; i < kFiles; ++i) {
    std::string bytes(kFileBytes, '\0');
    for (size_t at = 0; at < bytes.size(); at += 8) {
      const uint64_t word = random();
      std::memcpy(bytes.data() + at, &word, 8);
    }
    fs::create_directories(source / "game");
    if (!platform::WriteFileAtomic((source / "game" / ("part" + std::to_string(i) + ".lua")).string(), bytes))
      throw std::runtime_error("cannot write the set");
  }
  fs::create_directories(archive.parent_path());
  ZipHelper::CreateZip(source.string(), archive.string());
}

double WaitPeakMiB(pid_t child, const char* what) {
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(std::string("failed: ") + what);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB
}

// The host's side in a child: settings of a test build that takes unsigned
// sets, the web client trusting the test authority, one engine world. With
// an empty `url` it stops there.
int RunHost(const fs::path& data, const std::string& caFile, const std::string& url) {
  platform::Logger::SetConsoleEnabled(std::getenv("BENCH_VERBOSE") != nullptr);
  fs::create_directories(data);
  std::string text;
  if (!platform::ReadTextFile(std::string(TEMBRA_SOURCE_DIR) + "/demo/settings.json", text)) return 1;
  text.replace(text.find('{'), 1, "{\"IS_TEST_MODE\": true, \"lua_remote\": {\"allow_unsigned\": true},");
  platform::Settings::Install(platform::Settings::FromJson(text));
  platform::SetWritableDataFolder(data.string());
  platform::net::HttpClientOptions client;
  client.extraCaFile = caFile;
  engine::web::ConfigureClient(client);
  engine::World world;
  engine::FrameLoop loop(world);
  if (!url.empty()) {
    LuaRemoteHelper::Instance()->DownloadLuaCode(url);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (LuaRemoteHelper::Instance()->HasRoutines() && std::chrono::steady_clock::now() < end) {
      loop.RunFrame(0.016f);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(data / "Lua")) files += e.is_regular_file() ? 1 : 0;
    if (files != kFiles) return 1;
  }
  world.DestroyAll();
  engine::web::ConfigureClient({});
  return 0;
}

// Forks the host's side; it waits for the server's port on a pipe.
pid_t ForkHost(const fs::path& data, const std::string& caFile, bool download, int& portWriter) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[1]);
    int port = 0;
    if (::read(pipeFds[0], &port, sizeof port) != sizeof port) ::_exit(1);
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/packages1/Tembra/Codes/big/";
    ::_exit(RunHost(data, caFile, download ? url : ""));
  }
  ::close(pipeFds[0]);
  portWriter = pipeFds[1];
  return child;
}

double PeakOfCurl(const std::string& url, const std::string& caFile, const fs::path& out) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execlp("curl", "curl", "-s", "-f", "--cacert", caFile.c_str(), "-o", out.c_str(), url.c_str(), nullptr);
    ::_exit(1);
  }
  return WaitPeakMiB(child, "curl");
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("tembra-bench-remote-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path archive = root / "codes" / "big" / "Lua.zip";
  MakeSet(root / "src", archive);
  auto cert = tembra::test::TestCa::Shared().Issue({"127.0.0.1"});
  const std::string caFile = tembra::test::TestCa::Shared().CaFile();

  // Both host children are forked before the server starts its threads and reads the archive.
  int idlePort = -1, downloadPort = -1;
  const pid_t idle = ForkHost(root / "idle-data", caFile, false, idlePort);
  const pid_t download = ForkHost(root / "data", caFile, true, downloadPort);
  DevServerOptions options;
  options.httpsPort = 0;
  options.certFile = cert.certFile;
  options.keyFile = cert.keyFile;
  options.codesFolder = (root / "codes").string();
  DevServer server(options);
  server.Start();
  const int port = server.HttpsPort();
  if (::write(idlePort, &port, sizeof port) != sizeof port || ::write(downloadPort, &port, sizeof port) != sizeof port)
    throw std::runtime_error("cannot hand the port over");
  const double idlePeak = WaitPeakMiB(idle, "the idle host");
  const double ours = WaitPeakMiB(download, "DownloadLuaCode");
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/packages1/Tembra/Codes/big/Lua.zip";
  const double curl = PeakOfCurl(url, caFile, root / "curl.zip");
  if (fs::file_size(root / "curl.zip") != fs::file_size(archive)) throw std::runtime_error("curl fetched another size");

  std::printf("script set: %d files, archive %ju bytes\n", kFiles, static_cast<uintmax_t>(fs::file_size(archive)));
  std::printf("%-38s ours %7.1f MiB  %-10s %7.1f MiB  ratio %.2fx (peak resident memory; the host alone: %.1f MiB)\n",
              "DownloadLuaCode of a 64 MB set", ours, "curl (CLI)", curl, curl / ours, idlePeak);
  bench_results::RecordCost("DownloadLuaCode of a 64 MB set", ours, "curl (CLI)", curl, "MiB");
  bench_results::RecordValue("host with engine and web client, no download", idlePeak, "MiB");
  fs::remove_all(root);
  return 0;
}
