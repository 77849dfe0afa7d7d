// The health checks of the network client: pings, the ping-check message, the
// channel status check and the connection restart after a network change.
#include "netlib/health_check.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "netlib/http_request.h"
#include "netlib/network_client.h"
#include "netlib/network_watch.h"
#include "platform/log.h"

namespace NetLib {
namespace {
using Quolari::List::SlistLinker;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](unsigned char a, unsigned char b) {
           return std::tolower(a) == std::tolower(b);
         });
}
}  // namespace

// HttpPingCheck and the ping contexts -------------------------------------------------

bool HttpPingCheck::Notify() {
  NetworkClient* c = NetworkClient::Current();
  if (!c) return false;
  c->Notify(this);
  return true;
}

bool HttpPingCheck::Passes(const platform::net::IpAddress& ip) const noexcept {
  switch (State) {
    case StateAll: return true;
    case StateIpv4: return ip.IsV4();
    case StateIpv6: return ip.IsV6();
    default: return false;
  }
}

PingRequestCtx* PingContextPool::Take(const std::string& url, const std::string& method) {
  PingRequestCtx* ctx = nullptr;
  if (free_.empty()) {
    all_.push_back(std::make_unique<PingRequestCtx>());
    ctx = all_.back().get();
  } else {
    ctx = free_.back();
    free_.pop_back();
  }
  ctx->MessageId = 0;
  ctx->Url = url;
  ctx->Method = method;
  ctx->MaxRetry = 0;
  ctx->TimeoutMs = PingRequestCtx::PingTimeoutMs;
  return ctx;
}

// Pings ------------------------------------------------------------------------------------

void NetworkClient::SetPingUrl(const std::string& url, const std::string& method) {
  if (StartsWithNoCase(url, "udp://")) return;  // datagram channels are not pinged over HTTP
  ChannelInfo* info = DnsCacher.TryAddChannel(url, nullptr);
  if (!info) {
    platform::Logger::Write(platform::LogType::Warning, "[NetworkClient] ping URL ignored, not a URL: " + url);
    return;
  }
  info->Pings.push_back({url, method});
  if (info->Pings.size() != 1) return;
  // The first ping URL of a key checks each base address at once: its known
  // addresses now, the others as soon as its host has been resolved. Never by
  // name: a lookup that does not answer would hold up every transfer.
  for (auto& [host, configs] : info->ConfigUris)
    for (ConfigUri* config : configs) {
      if (config->Channels.empty()) {
        config->PingOnFirstAddresses = true;
        continue;
      }
      std::vector<ChannelStatistic*> addresses(config->Channels.begin(), config->Channels.end());
      for (ChannelStatistic* channel : addresses) Ping(*info, *config, channel, true);
    }
}

void NetworkClient::Ping(ChannelInfo& channelInfo, ConfigUri& config, ChannelStatistic* channel, bool noDelay) {
  if (channelInfo.Pings.empty()) return;
  std::uniform_int_distribution<size_t> pick(0, channelInfo.Pings.size() - 1);
  const PingCtx& ping = channelInfo.Pings[pick(Rank)];
  SendPingRequest(ping.Url, ping.Method, channelInfo, config, channel, noDelay || channel == nullptr);
}

bool NetworkClient::SendPingRequest(const std::string& url, const std::string& method, ChannelInfo& channelInfo,
                                    ConfigUri& config, ChannelStatistic* channel, bool noDelay) {
  HttpRequest* req = CreateHttpRequest(PingContexts->Take(url, method), &channelInfo, &config, channel);
  if (noDelay)
    SendPingRequest(req);
  else
    PingRequests.PushTail(req);
  return true;
}

bool NetworkClient::SendPingRequest(HttpRequest* req) {
  ChannelStatistic* channel = req->GetReport().Channel;
  const uint64_t now = Timer.Tick();
  if (!channel || (channel->NeedCheck(now) && channel->BindCheck(now, DnsCacher.Bindings))) {
    SendRequest(req);
    return true;
  }
  HttpResponseCtx* resp = req->RespCtx;
  PingContexts->Give(static_cast<PingRequestCtx*>(resp->ReqCtx));
  RecycleHttpResponse(resp);
  req->Clear();
  HttpRequestPool.PushTail(req);
  return false;
}

