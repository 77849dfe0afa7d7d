// Content updates through the real host (its frame loop paced at 60 fps)
// from loopback delivery servers on Python's http.server, against curl's
// command-line tool on the same servers:
//   - 20 x 1 MiB cold, every bundle checked: the host's download against
//     curl --parallel --parallel-max 4 followed by sha256sum of the files;
//   - 1,000 x 4 KiB the same way;
//   - one hung host of three (accepts, never answers): the whole update
//     against the same update with three healthy hosts, within two stall
//     timeouts of it;
//   - a throttled link (40 KB/s, with pauses shorter than the stall timeout):
//     an 8 MiB bundle, its rate against curl's on an identical server.
// The host's times come from the timestamps of its own log lines.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_results.h"
#include "dev_server.h"
#include "platform/files.h"
#include "platform/log.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kBinary = TEMBRA_BINARY_DIR;
const std::string kSource = TEMBRA_SOURCE_DIR;
constexpr double kStallSeconds = 5;  // the catalog's default stall timeout

void Write(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  if (!platform::WriteFileAtomic(path, bytes)) throw std::runtime_error("cannot write " + path);
}

std::string Read(const std::string& path) {
  std::string text;
  if (!platform::ReadTextFile(path, text)) throw std::runtime_error("cannot read " + path);
  return text;
}

int Run(const std::string& command) { return std::system(command.c_str()); }

// A delivery server process; its port is the first line it prints.
struct Server {
  pid_t pid = -1;
  int port = 0;

  explicit Server(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("no pipe");
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>("python3"));
      const std::string script = kSource + "/bench/content/delivery_server.py";
      argv.push_back(const_cast<char*>(script.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    char line[32] = {};
    size_t n = 0;
    while (n < sizeof line - 1 && ::read(out[0], line + n, 1) == 1 && line[n] != '\n') ++n;
    ::close(out[0]);
    port = std::atoi(line);
    if (port <= 0) throw std::runtime_error("the delivery server did not start (python3)");
  }
  ~Server() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Packaged content and its delivery folder: the demo's own content plus
// `count` remote bundles of `bytes` each, labelled Default (so start-up
// fetches them), signed with the demo key. The catalog on the delivery
// servers is the packaged one: the check finds it current and the download
// fetches every remote bundle.
void BuildContent(const std::string& root, int count, size_t bytes) {
  fs::copy(kSource + "/demo/content", root + "/source", fs::copy_options::recursive);
  std::mt19937 noise(7);
  std::string groups;
  for (int i = 0; i < count; ++i) {
    std::string data(bytes, '\0');
    for (auto& c : data) c = static_cast<char>(noise());
    const std::string name = "bench" + std::to_string(i);
    Write(root + "/source/bench/" + name + ".bin", data);
    groups += R"(, {"name": ")" + name + R"(", "remote": true, "assets": [{"key": "Assets/Bench/)" + name +
              R"(.bin", "file": "bench/)" + name + R"(.bin", "type": "bytes", "labels": ["Default"]}]})";
  }
  std::string description = Read(kSource + "/demo/content-build.json");
  const size_t end = description.rfind(']');
  description.insert(end, groups);
  Write(root + "/build.json", description);
  const std::string command = kBinary + "/apps/tembra-content/tembra-content --settings " + kBinary + "/demo-settings.json --source " +
                              root + "/source --build " + root + "/build.json --out " + root + "/out --cdn " + root +
                              "/www/hotfix --sign-key " + kBinary + "/demo-signing.pem --sequence 1 --sequence-file " + root +
                              "/sequence > /dev/null";
  if (Run(command) != 0) throw std::runtime_error("cannot build the benchmark content");
}

std::vector<std::string> Bundles(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(root + "/www/hotfix/2.7.5"))
    if (e.path().extension() == ".zip") out.push_back(e.path().filename().string());
  return out;
}

