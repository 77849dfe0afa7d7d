// The HTTP transport and the network client's HTTP-side handlers: placement
// through the DnsCache, request creation, outcome and verdict reporting, and
// the messages of host resolution and configuration changes.
#include "netlib/http_transport.h"

#include <cstdio>
#include <optional>

#include "netlib/http_request.h"
#include "netlib/network_client.h"
#include "platform/settings.h"

namespace NetLib {
namespace {

// libcurl takes the URL as a C string and would send it cut at a NUL; no
// control character belongs in a URL. Refused before the host is looked up,
// so nothing of the request leaves the device.
std::optional<std::string> RefusedUrl(std::string_view url) {
  for (size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c >= 0x20 && c != 0x7f) continue;
    char what[40];
    if (c == 0) std::snprintf(what, sizeof what, "a NUL character");
    else std::snprintf(what, sizeof what, "a control character (0x%02X)", c);
    return "The URL holds " + std::string(what) + " at position " + std::to_string(i);
  }
  return std::nullopt;
}

}  // namespace

HttpChannelTransport::HttpChannelTransport(NetworkClient& client) {
  // The cache keeps this callback and it captures this, so the transport must exist whenever the
  // cache calls it. Without a client there are no connections to close.
  client.DnsCacher.CloseConnectionGroup = [this](const std::string& baseUri, std::string_view msg) {
    if (http_) http_->CloseConnectionGroup(baseUri, msg);
  };
}

HttpChannelTransport::~HttpChannelTransport() = default;

platform::net::HttpClient& HttpChannelTransport::Http() {
  if (!http_) {
    auto options = options_ ? *options_ : platform::net::HttpClientOptions::FromSettings(platform::Settings::Current());
    options.maxConnectionsPerServer = 8;
    options.lookUpNames = false;  // every name is resolved by the DnsCache
    http_ = std::make_unique<platform::net::HttpClient>(std::move(options));
  }
  return *http_;
}

void HttpChannelTransport::CloseConnections(std::string_view reason) {
  // Uses http_ rather than Http(), which would make a client just to close nothing.
  if (http_) http_->CloseAllConnectionGroups(reason);
}

PlaceResult HttpChannelTransport::Place(NetworkClient& client, RemotingCall& call) {
  auto& reqCtx = static_cast<HttpRequestCtx&>(call);
  if (auto refused = RefusedUrl(reqCtx.Url)) return PlaceResult::Failed(std::move(*refused));
  ChannelInfo* info = client.DnsCacher.TryAddChannel(reqCtx.Url, nullptr);
  if (!info) return PlaceResult::Failed("Invalid URL: " + reqCtx.Url);
  if (ConfigUri* config = info->GetBestConfigUri()) {
    ChannelStatistic* channel = config->GetBestChannel(client.DnsCacher.Bindings);
    return PlaceResult::Placed(client.CreateHttpRequest(&reqCtx, info, config, channel));
  }
  if (const std::string* error = info->GetExcept()) return PlaceResult::Failed(*error);
  return PlaceResult::Wait();
}

// NetworkClient's HTTP side -----------------------------------------------------------

HttpRequest* NetworkClient::CreateHttpRequest(HttpRequestCtx* reqCtx, ChannelInfo* channelInfo, ConfigUri* config,
                                              ChannelStatistic* channel) {
  // A pooled request and a new one both go through Init, which ties them to a response of their
  // own.
  HttpRequest* req = HttpRequestPool.IsEmpty() ? new HttpRequest(OwnHttpTransport->Http())
                                               : static_cast<HttpRequest*>(HttpRequestPool.PopHead());
  req->Init(*this, *reqCtx, *NewHttpResponse(), channelInfo, config, channel);
  return req;
}

void NetworkClient::ReportOutcome(BaseRequest& req, ResultCode rc) {
  if (req.ClassId() != ToId(MessageClass::HttpRequest)) {
    ReportUdpOutcome(req, rc);
    return;
  }
  RemotingBack* resp = req.GetResponse();
  // The message is a view into the response, so the response must outlive the call.
  DnsCacher.Report(rc, resp ? std::string_view(resp->ErrorMsg) : std::string_view(), req.GetReport());
}

void NetworkClient::ReportVerdict(RemotingBack& resp) {
  if (resp.ClassId() != ToId(MessageClass::HttpResponseCtx)) {
    ReportUdpVerdict(resp);
    return;
  }
  // The verdict is the code stored in the report, not the response's own Rcode, and carries no
  // message.
  DnsCacher.Report(resp.Report.Rcode, {}, resp.Report);
}

void NetworkClient::RefreshDemainInfo(SlistLinker* m) {
  repostedOnly_ = false;
  auto& demain = *static_cast<DemainInfo*>(static_cast<AsyncExchange*>(m));
  const bool resolved = !demain.Except && demain.Ips && !demain.Retired;
  DnsCacher.OnDemainInfo(demain);
  // The requests waiting for these addresses go now, not on the next second's
  // check: a short timeout would otherwise run out after the host was known.
  if (resolved && HandleMode == HandleModeRun) PlaceWaitingHttpRequests();
}

void NetworkClient::PlaceWaitingHttpRequests() {
  // Outside the one-second check, so a request still waiting spends no budget.
  SlistLinker* m = PendingMessages.Flush();
  while (m) {
    SlistLinker* next = m->Next;
    m->Next = nullptr;
    PlaceResult p = m->ClassId() == ToId(MessageClass::HttpRequestCtx) && HttpTransport
                        ? HttpTransport->Place(*this, *static_cast<HttpRequestCtx*>(m))
                        : PlaceResult::Wait();
    auto* ctx = static_cast<HttpRequestCtx*>(m);
    if (p.Outcome == PlaceResult::Kind::Placed) {
      ctx->PlacementDeadline = 0;
      SendRequest(p.Request);
    } else if (p.Outcome == PlaceResult::Kind::Failed) {
      AbortHttpRequest(ctx, ResultCode::Except, p.Error);
    } else {
      PendingMessages.PushTail(m);
    }
    m = next;
  }
}

void NetworkClient::ChangeUriConfig(SlistLinker* m) {
  repostedOnly_ = false;
  // Takes ownership of the message, which is freed on return even if ChangeChannel throws; Configs
  // is passed by address and lives only that long.
  std::unique_ptr<ChangeUriConfigCtx> change(static_cast<ChangeUriConfigCtx*>(m));
  DnsCacher.ChangeChannel(change->Url, &change->Configs);
}

}  // namespace NetLib
