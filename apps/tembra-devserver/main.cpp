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

// Storing to the flag is all the handler does, because printing or joining threads is not allowed
// in a signal handler. The wait loop in main sees the flag and calls Stop on the main thread.
void OnSignal(int) { g_stop.store(true); }

// Written by hand beside the option chain in main, so an option added or changed there must be
// changed here too.
constexpr const char* kUsage =
    "usage: tembra-devserver [--settings FILE] [--http-port N] [--https-port N] [--udp-port N]\n"
    "                        [--secret TEXT] [--key-id N] [--sign-header NAME] [--content DIR]\n"
    "                        [--uploads DIR] [--codes DIR] [--seconds S] [--ca-out FILE] [--cert-name NAME]\n"
    "                        [--hotfix DIR] [--hotfix-ports A,B,C] [--hotfix-fault HOST:MODE]\n"
    "                        [--bi-fault MODE]\n"
    "Serves on 127.0.0.1 only and prints the ports it bound; a port of 0 takes a free one. HTTP listens\n"
    "on a free port unless given; HTTPS and UDP only when given. Runs until SIGTERM or SIGINT, or for S seconds.\n"
    "  --settings FILE     read the demo account (dev_server.secret, key_id, sign_header) from a settings file\n"
    "  --http-port N       the HTTP listener\n"
    "  --https-port N      the HTTPS listener, with a certificate from the test authority\n"
    "  --udp-port N        the datagram listener\n"
    "  --secret TEXT, --key-id N, --sign-header NAME   the account that signs requests\n"
    "  --content DIR       the folder served under /files/\n"
    "  --uploads DIR       where uploads are stored\n"
    "  --codes DIR         the developer file server's packed script sets: GET and PUT of\n"
    "                      /packages1/Tembra/Codes/<dir>/Lua.zip (and Lua.zip.sig) in DIR/<dir>/\n"
    "  --ca-out FILE       write the test authority's certificate here\n"
    "  --cert-name NAME    the host name of the HTTPS certificate (default localhost)\n"
    "  --hotfix DIR        serve the delivery folders in DIR (DIR/<version>/...) under /hotfix and\n"
    "                      /hotfix/local on three delivery hosts, each on a port of its own\n"
    "  --hotfix-ports A,B,C  the delivery hosts' ports (default: free ones)\n"
    "  --hotfix-fault HOST:MODE  make delivery host 0, 1 or 2 answer 404, 500, stall, reset\n"
    "                      (half a body, then the connection closes), corrupt (one byte changed),\n"
    "                      slow (each answer 50 ms late), hang (accept, never answer),\n"
    "                      rate:BYTES_PER_S (a throttled link) or cut:BYTES (every answer\n"
    "                      dropped after so many body bytes)\n"
    "  --bi-fault MODE     the data-and-BI service (/dotJSON) answers: none, fail (500, nothing kept), refuse (400, nothing kept),\n"
    "                      stall (kept, no answer) or drop (kept, the connection closed mid-answer);\n"
    "                      GET /dotJSON/batches lists what it kept, each batch once\n"
    "  --help              print this text\n";

// "A,B,C": three ports.
void ParseHotfixPorts(const std::string& v, int (&ports)[3], int (*port)(const std::string&)) {
  // Cuts one field per pass and hands it to the port parser. Ports already stored stay stored when
  // a later field throws.
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t comma = v.find(',', start);
    // The first two fields must be followed by a comma and the third must not: "1,2" throws on the
    // second pass, "1,2,3,4" on the third.
    if ((i < 2) != (comma != std::string::npos)) throw std::invalid_argument("ports");
    ports[i] = port(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // ParsePort lets -1 through as "off" for other listeners, but a single delivery host has no
    // off state.
    if (ports[i] < 0) throw std::out_of_range("port");
    // After the third field comma is npos and this wraps to 0, which does no harm because the loop
    // ends there.
    start = comma + 1;
  }
}

// "HOST:MODE" with HOST 0, 1 or 2.
void ParseFault(const std::string& v, HotfixFaultPlan (&faults)[3]) {
  // The length test comes first so that both index reads are in range and the mode has at least
  // one character.
  if (v.size() < 3 || v[1] != ':' || v[0] < '0' || v[0] > '2') throw std::invalid_argument("fault");
  // Only the first colon is consumed: "2:rate:1000" passes "rate:1000" on and fills faults[2].
  // Repeating the option for other hosts therefore adds to the plan.
  if (!ParseHotfixFault(v.substr(2), faults[v[0] - '0'])) throw std::invalid_argument("fault");
}

