// HttpChannelTransport: the engine's HTTP placement. A request URL is mapped
// onto its channel info in the DnsCache; the best base address and, within it,
// the best address free for this host are chosen, and a pooled HttpRequest is
// made for them. It owns the platform HTTP client, made on first use with the
// options from the settings ("HTTP_EXTRA_CA_FILE") unless SetOptions came first,
// and closes connection groups for the DnsCache.
//
// Thread: SetOptions before the first request; everything else on the network
// thread (Http() also before Startup). Ownership: owned by the NetworkClient;
// it outlives every request (pooled requests hold no platform transfer).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "netlib/request_transport.h"
#include "platform/net/http_client.h"

namespace NetLib {

class HttpChannelTransport : public RequestTransport {
 public:
  explicit HttpChannelTransport(NetworkClient& client);
  ~HttpChannelTransport() override;

  void SetOptions(platform::net::HttpClientOptions options) { options_ = std::move(options); }
  platform::net::HttpClient& Http();
  // The client once made, else null (network thread, or before Startup).
  platform::net::HttpClient* MadeHttp() const noexcept { return http_.get(); }

  PlaceResult Place(NetworkClient& client, RemotingCall& call) override;

  // Closes every pooled connection (the engine has stopped: none is reused).
  void CloseConnections(std::string_view reason);

 private:
  std::optional<platform::net::HttpClientOptions> options_;
  std::unique_ptr<platform::net::HttpClient> http_;
};

}  // namespace NetLib