// Seconds of the day of a log line's "HH:MM:SS.mmm" prefix; < 0 when none.
double Stamp(const std::string& line) {
  int h, m, s, ms;
  if (std::sscanf(line.c_str(), "%2d:%2d:%2d.%3d", &h, &m, &s, &ms) != 4) return -1;
  return h * 3600.0 + m * 60.0 + s + ms / 1000.0;
}

struct HostRun {
  double update = -1;    // first catalog check to the download's success
  double download = -1;  // the download's size report to its success
};

// One cold start of the host with its delivery hosts at `hosts`.
HostRun RunHost(const std::string& root, const std::vector<int>& hosts, const DevServer& services, int round) {
  std::string settings = Read(kBinary + "/demo-settings.json");
  const std::pair<std::string, int> ports[] = {{"DEV_HTTP_PORT", services.HttpPort()}, {"DEV_UDP_PORT", services.UdpPort()},
                                               {"DEV_HOTFIX_PORT_0", hosts[0]},        {"DEV_HOTFIX_PORT_1", hosts[1]},
                                               {"DEV_HOTFIX_PORT_2", hosts[2]}};
  for (const auto& [token, port] : ports)
    for (size_t at; (at = settings.find(token)) != std::string::npos;) settings.replace(at, token.size(), std::to_string(port));
  Write(root + "/settings.json", settings);
  Write(root + "/entry.lua", "function LuaUpdate() Host.ApplicationManager.Instance:Exit() end\n");
  const std::string data = root + "/data" + std::to_string(round);
  const std::string command = kBinary + "/apps/tembra-host/tembra-host --settings " + root + "/settings.json --content " + root +
                              "/out --data " + data + " --entry " + root + "/entry.lua --seconds 600 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start the host");
  char buffer[8192];
  double checked = -1, sized = -1, done = -1;
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    const std::string line = buffer;
    if (checked < 0 && line.find("AddressableManager Check Catalog (1/3)") != std::string::npos) checked = Stamp(line);
    if (line.find("AddressableManager download type:") != std::string::npos) sized = Stamp(line);
    if (done < 0 && line.find("AddressableManager download success") != std::string::npos) done = Stamp(line);
  }
  pclose(pipe);
  fs::remove_all(data);
  if (checked < 0 || sized < 0 || done < 0) throw std::runtime_error("the host's update did not succeed");
  return {done - checked, done - sized};
}

// curl fetching every bundle four at a time, then sha256sum of them all.
double CurlSeconds(const std::string& url, const std::vector<std::string>& files, const std::string& into) {
  fs::create_directories(into);
  std::string command = "cd " + into + " && curl -s --no-progress-meter --fail --parallel --parallel-max 4";
  for (const auto& f : files) command += " -o " + f + " " + url + "/hotfix/2.7.5/" + f;
  command += " && sha256sum *.zip > /dev/null";
  const auto start = Clock::now();
  const int status = Run(command);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fs::remove_all(into);
  if (status != 0) throw std::runtime_error("curl or sha256sum failed (scripts/setup.sh installs curl)");
  return seconds;
}

std::string NewRoot(const char* name) {
  std::string root = (fs::temp_directory_path() / (std::string("tembra-bench-") + name + "-XXXXXX")).string();
  if (!::mkdtemp(root.data())) throw std::runtime_error("no temporary folder");
  return root;
}

// Cold downloads of many bundles, best of `rounds` on each side.
void ColdDownload(const char* name, int count, size_t bytes, double goal, int rounds) {
  const std::string root = NewRoot("delivery");
  BuildContent(root, count, bytes);
  DevServerOptions o;
  o.udpPort = 0;
  DevServer services(o);
  services.Start();
  Server www({"static", root + "/www"});
  const auto files = Bundles(root);
  double ours = 1e9, curl = 1e9;
  for (int i = 0; i < rounds; ++i) {
    ours = std::min(ours, RunHost(root, {www.port, www.port, www.port}, services, i).download);
    curl = std::min(curl, CurlSeconds(www.Url(), files, root + "/curl"));
  }
  std::printf("%-44s ours %8.3f s  %-26s %8.3f s  ratio %.2fx (goal >= %.1fx)\n", name, ours, "curl -Z 4 + sha256sum", curl,
              curl / ours, goal);
  bench_results::Record(name, ours, "s", "curl --parallel-max 4 + sha256sum", curl, curl / ours);
  services.Stop();
  fs::remove_all(root);
}

