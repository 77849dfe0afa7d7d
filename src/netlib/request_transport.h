// RequestTransport: what a protocol plugs into the engine to place requests.
//
// The engine owns the generic lifecycle: the placement budget, running
// buckets, finish/restart/close, retries, delivery and pooling. A transport owns
// the protocol-specific part: finding a channel for a request context and making
// an initialised request for it. HTTP (DnsCache lookup +
// CreateHttpRequest) and UDP (channel lookup + CreateUdpRequest)
// implement it; tests implement it with a request type whose operations complete
// at once, on a completion thread, or never.
//
// Thread: every call runs on the network thread. Ownership: the transport is
// owned by whoever sets it on the client and must outlive the client's thread.
#pragma once

#include <string>
#include <utility>

namespace NetLib {

class BaseRequest;
class NetworkClient;
class RemotingCall;
class UdpPackage;

struct PlaceResult {
  enum class Kind {
    Placed,  // Request is initialised and ready for NetworkClient::SendRequest
    Wait,    // no channel yet: the placement budget applies (defer, later Unavailable)
    Failed,  // a refused URL, or the channel info holds an error: the request fails with Except, Error
  };
  Kind Outcome = Kind::Wait;
  BaseRequest* Request = nullptr;
  std::string Error;

  static PlaceResult Placed(BaseRequest* request) { return {Kind::Placed, request, {}}; }
  static PlaceResult Wait() { return {}; }
  static PlaceResult Failed(std::string error) { return {Kind::Failed, nullptr, std::move(error)}; }
};

class RequestTransport {
 public:
  virtual ~RequestTransport() = default;

  // Finds a channel for call and, when there is one, returns a request taken from
  // the client's pool for this protocol (or new), initialised with a response
  // context from NetworkClient::NewHttpResponse/NewUdpResponse.
  virtual PlaceResult Place(NetworkClient& client, RemotingCall& call) = 0;

  // UDP only: a datagram whose message id names the running request
  // req. True when req took it (the transport then owns package.Datagrams and set
  // it to null); false delivers the datagram as unsolicited.
  virtual bool MatchResponse(NetworkClient& /*client*/, BaseRequest& /*req*/, UdpPackage& /*package*/) { return false; }
};

}  // namespace NetLib
