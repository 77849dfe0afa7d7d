// Datagram request/reply on loopback: through the engine (post, send on the
// channel, receive, match by message id, outbox, release) against a raw Asio
// client (a connected socket, send and receive on the calling thread) talking
// to the same echo server. Reports the one-at-a-time round trip (median, and
// the latency the engine adds), the rate with 32 requests in flight, and where
// one request's time goes, hop by hop ("hops").
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_harness.h"
#include "netlib/network_client.h"
#include "netlib/udp_ctx.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr size_t kPayload = 64;
constexpr int kSerial = 5000;
constexpr int kWindow = 32;
constexpr int kPipelined = 40000;

using TimePoint = Clock::time_point;

// When the last datagram reached the echo server and when its answer left.
struct ServerStamps {
  std::atomic<int64_t> received{0}, answered{0};
};
int64_t Now() { return Clock::now().time_since_epoch().count(); }

// Answers every datagram with itself.
class EchoServer {
 public:
  EchoServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }
  ServerStamps& Stamps() { return stamps_; }

 private:
  void Run() {
    uint8_t buf[2048];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
      stamps_.received.store(Now());
      stamps_.answered.store(Now());
      if (n > 0) ::sendto(fd_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&peer), len);
    }
  }
  int fd_;
  uint16_t port_;
  ServerStamps stamps_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void PutId(std::vector<uint8_t>& d, uint64_t id) {
  for (int i = 0; i < 8; ++i) d[i] = static_cast<uint8_t>(id >> (8 * i));
}
uint64_t GetId(std::span<const uint8_t> d) {
  uint64_t id = 0;
  for (int i = 0; i < 8 && i < static_cast<int>(d.size()); ++i) id |= static_cast<uint64_t>(d[i]) << (8 * i);
  return id;
}

// The engine with its own transport, routed through its DnsCache to the server.
class EngineClient {
 public:
  explicit EngineClient(uint16_t port) : url_("udp://127.0.0.1:" + std::to_string(port)) {
    // The network thread parses the id of every datagram it matches: the moment it has the reply.
    client_.SetParseMessageId([this](NetLib::BufferBlock* b) {
      parsedAt_.store(Now());
      return b ? GetId(b->Valid()) : 0;
    });
    client_.LoadUriConfig(url_, nullptr);
    client_.Startup();
    for (int i = 0; i < kWindow; ++i) {
      auto& c = calls_.emplace_back(std::make_unique<Call>());
      c->bytes = std::make_shared<std::vector<uint8_t>>(kPayload, 0x5a);
      c->ctx.Url = url_;
      c->ctx.UserCtx = c.get();
      c->ctx.TimeoutMs = 5000;
      c->ctx.SetData(c->bytes);
    }
    // The first request waits for the channel to connect (the next one-second check).
    while (!Serial(1)) {
    }
  }
  ~EngineClient() { client_.Shutdown(); }

  // n requests one after another; false when one did not succeed. With hops,
  // each request's hops are stamped (see Hops).
  bool Serial(int n, std::vector<double>* latencies = nullptr, struct Hops* hops = nullptr,
              ServerStamps* server = nullptr);

  std::atomic<int64_t> parsedAt_{0};

  // n requests with kWindow in flight.
  void Pipelined(int n) {
    int sent = 0, done = 0;
    for (auto& c : calls_)
      if (sent < n) Send(*c), ++sent;
    while (done < n)
      client_.HandleUdpResponse([&](NetLib::UdpResponseCtx* r) {
        auto* call = r->ReqCtx ? static_cast<Call*>(r->ReqCtx->UserCtx) : nullptr;
        r->Release();
        if (!call) return;
        ++done;
        if (sent < n) Send(*call), ++sent;
      });
  }

 private:
  struct Call {
    NetLib::UdpRequestCtx ctx;
    std::shared_ptr<std::vector<uint8_t>> bytes;
  };
  void Send(Call& c) {
    c.ctx.MessageId = client_.GetMessageId();
    PutId(*c.bytes, c.ctx.MessageId);
    c.ctx.Send();
  }
  std::string url_;
  NetLib::NetworkClient client_;
  std::vector<std::unique_ptr<Call>> calls_;
};

// One request's hops: posted (or sent, raw) → at the server → answer sent →
// reply in the client's hands (matched on the network thread; received, raw) →
// drained on the main thread.
struct Hops {
  std::vector<double> toServer, atServer, back, toMain;
  void Add(int64_t start, int64_t received, int64_t answered, int64_t replied, int64_t drained) {
    auto us = [](int64_t d) { return static_cast<double>(d) / 1000.0; };
    toServer.push_back(us(received - start));
    atServer.push_back(us(answered - received));
    back.push_back(us(replied - answered));
    toMain.push_back(us(drained - replied));
  }
};