// Throws on text that is not a number, on trailing characters and on values outside -1 to 65535.
// In "80x" stoi reads two characters of three, so used differs from the size.
int ParsePort(const std::string& v) {
  size_t used = 0;
  int p = std::stoi(v, &used);
  if (used != v.size() || p < -1 || p > 65535) throw std::out_of_range("port");
  return p;
}

// Runs before the pairing check in main, since a lone --help would otherwise be refused as an
// option with no value.
bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

}  // namespace

// Exit codes: 0 after help or a normal stop, 2 for a bad command line, 1 when the server cannot
// start.
int main(int argc, char** argv) {
  DevServerOptions o;
  double seconds = 0;
  std::string caOut;
  std::string certName = "localhost";
  BiFault biFault = BiFault::None;
  if (AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Options come in name and value pairs after the program name, so a complete command line has an
  // odd argc.
  if (argc % 2 == 0) {
    std::fprintf(stderr, "tembra-devserver: %s needs a value\n", argv[argc - 1]);
    return 2;
  }
  auto port = ParsePort;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    try {
      if (a == "--settings") {
        // The demo account's secret comes from the same settings file the host reads.
        // A mistyped value is refused, never served as its default.
        platform::Settings s = platform::Settings::LoadFile(v);
        // Options apply from left to right. A key in the file replaces an earlier --secret, a key
        // absent from it keeps that value, and a later --secret wins over both.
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
      else if (a == "--codes") o.codesFolder = v;
      else if (a == "--seconds") seconds = std::stod(v);
      else if (a == "--ca-out") caOut = v;
      else if (a == "--cert-name") certName = v;
      else if (a == "--hotfix") o.hotfixFolder = v;
      else if (a == "--hotfix-ports") ParseHotfixPorts(v, o.hotfixPorts, ParsePort);
      else if (a == "--hotfix-fault") ParseFault(v, o.hotfixFaults);
      else if (a == "--bi-fault") {
        // The parser reports failure by its result; throwing leads to the same "bad value" message
        // as the numeric options.
        if (!ParseBiFault(v, biFault)) throw std::invalid_argument("bi fault");
      }
      else {
        std::fprintf(stderr, "tembra-devserver: unknown option %s\n", a.c_str());
        return 2;
      }
    } catch (const platform::SettingsError& e) {
      // Handled apart from other exceptions so that the settings error's own text is printed, not
      // just the option's name.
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
    // Without overwrite_existing, a second run with the same --ca-out path would throw.
    if (!caOut.empty()) std::filesystem::copy_file(tembra::test::TestCa::Shared().CaFile(), caOut, std::filesystem::copy_options::overwrite_existing);
  }
  // Installed before Start, so a signal during startup is remembered and the wait loop ends at its
  // first test.
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  DevServer server(o);
  // Set before Start so that the first request already meets the chosen fault.
  server.Bi().SetFault(biFault);
  try {
    server.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tembra-devserver: %s\n", e.what());
    return 1;
  }
  // Ports are read back from the server after Start, as a requested 0 has been replaced by the
  // port actually bound.
  std::printf("tembra-devserver: http %s:%d\n", o.bind.c_str(), server.HttpPort());
  if (o.httpsPort >= 0) std::printf("tembra-devserver: https %s:%d\n", o.bind.c_str(), server.HttpsPort());
  if (o.udpPort >= 0) std::printf("tembra-devserver: udp %s:%d\n", o.bind.c_str(), server.UdpPort());
  if (!o.hotfixFolder.empty())
    for (int host = 0; host < 3; ++host)
      std::printf("tembra-devserver: hotfix %d %s:%d\n", host, o.bind.c_str(), server.HotfixPort(host));
  // Output to a pipe is block buffered, so without the flush a program waiting for these lines
  // could see nothing until exit.
  std::fflush(stdout);
  // Fractions count: 1.5 gives 1500 ms. The steady clock keeps the run length unaffected by
  // changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  // With seconds at 0 or below the deadline is ignored and only a signal ends the loop. Either end
  // is noticed within about 50 ms.
  while (!g_stop.load() && (seconds <= 0 || std::chrono::steady_clock::now() < deadline))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.Stop();
  std::printf("tembra-devserver: stopped\n");
  return 0;
}
