#include "netlib/udp_transport.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "netlib/network_client.h"
#include "netlib/udp_channel.h"
#include "netlib/udp_ctx.h"
#include "netlib/udp_request.h"
#include "platform/log.h"

namespace NetLib {
namespace {
// How long a retired channel keeps receiving for a request without a timeout,
// and at most for any.
constexpr uint64_t kNoTimeoutLingerMs = 5000;
constexpr uint64_t kMaxLingerMs = 30000;
}  // namespace

UdpChannelTransport::~UdpChannelTransport() {
  // The client closes every channel when its thread ends; a channel still here
  // means the transport went first, and closing it would post to that client.
  if (!UdpChannels.empty())
    platform::Logger::Write(platform::LogType::Error, "[NetworkClient] UDP transport destroyed with open channels");
  for (auto& [key, channel] : UdpChannels) channel->Release();
}

PlaceResult UdpChannelTransport::Place(NetworkClient& client, RemotingCall& call) {
  auto& reqCtx = static_cast<UdpRequestCtx&>(call);
  UdpRoute route = routes_.Find(reqCtx.Url);
  if (route.Config && route.Best) {
    // The first request for a key gets null, because the channel it creates still has to connect;
    // a later Place can find that channel Connected.
    UdpChannel* udp = CreateUdpChannel(client, reqCtx.Url, route.Key, route.Info, *route.Best);
    if (!udp) return PlaceResult::Wait();
    return PlaceResult::Placed(CreateUdpRequest(client, *udp, reqCtx, route.Info, route.Config, route.Best->Channel));
  }
  // Without an address, an error text fails the request; with neither, it waits.
  if (!route.Except.empty()) return PlaceResult::Failed(route.Except);
  return PlaceResult::Wait();
}

bool UdpChannelTransport::MatchResponse(NetworkClient& /*client*/, BaseRequest& req, UdpPackage& package) {
  auto& udp = static_cast<UdpRequest&>(req);
  // A request that has already finished refuses the block, which then stays with the package.
  if (!udp.FinishRequest(ResultCode::Succeeded, package.Channel, "", package.Datagrams)) return false;
  package.Datagrams = nullptr;  // the response's now
  return true;
}

UdpChannel* UdpChannelTransport::NewChannel(NetworkClient& client, const std::string& url, const std::string& key,
                                            ChannelInfo* info, const UdpTarget& channel) {
  // The initial count of one is the table's reference, so a loop that ends during Start cannot
  // delete the channel returned here.
  auto* udp = new UdpChannel(client, url, key, info, channel, liveLoops_);
  channelsMade_.fetch_add(1);
  udp->Start();
  return udp;
}

UdpChannel* UdpChannelTransport::CreateUdpChannel(NetworkClient& client, const std::string& url,
                                                  const std::string& key, ChannelInfo* info,
                                                  const UdpTarget& channel) {
  auto it = UdpChannels.find(key);
  if (it == UdpChannels.end()) {
    UdpChannels.emplace(key, NewChannel(client, url, key, info, channel));
    return nullptr;
  }
  UdpChannel* udp = it->second;
  switch (udp->GetState()) {
    case UdpChannel::StateClosed:
      it->second = NewChannel(client, url, key, info, channel);
      DropReplaced(udp);
      return nullptr;
    case UdpChannel::StateConnected:
      return udp->ChangeServerEp(channel) ? nullptr : udp;
    default:  // connecting or reconnecting: the request waits
      return nullptr;
  }
}

UdpRequest* UdpChannelTransport::CreateUdpRequest(NetworkClient& client, UdpChannel& udp, UdpRequestCtx& reqCtx,
                                                  ChannelInfo* info, ConfigUri* config, ChannelStatistic* stat) {
  UdpRequest* req = client.UdpRequestPool.IsEmpty() ? new UdpRequest()
                                                    : static_cast<UdpRequest*>(client.UdpRequestPool.PopHead());
  req->Init(client, udp, reqCtx, *client.NewUdpResponse(), info, config, stat);
  const uint64_t wait = reqCtx.TimeoutMs != 0 ? reqCtx.TimeoutMs : kNoTimeoutLingerMs;
  udp.LatestReplyDue = std::max(udp.LatestReplyDue, client.GetTickCount() + wait);
  return req;
}

void UdpChannelTransport::RetireChannel(NetworkClient& client, UdpChannel& channel) {
  const uint64_t now = client.GetTickCount();
  channel.Retire(std::min(channel.LatestReplyDue, now + kMaxLingerMs));
}

void UdpChannelTransport::DropReplaced(UdpChannel* channel) {
  if (channel->Lingering()) {
    lingering_.push_back(channel);  // takes over the table's reference
    return;
  }
  channel->Release();
}

void UdpChannelTransport::EndLingers(uint64_t now, bool all) {
  auto over = [&](UdpChannel* c) { return all || !c->Lingering() || c->LingerUntil <= now; };
  for (UdpChannel* c : lingering_)
    if (over(c)) {
      c->EndLinger();
      c->Release();
    }
  lingering_.erase(std::remove_if(lingering_.begin(), lingering_.end(), over), lingering_.end());
}

void UdpChannelTransport::CheckUdpChannel(NetworkClient& client, UdpChannel& channel) {
  // Without an address a closed channel stays in the table, and the next check or Place for its
  // key tries again.
  if (auto best = routes_.Best(channel.Channel)) CreateUdpChannel(client, channel.Url, channel.Key, channel.Channel, *best);
}

void UdpChannelTransport::OnChannelClosed(NetworkClient& client, UdpChannel& channel) {
  // A channel that never connected is not rebuilt at once, or an unreachable server would cause an
  // unbroken run of connects and failures. UdpChannelsCheck retries it.
  if (channel.EverConnected()) CheckUdpChannel(client, channel);
}

void UdpChannelTransport::UdpChannelsCheck(NetworkClient& client) {
  const uint64_t now = client.GetTickCount();
  EndLingers(now, false);
  keys_.clear();
  for (auto& [key, channel] : UdpChannels) keys_.push_back(key);
  for (const std::string& key : keys_) {
    auto it = UdpChannels.find(key);
    if (it == UdpChannels.end()) continue;
    UdpChannel* udp = it->second;
    if (udp->Lingering() && udp->LingerUntil <= now) udp->EndLinger();  // retired, never replaced
    if (!udp->CheckIdle()) CheckUdpChannel(client, *udp);
  }
}

void UdpChannelTransport::CloseUdpChannels(NetworkClient& client) {
  EndLingers(0, true);
  for (auto& [key, channel] : UdpChannels) {
    channel->EndLinger();
    channel->Close();
    channel->Release();
  }
  UdpChannels.clear();
  if (client.HandleMode != NetworkClient::HandleModeClear) return;
  // Shutting down: a loop still running could post to a client that is gone.
  // Closed sockets end their loops at once; the bound only guards against a
  // service thread that no longer runs.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (liveLoops_.load() > 0) {
    if (std::chrono::steady_clock::now() > giveUp) {
      platform::Logger::Write(platform::LogType::Error, "[NetworkClient] UDP channels did not close in time");
      return;
    }
    client.UdpSockDriver.Poll();  // the closed sockets' receives end there
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void UdpChannelTransport::ReportVerdict(NetworkClient& client, ReportCtx& report) {
  if (!routes_.Report(report.Rcode, "", report)) return;
  for (auto& [key, channel] : UdpChannels)
    if (channel->Channel == report.Reporter) RetireChannel(client, *channel);
}

void UdpChannelTransport::ReportOutcome(BaseRequest& req, ResultCode rcode) {
  auto& udp = static_cast<UdpRequest&>(req);
  if (routes_.Report(rcode, udp.RespCtx->ErrorMsg, udp.GetReport()) && udp.Channel && udp.Client)
    RetireChannel(*udp.Client, *udp.Channel);
}

// The client's UDP hooks ---------------------------------------------------------

void NetworkClient::SetUdpTransport(RequestTransport* transport) noexcept {
  UdpTransport = transport;
  // Null for a transport of another type, which turns the hooks below into no-ops while
  // UdpTransport stays set.
  UdpSockets = dynamic_cast<UdpChannelTransport*>(transport);
}

void NetworkClient::UdpChannelsCheck() {
  if (UdpSockets) UdpSockets->UdpChannelsCheck(*this);
}

void NetworkClient::CloseUdpChannels() {
  if (UdpSockets) UdpSockets->CloseUdpChannels(*this);
}

void NetworkClient::ReportUdpOutcome(BaseRequest& req, ResultCode rc) {
  if (UdpSockets) UdpSockets->ReportOutcome(req, rc);
}

void NetworkClient::ReportUdpVerdict(RemotingBack& resp) {
  if (UdpSockets) UdpSockets->ReportVerdict(*this, resp.Report);
}

void NetworkClient::CheckUdpChannel(SlistLinker* m) {
  repostedOnly_ = false;
  auto* channel = static_cast<UdpChannel*>(static_cast<AsyncExchange*>(m));
  if (UdpSockets) UdpSockets->OnChannelClosed(*this, *channel);
  // Drops the reference Close took; it comes last because it may delete the channel.
  channel->Release();
}

// Gives back the message's reference without asking for a replacement channel.
void NetworkClient::DropUdpChannel(SlistLinker* m) {
  repostedOnly_ = false;
  static_cast<UdpChannel*>(static_cast<AsyncExchange*>(m))->Release();
}

}  // namespace NetLib
