// tembra-devserver: the loopback development server of the demo and the tests.
// Prints the ports it bound, then serves until SIGTERM/SIGINT or --seconds.
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <filesystem>
#include <cstdio>
#include <string>

#include "dev_server.h"
#include "platform/settings.h"
#include "support/test_ca.h"

namespace {

// Set from the signal handler, so only an atomic flag: main polls it.
std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop.store(true); }

constexpr const char* kUsage =
    "usage: tembra-devserver [--settings FILE] [--http-port N] [--https-port N] [--udp-port N]\n"
    "                        [--secret TEXT] [--key-id N] [--sign-header NAME] [--content DIR]\n"
    "                        [--uploads DIR] [--seconds S] [--ca-out FILE] [--cert-name NAME]\n"
    "Serves on 127.0.0.1 only and prints the ports it bound; a port of 0 takes a free one. HTTP listens\n"
    "on a free port unless given; HTTPS and UDP only when given. Runs until SIGTERM or SIGINT, or for S seconds.\n"
    "  --settings FILE     read the demo account (dev_server.secret, key_id, sign_header) from a settings file\n"
    "  --http-port N       the HTTP listener\n"
    "  --https-port N      the HTTPS listener, with a certificate from the test authority\n"
    "  --udp-port N        the datagram listener\n"
    "  --secret TEXT, --key-id N, --sign-header NAME   the account that signs requests\n"
    "  --content DIR       the folder served under /files/\n"
    "  --uploads DIR       where uploads are stored\n"
    "  --ca-out FILE       write the test authority's certificate here\n"
    "  --cert-name NAME    the host name of the HTTPS certificate (default localhost)\n"
    "  --help              print this text\n";

bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  DevServerOptions o;
  double seconds = 0;
  std::string caOut;
  std::string certName = "localhost";
  if (AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr, "tembra-devserver: %s needs a value\n", argv[argc - 1]);
    return 2;
  }
  auto port = [](const std::string& v) {
    int p = std::stoi(v);
    if (p < -1 || p > 65535) throw std::out_of_range("port");
    return p;
  };
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    try {
      if (a == "--settings") {
        // The demo account's secret comes from the same settings file the host reads.
        // A mistyped value is refused, never served as its default.
        platform::Settings s = platform::Settings::LoadFile(v);
        o.secret = s.OptionalString("dev_server.secret").value_or(o.secret);
        o.keyId = s.OptionalInt("dev_server.key_id").value_or(o.keyId);
        o.signHeader = s.OptionalString("dev_server.sign_header").value_or(o.signHeader);
        if (o.signHeader.empty()) s.Refuse("dev_server.sign_header", "must name a header");
      } else if (a == "--http-port") o.httpPort = port(v);
      else if (a == "--https-port") o.httpsPort = port(v);
      else if (a == "--udp-port") o.udpPort = port(v);
      else if (a == "--secret") o.secret = v;
      else if (a == "--key-id") o.keyId = std::stoll(v);
      else if (a == "--sign-header") o.signHeader = v;
      else if (a == "--content") o.contentFolder = v;
      else if (a == "--uploads") o.uploadFolder = v;
      else if (a == "--seconds") seconds = std::stod(v);
      else if (a == "--ca-out") caOut = v;
      else if (a == "--cert-name") certName = v;
      else {
        std::fprintf(stderr, "tembra-devserver: unknown option %s\n", a.c_str());
        return 2;
      }
    } catch (const platform::SettingsError& e) {
      std::fprintf(stderr, "tembra-devserver: %s\n", e.what());
      return 2;
    } catch (const std::exception&) {
      std::fprintf(stderr, "tembra-devserver: bad value for %s\n", a.c_str());
      return 2;
    }
  }
  if (o.httpsPort >= 0) {
    tembra::test::TestCertificate cert = tembra::test::TestCa::Shared().Issue({certName, "127.0.0.1"});
    o.certFile = cert.certFile;
    o.keyFile = cert.keyFile;
    if (!caOut.empty()) std::filesystem::copy_file(tembra::test::TestCa::Shared().CaFile(), caOut, std::filesystem::copy_options::overwrite_existing);
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  DevServer server(o);
  try {
    server.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tembra-devserver: %s\n", e.what());
    return 1;
  }
  std::printf("tembra-devserver: http %s:%d\n", o.bind.c_str(), server.HttpPort());
  if (o.httpsPort >= 0) std::printf("tembra-devserver: https %s:%d\n", o.bind.c_str(), server.HttpsPort());
  if (o.udpPort >= 0) std::printf("tembra-devserver: udp %s:%d\n", o.bind.c_str(), server.UdpPort());
  std::fflush(stdout);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  while (!g_stop.load() && (seconds <= 0 || std::chrono::steady_clock::now() < deadline))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.Stop();
  std::printf("tembra-devserver: stopped\n");
  return 0;
}