bool EngineClient::Serial(int n, std::vector<double>* latencies, Hops* hops, ServerStamps* server) {
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    Send(*calls_[0]);
    bool ok = false;
    for (bool got = false; !got;)
      client_.HandleUdpResponse([&](NetLib::UdpResponseCtx* r) {
        if (r->ReqCtx) got = true, ok = r->Rcode == NetLib::ResultCode::Succeeded;
        r->Release();
      });
    const auto end = Clock::now();
    if (!ok) return false;
    if (latencies) latencies->push_back(std::chrono::duration<double, std::micro>(end - start).count());
    if (hops && server)
      hops->Add(start.time_since_epoch().count(), server->received.load(), server->answered.load(), parsedAt_.load(),
                end.time_since_epoch().count());
  }
  return true;
}

// The baseline: a connected Asio socket used from the calling thread.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::address_v4::loopback(), port});
    out_.assign(kPayload, 0x5a);
  }
  void Serial(int n, std::vector<double>* latencies = nullptr, Hops* hops = nullptr, ServerStamps* server = nullptr) {
    uint8_t in[2048];
    for (int i = 0; i < n; ++i) {
      auto start = Clock::now();
      PutId(out_, ++id_);
      socket_.send(asio::buffer(out_));
      while (GetId({in, socket_.receive(asio::buffer(in))}) != id_) {
      }
      const auto end = Clock::now();
      if (latencies) latencies->push_back(std::chrono::duration<double, std::micro>(end - start).count());
      if (hops && server)
        hops->Add(start.time_since_epoch().count(), server->received.load(), server->answered.load(),
                  end.time_since_epoch().count(), end.time_since_epoch().count());
    }
  }
  void Pipelined(int n) {
    uint8_t in[2048];
    int sent = 0;
    for (; sent < kWindow && sent < n; ++sent) PutId(out_, ++id_), socket_.send(asio::buffer(out_));
    for (int done = 0; done < n; ++done) {
      socket_.receive(asio::buffer(in));
      if (sent < n) PutId(out_, ++id_), socket_.send(asio::buffer(out_)), ++sent;
    }
  }

 private:
  asio::io_context io_;
  asio::ip::udp::socket socket_;
  std::vector<uint8_t> out_;
  uint64_t id_ = 0;
};

}  // namespace

void PrintSpread(const char* what, const std::vector<double>& v) {
  std::printf("  %-58s median %7.1f us  p99 %7.1f us\n", what, netbench::Percentile(v, 0.5),
              netbench::Percentile(v, 0.99));
}

// Where one request's time goes, through the engine and raw.
void PrintHops(EngineClient& engine, RawClient& raw, EchoServer& server) {
  const int requests = 3000;
  Hops ours, base;
  engine.Serial(requests, nullptr, &ours, &server.Stamps());
  raw.Serial(requests, nullptr, &base, &server.Stamps());
  std::printf("Hops of a udp request, 1 in flight (%d requests)\n", requests);
  PrintSpread("engine: post -> at the server (network thread wake-up, send)", ours.toServer);
  PrintSpread("engine: answer sent -> matched on the network thread", ours.back);
  PrintSpread("engine: matched -> drained on main (finish, outbox)", ours.toMain);
  PrintSpread("raw: send -> at the server", base.toServer);
  PrintSpread("raw: answer sent -> received by the client", base.back);
}

// Arguments name the parts to run ("rtt", "rate", "hops"); none runs all.
int main(int argc, char** argv) {
  auto wanted = [&](const char* part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]) == part) return true;
    return false;
  };
  EchoServer server;
  EngineClient engine(server.Port());
  RawClient raw(server.Port());
  engine.Serial(500);
  raw.Serial(500);
  if (wanted("hops")) PrintHops(engine, raw, server);
  if (wanted("rtt")) {
    std::vector<double> oursLat, rawLat;
    for (int round = 0; round < 3; ++round) {
      engine.Serial(kSerial / 3, &oursLat);
      raw.Serial(kSerial / 3, &rawLat);
    }
    const double oursMedian = netbench::Percentile(oursLat, 0.5);
    const double rawMedian = netbench::Percentile(rawLat, 0.5);
    netbench::ReportCost("udp round trip, median", oursMedian, "raw asio client", rawMedian, "us");
    netbench::ReportCost("udp round trip, p99", netbench::Percentile(oursLat, 0.99), "raw asio client",
                         netbench::Percentile(rawLat, 0.99), "us");
    std::printf("%-40s %8.2f us\n", "latency added by the engine (median)", oursMedian - rawMedian);
    bench_results::RecordValue("latency added by the engine (median)", oursMedian - rawMedian, "us");
  }
  if (wanted("rate")) {
    auto best = netbench::Compare(3, [&] { engine.Pipelined(kPipelined); }, [&] { raw.Pipelined(kPipelined); });
    netbench::ReportRate("udp request/reply rate, 32 in flight", kPipelined / best.ours / 1000.0, "raw asio client",
                         kPipelined / best.baseline / 1000.0, "k/s");
  }
  return 0;
}