void NetworkClient::PingRequestCheck() {
  if (PingRequests.IsEmpty()) {
    // Fill the queue on this tick; the following ticks send it one ping at a time.
    for (auto& [key, info] : DnsCacher.Channels) {
      if (info->Pings.empty()) continue;
      for (ConfigUri* config : info->Channels)
        for (ChannelStatistic* channel : config->Channels) Ping(*info, *config, channel);
    }
    return;
  }
  if (HandleMode != HandleModeRun) return;
  while (!PingRequests.IsEmpty()) {
    auto* req = static_cast<HttpRequest*>(static_cast<AsyncExchange*>(PingRequests.PopHead()));
    if (SendPingRequest(req)) return;
  }
}

void NetworkClient::DropPingRequests() {
  for (SlistLinker* p = PingRequests.Flush(); p;) {
    SlistLinker* next = p->Next;
    auto* req = static_cast<HttpRequest*>(static_cast<AsyncExchange*>(p));
    delete req->RespCtx;  // its ping context stays in PingContexts
    delete req;
    p = next;
  }
}

void NetworkClient::SendPingCheck(SlistLinker* m) {
  repostedOnly_ = false;
  std::unique_ptr<HttpPingCheck> check(static_cast<HttpPingCheck*>(m));
  // On first use the key is created and starts resolving: nothing to ping yet.
  ChannelInfo* info = DnsCacher.TryAddChannel(check->Url, nullptr);
  if (!info) return;
  // Chosen first: a ping sent at once claims its address in the bindings.
  std::vector<std::pair<ConfigUri*, ChannelStatistic*>> targets;
  for (ConfigUri* config : info->Channels)
    for (ChannelStatistic* channel : config->Channels)
      if (check->Passes(channel->Ip)) targets.emplace_back(config, channel);
  for (auto [config, channel] : targets)
    SendPingRequest(check->Url, check->Method, *info, *config, channel, check->NoDelay);
}

void NetworkClient::DropPingCheck(SlistLinker* m) {
  repostedOnly_ = false;
  delete static_cast<HttpPingCheck*>(m);
}

void NetworkClient::FinishHttpTransfer(SlistLinker* m) { EndHttpTransfer(m, &NetworkClient::FinishHttpRequest); }
void NetworkClient::RestartHttpTransfer(SlistLinker* m) { EndHttpTransfer(m, &NetworkClient::RestartHttpRequest); }
void NetworkClient::CloseHttpTransfer(SlistLinker* m) { EndHttpTransfer(m, &NetworkClient::CloseHttpRequest); }

void NetworkClient::EndHttpTransfer(SlistLinker* m, MessageHandler end) {
  auto* req = static_cast<BaseRequest*>(static_cast<AsyncExchange*>(m));
  RemotingBack* resp = req->GetResponse();
  RemotingCall* call = resp ? resp->GetCall() : nullptr;
  // Told apart before the transfer is handled: handling may hand a request's
  // context to the main thread, which may reuse it at once.
  auto* ping = call && call->MessageId == 0 ? dynamic_cast<PingRequestCtx*>(call) : nullptr;
  (this->*end)(m);
  // A ping is never retried nor re-queued (message id 0, no retries), so its
  // context is free once its transfer has been handled.
  if (ping) PingContexts->Give(ping);
}

// Channel status and network change -----------------------------------------------------

void NetworkClient::ChannelStatusCheck() {
  for (auto& [key, info] : DnsCacher.Channels)
    for (ConfigUri* config : info->Channels) {
      if (config->PendingCount == 0) continue;
      if (config->PendingFailure >= config->PendingSuccess && CanRestartSocket())
        config->RestartSocket("Too high failure rate");
      config->PendingCount = config->PendingSuccess = config->PendingFailure = 0;
    }
}

bool NetworkClient::EnableNetworkCheck() {
  if (NetworkWatcher) return true;
  auto watch = std::make_unique<NetworkWatch>([this] { NetworkChecker.Activate(); });
  if (!watch->Start()) return false;
  NetworkWatcher = std::move(watch);
  return true;
}

void NetworkClient::RestartSocketsForNetworkChange() {
  for (auto& [key, info] : DnsCacher.Channels) {
    if (StartsWithNoCase(key, "udp")) continue;  // UDP channels were closed and rebuild themselves
    for (ConfigUri* config : info->Channels) config->RestartSocket("The network has changed");
  }
}

}  // namespace NetLib