// The whole update with host 0 of three hung, against three healthy hosts.
void HungHost() {
  const std::string root = NewRoot("hung");
  BuildContent(root, 20, 1u << 20);
  DevServerOptions o;
  o.udpPort = 0;
  DevServer services(o);
  services.Start();
  Server www({"static", root + "/www"});
  Server hung({"hang"});
  double healthy = 1e9, withHung = 1e9;
  for (int i = 0; i < 2; ++i) {
    healthy = std::min(healthy, RunHost(root, {www.port, www.port, www.port}, services, 2 * i).update);
    withHung = std::min(withHung, RunHost(root, {hung.port, www.port, www.port}, services, 2 * i + 1).update);
  }
  const double extra = withHung - healthy;
  const char* name = "update with 1 hung host of 3 (20 x 1 MiB)";
  std::printf("%-44s ours %8.3f s  %-26s %8.3f s  extra %.2f stall timeouts (goal <= 2)\n", name, withHung, "three healthy hosts",
              healthy, extra / kStallSeconds);
  bench_results::Record(name, withHung, "s", "three healthy hosts", healthy, healthy / withHung);
  bench_results::Record("hung host: extra time in stall timeouts", extra / kStallSeconds, "stall timeouts", "", std::nullopt,
                        std::nullopt);
  services.Stop();
  fs::remove_all(root);
}

// An 8 MiB bundle over a link of 40 KB/s that pauses half a second after
// every two seconds of sending; curl runs at the same time on a server of
// its own with the same link.
void ThrottledLink() {
  const std::string root = NewRoot("throttled");
  BuildContent(root, 1, 8u << 20);
  DevServerOptions o;
  o.udpPort = 0;
  DevServer services(o);
  services.Start();
  Server forHost({"throttled", root + "/www", "40000", "0.5"});
  Server forCurl({"throttled", root + "/www", "40000", "0.5"});
  std::string big;
  for (const auto& f : Bundles(root))
    if (fs::file_size(root + "/www/hotfix/2.7.5/" + f) > (1u << 20)) big = f;
  const double bytes = static_cast<double>(fs::file_size(root + "/www/hotfix/2.7.5/" + big));
  double curl = 0;
  std::thread curlRun([&] { curl = CurlSeconds(forCurl.Url(), {big}, root + "/curl"); });
  const HostRun ours = RunHost(root, {forHost.port, forHost.port, forHost.port}, services, 0);
  curlRun.join();
  const double oursRate = bytes / ours.download, curlRate = bytes / curl;
  const char* name = "8 MiB over a 40 KB/s link with pauses";
  std::printf("%-44s ours %8.1f KB/s  %-23s %8.1f KB/s  ratio %.2fx (goal >= 0.9x)\n", name, oursRate / 1000, "curl, same link",
              curlRate / 1000, oursRate / curlRate);
  bench_results::Record(name, oursRate / 1000, "KB/s", "curl on the same link", curlRate / 1000, oursRate / curlRate);
  services.Stop();
  fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  platform::Logger::SetConsoleEnabled(false);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it is measured: the throttled link takes minutes
  const std::string only = argc > 1 ? argv[1] : "";
  try {
    if (only.empty() || only == "cold") ColdDownload("cold download 20 x 1 MiB, verified", 20, 1u << 20, 1.0, 3);
    if (only.empty() || only == "small") ColdDownload("cold download 1,000 x 4 KiB, verified", 1000, 4096, 0.5, 2);
    if (only.empty() || only == "hung") HungHost();
    if (only.empty() || only == "throttled") ThrottledLink();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_delivery: %s\n", e.what());
    return 1;
  }
  return 0;
}
